#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "tests/slabwave/tree_fixture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace {

// Options for a Daubechies-4 run, settled the way the driver settles them.
void startD4(int32_t depth, bool stream, bool ptsNode = false) {
    releaseTree();
    resetRunConfig();
    runConfig.wavelet = Wavelet::Daub4;
    runConfig.depth = depth;
    runConfig.stream = stream;
    runConfig.pts_node = ptsNode;
    settleOptions();
}

class NeighbourLinks : public testing::Test {
  protected:
    void TearDown() override {
        releaseTree();
        resetRunConfig();
    }
};

// Deterministic points in [0.02, 0.98]^3 (the unit cube that holds every point).
std::vector<Vec3f> scatteredPoints(int count) {
    std::vector<Vec3f> points;
    uint32_t state = 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return 0.02f + 0.96f * static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int i = 0; i < count; ++i) {
        const float x = next();
        const float y = next();
        const float z = next();
        points.push_back({x, y, z});
    }
    return points;
}

// Points on the three middle planes of the unit cube and close to them on either side, where
// the cube's octants meet: the nodes on both sides of those borders hold points.
std::vector<Vec3f> borderPoints(int count) {
    std::vector<Vec3f> points = scatteredPoints(count);
    for (size_t i = 0; i < points.size(); ++i) {
        const float offset = static_cast<float>(static_cast<int>(i % 7) - 3) / 1024.0f;
        float* axes[3] = {&points[i].x, &points[i].y, &points[i].z};
        *axes[i % 3] = 0.5f + offset;
        if (i % 5 == 0) {
            *axes[(i + 1) % 3] = 0.5f - offset;
        }
    }
    return points;
}

// Offset of each neighbour slot: -x, +x, -y, +y, -z, +z.
constexpr int SlotOffset[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};

// Every link of every live node is null or points at the live node of the same depth on that
// side, and the node on the other side links back.
void expectLinksSound(const TreeIndex& index) {
    for (const auto& [node, place] : index.placeOf) {
        for (int slot = 0; slot < 6; ++slot) {
            OctNode* target = neighbour(node, slot);
            if (target == nullptr) {
                continue;
            }
            const Place expected{place.depth, place.x + SlotOffset[slot][0],
                                 place.y + SlotOffset[slot][1], place.z + SlotOffset[slot][2]};
            ASSERT_TRUE(index.placeOf.count(target) == 1)
                << "link to a released node from depth " << place.depth << " slot " << slot;
            EXPECT_EQ(target, index.at(expected)) << "depth " << place.depth << " slot " << slot;
            EXPECT_EQ(neighbour(target, slot ^ 1), node) << "one-sided link, slot " << slot;
        }
    }
}

int countLinks(const TreeIndex& index) {
    int links = 0;
    for (const auto& entry : index.placeOf) {
        for (int slot = 0; slot < 6; ++slot) {
            links += neighbour(entry.first, slot) != nullptr ? 1 : 0;
        }
    }
    return links;
}

