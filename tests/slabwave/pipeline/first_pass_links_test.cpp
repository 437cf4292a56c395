#include "common/point_file.h"
#include "common/work_threads.h"
#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/driver.h"
#include "slabwave/pipeline/stage_pipeline.h"
#include "slabwave/pipeline/stages.h"
#include "tests/slabwave/tree_fixture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The places of a node's 27 neighbours as neighbourAt reaches them (depth -1 for none), dx
// slowest.
using Neighbourhood = std::array<Place, 27>;

// What the first pass leaves for the additions of each slab, keyed by the slab's start and the
// node's place: the neighbourhood of every node that holds points and meets the slab, at the
// depths the additions reach. And the tree at the end of the pass, as places: each node's
// point count and the places its six links lead to.
struct FirstPassLinks {
    std::map<std::pair<int32_t, Place>, Neighbourhood> bySlab;
    std::map<Place, std::array<Place, 7>> tree;
};

bool linkWholeGrid = false;
FirstPassLinks* recorded = nullptr;

Place placeOrNone(const TreeIndex& index, OctNode* node) {
    return node == nullptr ? Place{-1, 0, 0, 0} : index.placeOf.at(node);
}

// The linking stage of the first pass without its additions (which change no node or link):
// the links, what the slab's additions would follow, and the release of the finished slabs.
void linkStage(int32_t start, int32_t end) {
    if (linkWholeGrid) {
        linkNeighboursAll();
    } else {
        linkNeighboursFirstPass(start, end);
    }
    const TreeIndex index;
    for (const auto& [node, place] : index.placeOf) {
        const int32_t edge = runConfig.cellsPerAxis >> place.depth;
        if (place.depth < 2 || place.depth > runConfig.slabDepth || pointsInNode(node) == 0 ||
            place.z * edge >= end || (place.z + 1) * edge <= start) {
            continue;
        }
        Neighbourhood& around = recorded->bySlab[{start, place}];
        int i = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    around[static_cast<size_t>(i++)] =
                        placeOrNone(index, neighbourAt(node, dx, dy, dz));
                }
            }
        }
    }
    releaseFineLevels(runConfig.late_release ? end - runConfig.cellsPerSlab : end);
}

FirstPassLinks linkedTree() {
    FirstPassLinks links;
    const TreeIndex index;
    for (const auto& [node, place] : index.placeOf) {
        std::array<Place, 7>& row = links.tree[place];
        for (int slot = 0; slot < 6; ++slot) {
            row[static_cast<size_t>(slot)] = placeOrNone(index, neighbour(node, slot));
        }
        row[6] = Place{static_cast<int>(pointsInNode(node)), 0, 0, 0};
    }
    return links;
}

// Deterministic positions in [0.02, 0.98].
std::vector<float> scatter(int count, uint32_t seed) {
    std::vector<float> values;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(0.02f + 0.96f * static_cast<float>(seed >> 8) / 16777216.0f);
    }
    return values;
}

std::vector<Vec3f> scatteredPoints(int count) {
    const std::vector<float> v = scatter(3 * count, 777u);
    std::vector<Vec3f> points;
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
        points.push_back({v[i], v[i + 1], v[i + 2]});
    }
    return points;
}

// Points on the planes between slabs, which the reading hands to the upper slab and insertion
// puts in the lower slab's nodes (a box of [0, 1]^3 keeps file coordinates as normalised ones;
// the planes lie every 4 / slabCount from -1), with points just above and below them.
std::vector<Vec3f> planePoints(int32_t slabCount, int count) {
    const std::vector<float> v = scatter(2 * count, 4242u);
    std::vector<Vec3f> points;
    const float spacing = 4.0f / static_cast<float>(slabCount);
    int i = 0;
    for (float z = spacing; z < 1.0f; z += spacing) {
        for (const float offset : {0.0f, 0.0f, -spacing / 64.0f, spacing / 64.0f}) {
            points.push_back({v[static_cast<size_t>(i) % v.size()],
                              v[static_cast<size_t>(i + 1) % v.size()], z + offset});
            i += 2;
        }
    }
    return points;
}

