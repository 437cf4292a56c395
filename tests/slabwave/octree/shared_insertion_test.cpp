#include "common/work_threads.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/shared_insertion.h"
#include "slabwave/octree/tree.h"
#include "tests/slabwave/tree_fixture.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Every node by its place, with its counts (the node count alone with pts_node).
using CountedTree = std::map<Place, std::array<int32_t, 8>>;

CountedTree countedTree() {
    CountedTree counted;
    for (const auto& [place, node] : TreeIndex().byPlace) {
        std::array<int32_t, 8> counts{};
        if (runConfig.pts_node) {
            counts[0] = *nodePointCount(node);
        } else {
            for (int k = 0; k < 8; ++k) {
                counts[static_cast<size_t>(k)] = octantCounts(node)[k];
            }
        }
        counted[place] = counts;
    }
    return counted;
}

void configure(int32_t depth, bool ptsNode) {
    resetRunConfig();
    runConfig.wavelet = Wavelet::Haar;
    runConfig.depth = depth;
    runConfig.pts_node = ptsNode;
    settleOptions();
}

struct Built {
    CountedTree counted;
    int64_t liveNodes;
    int64_t peakNodes;
};

void insertOneByOne(const std::vector<Vec3f>& points) {
    for (const Vec3f& p : points) {
        insertPoint(p, runConfig.treeDepth);
    }
}

Built builtOneByOne(const std::vector<Vec3f>& earlier, const std::vector<Vec3f>& points) {
    insertOneByOne(earlier);
    for (const Vec3f& p : points) {
        insertPoint(p, runConfig.treeDepth);
    }
    return {countedTree(), tree.liveNodes, tree.peakNodes};
}

// How the reading thread hands the points over.
enum class Handing {
    OneByOne,      // add, each path found by the inserting threads
    FoundPaths,    // addPoints in blocks, each with the paths found beforehand
    MixedBlocks,   // addPoints in blocks, every other one with the paths found beforehand
    UnknownBlocks, // addPoints in blocks without paths
};

struct Positioned {
    Vec3f position;
};

// The points read on the calling thread and inserted in batches of batchPoints by
// inserterCount threads, with units at unitDepth (capped by the tree's depth).
Built builtShared(const std::vector<Vec3f>& earlier, const std::vector<Vec3f>& points,
                  size_t batchPoints, int inserterCount, int32_t unitDepth,
                  Handing handing = Handing::OneByOne) {
    insertOneByOne(earlier);
    WorkThreads threads(1 + inserterCount);
    SharedInsertion insertion(threads.count() - 1, runConfig.treeDepth, batchPoints, unitDepth);
    threads.runOnEach([&](int t) {
        if (t == 0) {
            if (handing == Handing::OneByOne) {
                for (const Vec3f& p : points) {
                    insertion.add(p);
                }
            } else {
                // Blocks of 7 points: batches end inside blocks and blocks inside batches.
                constexpr size_t BlockPoints = 7;
                std::vector<Positioned> block;
                std::vector<uint32_t> paths;
                for (size_t first = 0, k = 0; first < points.size(); first += BlockPoints, ++k) {
                    const size_t n = std::min(BlockPoints, points.size() - first);
                    block.clear();
                    for (size_t j = 0; j < n; ++j) {
                        block.push_back({points[first + j]});
                    }
                    paths.resize(n);
                    insertion.findUnitPaths(block.data(), n, paths.data());
                    const bool hasPaths = handing == Handing::FoundPaths ||
                                          (handing == Handing::MixedBlocks && k % 2 == 0);
                    insertion.addPoints(block.data(), n, hasPaths ? paths.data() : nullptr);
                }
            }
            insertion.finishAdding();
        } else {
            insertion.insert(t - 1);
        }
    });
    insertion.settle();
    return {countedTree(), tree.liveNodes, tree.peakNodes};
}

// A grid of points along x and y at one z, spacing apart, from start.
std::vector<Vec3f> sheet(float start, float spacing, int perAxis, float z) {
    std::vector<Vec3f> points;
    for (int i = 0; i < perAxis; ++i) {
        for (int j = 0; j < perAxis; ++j) {
            points.push_back({start + spacing * static_cast<float>(i),
                              start + spacing * static_cast<float>(j), z});
        }
    }
    return points;
}

} // namespace

class SharedInsertionTest : public FreshTreeTest {};