// For every node holding points at depth >= 2 whose z range lies in [zStart, zEnd) cells, the
// 27 neighbours exist and are the nodes next to it.
void expectFullNeighbourhoods(const TreeIndex& index, int zStart, int zEnd) {
    int checked = 0;
    for (const auto& [node, place] : index.placeOf) {
        const int edge = runConfig.cellsPerAxis >> place.depth;
        if (place.depth < 2 || pointsInNode(node) == 0 || place.z * edge < zStart ||
            (place.z + 1) * edge > zEnd) {
            continue;
        }
        ++checked;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    OctNode* expected =
                        index.at({place.depth, place.x + dx, place.y + dy, place.z + dz});
                    ASSERT_NE(expected, nullptr) << "missing node at depth " << place.depth;
                    EXPECT_EQ(neighbourAt(node, dx, dy, dz), expected)
                        << "depth " << place.depth << " offset " << dx << dy << dz;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

int deepestDepth(const TreeIndex& index) {
    int deepest = 0;
    for (const auto& entry : index.placeOf) {
        deepest = std::max(deepest, entry.second.depth);
    }
    return deepest;
}

TEST_F(NeighbourLinks, WholeGridGivesEveryPopulatedNodeItsLinkedNeighbourhood) {
    for (const bool ptsNode : {false, true}) {
        SCOPED_TRACE(ptsNode ? "pts_node" : "octant counts");
        startD4(3, false, ptsNode);
        for (const Vec3f& p : scatteredPoints(40)) {
            insertNormalised(p);
        }
        linkNeighboursAll();
        const TreeIndex index;
        expectFullNeighbourhoods(index, 0, runConfig.cellsPerAxis);
        expectLinksSound(index);
        // Leaves holding points get no children: nothing exists below the insertion depth.
        EXPECT_EQ(deepestDepth(index), runConfig.treeDepth);
    }
}

TEST_F(NeighbourLinks, SlabLinkingCoversTheNodesOfItsSlab) {
    startD4(4, true); // 64 cells per axis, slabs of 4; the points lie in cells [16, 32)
    for (const Vec3f& p : scatteredPoints(80)) {
        insertNormalised(p);
    }
    linkNeighboursSlab(24, 28);
    const TreeIndex index;
    expectFullNeighbourhoods(index, 24, 28);
    expectLinksSound(index);
    // Leaves are linked only within the slab widened by one leaf, [22, 30): a leaf ending at
    // z = 20 or lower keeps null links.
    int farLeaves = 0;
    for (const auto& [node, place] : index.placeOf) {
        if (place.depth == runConfig.treeDepth && place.z * 2 + 2 <= 20) {
            ++farLeaves;
            for (int slot = 0; slot < 6; ++slot) {
                EXPECT_EQ(neighbour(node, slot), nullptr);
            }
        }
    }
    EXPECT_GT(farLeaves, 0);
}

// One point in the upper-x half of its leaf's parent P (depth 2): P's +x neighbour holds no
// points and does not exist before linking, yet the face between them answers true, and the
// neighbour gets exactly the four children next to that face. P's -x neighbour, away from
// the point's side, stays a leaf.
TEST_F(NeighbourLinks, PointlessLeafBesidePopulatedNodeGetsItsFaceChildren) {
    startD4(2, false); // 16 cells, leaves at depth 3 with edge 1/2 in normalised units
    insertNormalised({0.6f, 0.3f, 0.3f}); // leaf position (3, 2, 2) at depth 3, P (1, 1, 1)
    EXPECT_EQ(TreeIndex().at({2, 2, 1, 1}), nullptr);
    linkNeighboursAll();
    const TreeIndex index;
    OctNode* plusSide = index.at({2, 2, 1, 1});
    OctNode* minusSide = index.at({2, 0, 1, 1});
    ASSERT_NE(plusSide, nullptr);
    ASSERT_NE(minusSide, nullptr);
    EXPECT_EQ(pointsInNode(plusSide), 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(children(plusSide)[k] != nullptr, (k & 1) == 0) << "child " << k;
    }
    EXPECT_FALSE(hasChildren(minusSide));
    OctNode* leaf = index.at({3, 3, 2, 2});
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(neighbourAt(leaf, 1, 0, 0), index.at({3, 4, 2, 2}));
    EXPECT_EQ(neighbourAt(leaf, -1, 0, 0), index.at({3, 2, 2, 2}));
    EXPECT_FALSE(hasChildren(leaf));
    expectLinksSound(index);
}

TEST_F(NeighbourLinks, LeafWithPointsIsNotSubdivided) {
    startD4(2, false);
    insertNormalised({0.6f, 0.3f, 0.3f});
    const TreeIndex index;
    NeighbourLinkVisitor visitor(0, runConfig.cellsPerAxis);
    struct Case {
        Place place;
        bool subdivide;
    };
    const Case cases[] = {{{3, 3, 2, 2}, false}, {{2, 1, 1, 1}, true}}; // the leaf, its parent
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place.depth);
        DualCell cell;
        cell.node = index.at(c.place);
        ASSERT_NE(cell.node, nullptr);
        cell.points = 1;
        cell.depth = static_cast<uint8_t>(c.place.depth);
        cell.size = static_cast<int16_t>(runConfig.cellsPerAxis >> c.place.depth);
        cell.z = static_cast<int16_t>(c.place.z * cell.size);
        EXPECT_EQ(visitor.visitCell(cell), c.subdivide);
    }
}