// A few columns of points far apart along z, each point alone in its slab: the coarse nodes
// above them span many slabs and gain points long after the walk first meets them.
std::vector<Vec3f> sparseColumns() {
    std::vector<Vec3f> points;
    for (const float z : {0.05f, 0.31f, 0.33f, 0.62f, 0.9f}) {
        points.push_back({0.3f, 0.3f, z});
        points.push_back({0.7f, 0.31f, z + 0.01f});
        points.push_back({0.52f, 0.74f, 0.98f - z});
    }
    return points;
}

void writeSortedPoints(const std::string& path, std::vector<Vec3f> points) {
    std::sort(points.begin(), points.end(),
              [](const Vec3f& a, const Vec3f& b) { return a.z < b.z; });
    std::vector<PointRecord> records;
    for (const Vec3f& p : points) {
        records.push_back({{0.0f, 0.6f, 0.8f}, p});
    }
    std::ofstream out(path, std::ios::binary);
    PointFileHeader header;
    header.boxMin = {0.0f, 0.0f, 0.0f};
    header.boxMax = {1.0f, 1.0f, 1.0f};
    header.numPoints = static_cast<int32_t>(records.size());
    ASSERT_TRUE(writePointHeader(out, header));
    ASSERT_TRUE(writePointRecords(out, records.data(), static_cast<int64_t>(records.size())));
}

class FirstPassLinking : public testing::Test {
  protected:
    void TearDown() override {
        runThreads = nullptr;
        recorded = nullptr;
        resetProgramState();
        std::remove(path_.c_str());
    }

    // The first pass's reading and linking through the stage pipeline, on threads work.
    FirstPassLinks run(int32_t depth, bool lateRelease, bool wholeGrid, int threads) {
        resetProgramState();
        runConfig.wavelet = Wavelet::Daub4;
        runConfig.depth = depth;
        runConfig.stream = true;
        runConfig.late_release = lateRelease;
        runConfig.pts = path_;
        settleOptions();
        WorkThreads work(threads);
        runThreads = &work;
        FirstPassLinks links;
        recorded = &links;
        linkWholeGrid = wholeGrid;
        StagePipeline stages;
        stages.push_back({0, false, readSlabStageFirstPass});
        stages.push_back({0, false, linkStage});
        testing::internal::CaptureStdout();
        runPipeline(stages);
        testing::internal::GetCapturedStdout();
        links.tree = linkedTree().tree;
        runThreads = nullptr;
        recorded = nullptr;
        return links;
    }

    const std::string path_ = "first_pass_links.pts";
};

// Linking only the rows around each slab gives every slab's additions the neighbourhoods that
// linking the whole grid at every slab gives, and leaves the same nodes, counts and links at
// the end of the pass: on slab planes, where a point read with one slab lies in the nodes of
// the slab below; with points alone in far slabs, whose coarse nodes span the slabs between;
// on the borders of the parts that the walk on threads splits off; with fine levels released
// at once and one slab later.
TEST_F(FirstPassLinking, SlabRowsLinkAsTheWholeGrid) {
    struct Case {
        const char* name;
        int32_t depth;
        std::vector<Vec3f> points;
    };
    const Case cases[] = {
        {"scattered", 5, scatteredPoints(1500)},
        {"on the slab planes", 6, planePoints(32, 64)},
        {"alone in far slabs", 6, sparseColumns()},
        {"on the part borders", 7,
         [] {
             std::vector<Vec3f> points = scatteredPoints(600);
             for (size_t i = 0; i < points.size(); ++i) {
                 (i % 2 == 0 ? points[i].x : points[i].y) =
                     0.5f + static_cast<float>(static_cast<int>(i % 5) - 2) / 512.0f;
             }
             return points;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSortedPoints(path_, c.points);
        for (const bool lateRelease : {false, true}) {
            SCOPED_TRACE(lateRelease ? "released one slab later" : "released at once");
            const FirstPassLinks whole = run(c.depth, lateRelease, true, 1);
            EXPECT_FALSE(whole.bySlab.empty());
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                const FirstPassLinks rows = run(c.depth, lateRelease, false, threads);
                EXPECT_TRUE(rows.bySlab == whole.bySlab);
                EXPECT_TRUE(rows.tree == whole.tree);
            }
        }
    }
}

} // namespace