// Shared insertion builds the nodes and counts of insertPoint one point after another, whatever
// the split: points on the coarse centre planes (the borders of the units), a batch whose points
// all lie in one unit, more threads than units, units at and below the tree's depth, points
// outside the box, batches that end within a unit, a tree that already holds the nodes and
// counts of earlier points on some of the paths.
TEST_F(SharedInsertionTest, BuildsTheTreeOfOnePointAfterAnother) {
    std::vector<Vec3f> onPlanes;
    for (const float a : {0.5f, 0.25f, 0.75f, 0.125f, 0.0625f, 0.9375f}) {
        for (const float b : {0.5f, 0.375f, 0.03125f}) {
            onPlanes.push_back({a, b, 0.5f});
            onPlanes.push_back({b, a, 0.25f});
            onPlanes.push_back({a, a, b});
        }
    }
    std::vector<Vec3f> outside = {
        {-0.5f, 0.2f, 0.1f}, {1.5f, 1.5f, 0.3f}, {0.4f, -2.0f, 1.7f}, {0.6f, 0.6f, 0.6f}};
    struct Case {
        const char* name;
        std::vector<Vec3f> points;
        int32_t depth;
        bool ptsNode;
        size_t batchPoints;
        int inserters;
        int32_t unitDepth;
        std::vector<Vec3f> earlier = {};
    };
    const std::vector<Case> cases = {
        {"centre planes, small batches", onPlanes, 7, false, 5, 3, 4},
        {"centre planes, node counts", onPlanes, 7, true, 7, 4, 3},
        {"one unit, many threads", sheet(0.70f, 0.001f, 12, 0.3f), 7, false, 50, 8, 4},
        {"more threads than units", sheet(0.49f, 0.02f, 2, 0.51f), 6, false, 3, 16, 2},
        {"units at the tree's depth", sheet(0.05f, 0.07f, 13, 0.2f), 3, false, 40, 3, 4},
        {"units at the root", sheet(0.1f, 0.05f, 10, 0.9f), 6, true, 33, 3, 0},
        {"outside the box", outside, 6, false, 2, 3, 4},
        {"one inserting thread", sheet(0.3f, 0.013f, 20, 0.7f), 7, false, 64, 1, 4},
        {"no inserting thread", sheet(0.3f, 0.013f, 20, 0.7f), 7, false, 64, 0, 4},
        {"more batches than slots", sheet(0.2f, 0.011f, 30, 0.4f), 7, false, 9, 5, 5},
        {"earlier points on the paths", sheet(0.05f, 0.09f, 11, 0.6f), 6, false, 17, 4, 3,
         sheet(0.1f, 0.2f, 5, 0.55f)},
        {"earlier points, node counts", sheet(0.05f, 0.09f, 11, 0.6f), 6, true, 17, 4, 3,
         sheet(0.1f, 0.2f, 5, 0.55f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.depth, c.ptsNode);
        const Built expected = builtOneByOne(c.earlier, c.points);
        configure(c.depth, c.ptsNode);
        const Built shared =
            builtShared(c.earlier, c.points, c.batchPoints, c.inserters, c.unitDepth);
        EXPECT_EQ(shared.counted, expected.counted);
        EXPECT_EQ(shared.liveNodes, expected.liveNodes);
        EXPECT_EQ(shared.peakNodes, expected.peakNodes);
        EXPECT_EQ(countNodes(tree.root), shared.liveNodes);
    }
}

// However the reading thread hands the points over (paths found beforehand for all, some or none
// of them), every inserting thread inserts exactly its own points: the tree is that of
// insertPoint one point after another. Points crowding one column (one thread owns them all),
// points on the borders of the units, one-point batches, a single point, a batch that is not
// full at the end, and more batches than slots.
TEST_F(SharedInsertionTest, HandsEachPointToItsOwnerWhereverItsPathWasFound) {
    std::vector<Vec3f> crowded;
    for (int i = 0; i < 300; ++i) {
        const float f = static_cast<float>(i) / 300.0f;
        crowded.push_back({0.41f + 0.005f * f, 0.6f + 0.01f * (1.0f - f), 0.05f + 0.9f * f});
    }
    std::vector<Vec3f> borders;
    for (const float a : {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.96875f}) {
        for (const float b : {0.5f, 0.1875f, 0.71875f}) {
            borders.push_back({a, b, b});
            borders.push_back({b, a, a});
            borders.push_back({a, a, a});
        }
    }
    struct Case {
        const char* name;
        std::vector<Vec3f> points;
        size_t batchPoints;
        int inserters;
        int32_t unitDepth;
    };
    const std::vector<Case> cases = {
        {"points crowding one column", crowded, 64, 4, 5},
        {"points on the unit borders", borders, 11, 3, 5},
        {"one-point batches", borders, 1, 3, 4},
        {"a single point", {{0.3f, 0.7f, 0.9f}}, 16, 5, 5},
        {"a last batch not full", sheet(0.21f, 0.017f, 23, 0.33f), 100, 6, 5},
        {"more batches than slots", sheet(0.1f, 0.03f, 25, 0.6f), 13, 2, 3},
        {"no inserting thread", sheet(0.1f, 0.03f, 25, 0.6f), 13, 0, 5},
    };
    const Handing handings[] = {Handing::OneByOne, Handing::FoundPaths, Handing::MixedBlocks,
                                Handing::UnknownBlocks};
    for (const Case& c : cases) {
        for (const Handing handing : handings) {
            SCOPED_TRACE(std::string(c.name) + ", handing " +
                         std::to_string(static_cast<int>(handing)));
            configure(7, false);
            const Built expected = builtOneByOne({}, c.points);
            configure(7, false);
            const Built shared =
                builtShared({}, c.points, c.batchPoints, c.inserters, c.unitDepth, handing);
            EXPECT_EQ(shared.counted, expected.counted);
            EXPECT_EQ(shared.liveNodes, expected.liveNodes);
            EXPECT_EQ(shared.peakNodes, expected.peakNodes);
            EXPECT_EQ(countNodes(tree.root), shared.liveNodes);
        }
    }
}