struct LooseNodes {
    std::vector<OctNode*> nodes;
    OctNode* make() {
        nodes.push_back(createNode());
        return nodes.back();
    }
    ~LooseNodes() {
        for (OctNode* node : nodes) {
            freeNode(node);
        }
    }
};

TEST_F(NeighbourLinks, PopulatedChildNeedsAChildAndACount) {
    struct Case {
        const char* name;
        bool ptsNode;
        bool childPresent;
        int32_t count; // octantCounts of the child's octant, or nodePointCount
        bool populated;
    };
    const Case cases[] = {
        {"child with points", false, true, 3, true},
        {"child without points", false, true, 0, false},
        {"points but no child", false, false, 3, false},
        {"pts_node, counted, child", true, true, 3, true},
        {"pts_node, zero count, child", true, true, 0, false},
        {"pts_node, counted, no child", true, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startD4(2, false, c.ptsNode);
        LooseNodes loose;
        OctNode* node = loose.make();
        if (c.childPresent) {
            children(node)[5] = loose.make();
        }
        if (c.ptsNode) {
            *nodePointCount(node) = c.count;
        } else {
            octantCounts(node)[5] = c.count;
            octantCounts(node)[2] = 4; // points in an octant without a child never count
        }
        EXPECT_EQ(hasPopulatedChild(node), c.populated);
        children(node)[5] = nullptr;
    }
}

// Eight cells of size 2 around a vertex at height vertexZ, each with its own node.
std::array<DualCell, 8> vertexCells(LooseNodes& loose, int16_t vertexZ, bool populated) {
    std::array<DualCell, 8> cells{};
    for (int position = 0; position < 8; ++position) {
        DualCell& cell = cells[position];
        cell.node = loose.make();
        cell.size = 2;
        cell.depth = 4;
        cell.x = static_cast<int16_t>(8 + 2 * ((position >> 2) & 1));
        cell.y = static_cast<int16_t>(8 + 2 * ((position >> 1) & 1));
        cell.z = static_cast<int16_t>(vertexZ - 2 + 2 * (position & 1));
        cell.points = populated ? 1 : 0;
    }
    if (populated) {
        children(cells[3].node)[0] = loose.make();
        octantCounts(cells[3].node)[0] = 1;
    }
    return cells;
}

TEST_F(NeighbourLinks, VertexLinksOnlyNearTheSlabAndAnswersByPopulation) {
    startD4(3, true);
    struct Case {
        int16_t vertexZ;
        bool populated;
        bool linked;
        bool descend;
    };
    // Slab [0, 4) widened by one cell of size 2: vertex heights strictly between -2 and 6.
    const Case cases[] = {{2, true, true, true},   {2, false, true, false},
                          {4, true, true, true},   {0, true, true, true},
                          {6, true, false, false}, {-2, true, false, false},
                          {20, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertexZ);
        LooseNodes loose;
        std::array<DualCell, 8> cells = vertexCells(loose, c.vertexZ, c.populated);
        NeighbourLinkVisitor visitor(0, 4);
        EXPECT_EQ(visitor.visitVertex(cells.data()), c.descend);
        for (int position = 0; position < 8; ++position) {
            OctNode* node = cells[position].node;
            const int bits[3] = {(position >> 2) & 1, (position >> 1) & 1, position & 1};
            const int stride[3] = {4, 2, 1};
            for (int axis = 0; axis < 3; ++axis) {
                // The lower cell of a pair links up to the upper one and back, nothing else.
                OctNode* expectedPlus =
                    c.linked && bits[axis] == 0 ? cells[position + stride[axis]].node : nullptr;
                OctNode* expectedMinus =
                    c.linked && bits[axis] == 1 ? cells[position - stride[axis]].node : nullptr;
                EXPECT_EQ(neighbour(node, 2 * axis + 1), expectedPlus);
                EXPECT_EQ(neighbour(node, 2 * axis), expectedMinus);
            }
        }
        children(cells[3].node)[0] = nullptr;
    }
}

TEST_F(NeighbourLinks, NeighbourAtFollowsXThenYThenZ) {
    startD4(2, false);
    LooseNodes loose;
    OctNode* a = loose.make();
    OctNode* plusX = loose.make();
    OctNode* plusY = loose.make();
    OctNode* plusYPlusX = loose.make(); // reachable only by stepping along y first
    OctNode* minusZ = loose.make();
    OctNode* plusXMinusZ = loose.make();
    setNeighbour(a, 1, plusX);
    setNeighbour(a, 3, plusY);
    setNeighbour(plusY, 1, plusYPlusX);
    setNeighbour(a, 4, minusZ);
    setNeighbour(plusX, 4, plusXMinusZ);
    struct Case {
        int dx, dy, dz;
        OctNode* expected;
    };
    const Case cases[] = {
        {0, 0, 0, a},       {1, 0, 0, plusX},    {0, 1, 0, plusY},        {0, 0, -1, minusZ},
        {1, 1, 0, nullptr}, {-1, 0, 0, nullptr}, {1, 0, -1, plusXMinusZ}, {0, 1, -1, nullptr},
        {0, 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy << " " << c.dz);
        EXPECT_EQ(neighbourAt(a, c.dx, c.dy, c.dz), c.expected);
    }
    setNeighbour(plusX, 3, plusYPlusX);
    EXPECT_EQ(neighbourAt(a, 1, 1, 0), plusYPlusX);
}

// A linked tree, then one of the releases: no surviving node keeps a link to a freed one.
TEST_F(NeighbourLinks, ReleasesLeaveNoLinkToAFreedNode) {
    struct Case {
        const char* name;
        std::function<void()> release;
    };
    const Case cases[] = {
        {"releaseFinishedSlabs to 24", [] { releaseFinishedSlabs(24); }},
        {"releaseFinishedSlabs to 28", [] { releaseFinishedSlabs(28); }},
        {"releaseDescendants of the unit-cube node's child 0",
         [] { releaseDescendants(children(unitCubeNode())[0]); }},
        {"releaseDescendants of the unit-cube node", [] { releaseDescendants(unitCubeNode()); }},
        {"releaseFineLevels to 24", [] { releaseFineLevels(24); }},
        {"cutBelowSlabDepth", [] { cutBelowSlabDepth(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startD4(4, true); // 64 cells, leaves at depth 5, slab depth 4
        for (const Vec3f& p : scatteredPoints(80)) {
            insertNormalised(p);
        }
        linkNeighboursAll();
        const int64_t nodesBefore = tree.liveNodes;
        c.release();
        EXPECT_LT(tree.liveNodes, nodesBefore);
        const TreeIndex index;
        EXPECT_EQ(static_cast<int64_t>(index.placeOf.size()), tree.liveNodes);
        EXPECT_GT(countLinks(index), 0);
        expectLinksSound(index);
    }
}

// The tree as places: each node's place, its point count and its links as the places of their
// targets (depth -1 for none).
using PlacedLinks = std::map<Place, std::array<Place, 7>>;

PlacedLinks placedLinks() {
    const TreeIndex index;
    PlacedLinks placed;
    for (const auto& [node, place] : index.placeOf) {
        std::array<Place, 7>& row = placed[place];
        for (int slot = 0; slot < 6; ++slot) {
            OctNode* target = neighbour(node, slot);
            row[slot] = target == nullptr ? Place{-1, 0, 0, 0} : index.placeOf.at(target);
        }
        row[6] = Place{static_cast<int>(pointsInNode(node)), 0, 0, 0};
    }
    return placed;
}

// Linking with work threads makes the nodes and links of one thread, for the first pass over
// the whole grid and for slabs of the second pass, where the walk meets children with points
// that are missing (released, or cut and not yet inserted again) and may make them. The walk
// on threads splits the tree into parts at a depth below the unit cube's node from depth 7 on;
// points on the borders of those parts give elements that straddle parts and hold points.
// The tree's counters are those of one thread too: every node made on a thread counted once,
// and blocks taken ahead but not used counted in neither the live nor the peak count.
TEST_F(NeighbourLinks, ThreadsMakeTheNodesAndLinksOfOneThread) {
    struct Case {
        const char* name;
        int32_t depth;
        std::vector<Vec3f> points;
        bool ptsNode;
        std::function<void()> link;
    };
    const auto slabBySlab = [] {
        const int32_t slab = runConfig.cellsPerAxis / runConfig.slabCount;
        for (int32_t z = 0; z < runConfig.cellsPerAxis; z += slab) {
            linkNeighboursSlab(z, z + slab);
            releaseFinishedSlabs(z + slab);
        }
    };
    const Case cases[] = {
        {"whole grid", 4, scatteredPoints(300), false, [] { linkNeighboursAll(); }},
        {"whole grid, deeper", 5, scatteredPoints(3000), false, [] { linkNeighboursAll(); }},
        {"whole grid, points on the part borders", 7, borderPoints(400), false,
         [] { linkNeighboursAll(); }},
        {"whole grid, points on the part borders, pts_node", 7, borderPoints(400), true,
         [] { linkNeighboursAll(); }},
        {"slabs, points on the part borders", 7, borderPoints(3000), false, slabBySlab},
        {"slabs, points on the part borders, pts_node", 7, borderPoints(3000), true, slabBySlab},
        {"slab after releaseFineLevels", 5, scatteredPoints(3000), false,
         [] {
             linkNeighboursAll();
             releaseFineLevels(64);
             linkNeighboursSlab(64, 72);
         }},
        {"slabs after cutBelowSlabDepth, each released when done", 5, scatteredPoints(3000), false,
         [] {
             cutBelowSlabDepth();
             for (const Vec3f& p : scatteredPoints(3000)) {
                 insertNormalised(p);
             }
             const int32_t slab = runConfig.cellsPerAxis / runConfig.slabCount;
             for (int32_t z = 0; z < runConfig.cellsPerAxis; z += slab) {
                 linkNeighboursSlab(z, z + slab);
                 releaseFinishedSlabs(z + slab);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacedLinks one;
        int64_t oneLive = 0;
        int64_t onePeak = 0;
        for (const int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            startD4(c.depth, true, c.ptsNode);
            for (const Vec3f& p : c.points) {
                insertNormalised(p);
            }
            WorkThreads work(threads);
            runThreads = &work;
            c.link();
            runThreads = nullptr;
            const TreeIndex index;
            expectLinksSound(index);
            EXPECT_EQ(static_cast<int64_t>(index.placeOf.size()), tree.liveNodes);
            if (threads == 1) {
                one = placedLinks();
                oneLive = tree.liveNodes;
                onePeak = tree.peakNodes;
            } else {
                EXPECT_TRUE(placedLinks() == one);
                EXPECT_EQ(tree.liveNodes, oneLive);
                EXPECT_EQ(tree.peakNodes, onePeak);
            }
        }
    }
}

} // namespace
