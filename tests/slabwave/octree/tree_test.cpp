#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "tests/slabwave/tree_fixture.h"

#include <gtest/gtest.h>

namespace {

// Sets the options, then settles them the way the driver does before the first pass.
void configure(Wavelet wavelet, int32_t depth, bool ptsNode = false) {
    runConfig.wavelet = wavelet;
    runConfig.depth = depth;
    runConfig.pts_node = ptsNode;
    settleOptions();
}

class TreeLifetime : public FreshTreeTest {};

// Fills the column of nodes at x = y = 0 of the default grid (128 cells, leaves 2 cells
// thick): one point in the middle of every leaf along z.
void insertColumn() {
    for (int leaf = 0; leaf < 64; ++leaf) {
        insertNormalised({0.001f, 0.001f, static_cast<float>(2 * leaf + 1) / 128.0f});
    }
}

// The column node (x = y = 0) at the given depth whose z range starts at zStart (in cells);
// null when it or one of its ancestors is missing.
OctNode* columnNode(int depth, int zStart) {
    OctNode* node = tree.root;
    int size = runConfig.cellsPerAxis;
    int start = 0;
    for (int d = 0; d < depth && node != nullptr; ++d) {
        size /= 2;
        const int zBit = zStart >= start + size ? 1 : 0;
        start += zBit * size;
        node = children(node)[4 * zBit];
    }
    return node;
}

} // namespace

TEST_F(TreeLifetime, InsertionCountsTheOctantOnEveryLevelOfThePath) {
    struct Case {
        Vec3f position;
        int rootOctant;
        int childOctant;
    };
    // treeDepth 1: the root and one child on the path, nothing deeper.
    const Case cases[] = {{{0.3f, 0.7f, 0.9f}, 6, 5},   // x lower, y upper, z upper; then x upper
                          {{0.5f, 0.5f, 0.5f}, 0, 7},   // on every centre plane: lower half
                          {{1.5f, -0.2f, 0.2f}, 1, 1}}; // outside: the nearest octant
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootOctant);
        configure(Wavelet::Haar, 2);
        ASSERT_EQ(runConfig.treeDepth, 1);
        insertPoint(c.position, 1); // the Haar domain is the unit cube
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(octantCounts(tree.root)[k], k == c.rootOctant ? 1 : 0);
            EXPECT_EQ(children(tree.root)[k] != nullptr, k == c.rootOctant);
        }
        OctNode* child = children(tree.root)[c.rootOctant];
        ASSERT_NE(child, nullptr);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(octantCounts(child)[k], k == c.childOctant ? 1 : 0);
            EXPECT_EQ(children(child)[k], nullptr);
        }
        EXPECT_EQ(countNodes(tree.root), 2);
        releaseTree();
    }
}

// Insertion steps its box with DescentBox, which must reach the octants of octantOf (the
// coefficient accumulations descend with octantOf) level after level: on centre planes, outside
// the box, and in boxes whose centres round (a corner far from the origin, an edge of 3).
TEST(DescentBox, TakesTheStepsOfOctantOf) {
    struct Case {
        Vec3f corner;
        Vec3f extent;
        Vec3f point;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.5f, 0.25f, 0.375f}}, // centre planes
        {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.3f, 0.7f, 0.9f}},
        {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {-0.5f, 1.5f, 1.0f}},         // outside
        {{-1.0f, -1.0f, -1.0f}, {3.0f, 3.0f, 3.0f}, {0.1f, 0.4999999f, 0.5f}}, // edge of 3
        {{-0.0f, 0.0f, -0.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1e-7f, 0.0f}},       // signed zeros
        {{1000.3f, -77.1f, 3.7f}, {0.7f, 0.7f, 0.7f}, {1000.65f, -76.75f, 4.05f}},
        {{1000.3f, -77.1f, 3.7f}, {0.7f, 0.7f, 0.7f}, {1000.5001f, -76.9f, 4.3999f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << c.point.z);
        DescentBox box(c.corner, c.extent);
        Vec3f corner = c.corner;
        Vec3f extent = c.extent;
        for (int level = 0; level < 24; ++level) {
            const OctantStep step = octantOf(c.point, corner, extent);
            ASSERT_EQ(box.step(c.point), step.index) << "level " << level;
            corner = step.corner;
            extent = step.extent;
            EXPECT_EQ(box.cornerX, corner.x);
            EXPECT_EQ(box.cornerY, corner.y);
            EXPECT_EQ(box.cornerZ, corner.z);
            EXPECT_EQ(box.extentX, extent.x);
        }
    }
}

TEST_F(TreeLifetime, InsertionWithPtsNodeRaisesEveryNodeOnThePath) {
    configure(Wavelet::Haar, 4, true);
    const Vec3f p{0.3f, 0.7f, 0.9f};
    insertPoint(p, runConfig.treeDepth);
    insertPoint(p, runConfig.treeDepth, 2);
    // Path, axis by axis against the centre planes of each level:
    // x 0.3: > 0.5 no, > 0.25 yes, > 0.375 no; y 0.7: yes, > 0.75 no, > 0.625 yes; z 0.9: yes.
    const int path[3] = {0 + 2 + 4, 1 + 0 + 4, 0 + 2 + 4};
    OctNode* node = tree.root;
    for (int level = 0; level <= 3; ++level) {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(*nodePointCount(node), 3) << "level " << level;
        node = level < 3 ? children(node)[path[level]] : nullptr;
    }
    EXPECT_EQ(countNodes(tree.root), 4);
}

TEST_F(TreeLifetime, FinishedSlabsAreReleasedOneOwnEdgeBehindTheEnd) {
    configure(Wavelet::Haar, 7); // 128 cells, treeDepth 6, leaves 2 cells thick
    insertColumn();
    releaseFinishedSlabs(16);
    struct Case {
        int depth;
        int zStart;
        bool isKept;
    };
    // A node of edge e starting at s goes once 16 >= s + 2e.
    const Case cases[] = {{1, 0, true},   {3, 0, true},  {4, 0, false}, {4, 8, true},
                          {4, 16, true},  {5, 8, false}, {5, 12, true}, {6, 10, false},
                          {6, 12, false}, {6, 14, true}, {6, 16, true}, {1, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " z " << c.zStart);
        EXPECT_EQ(columnNode(c.depth, c.zStart) != nullptr, c.isKept);
    }
    // The slots of released children are null, not dangling: walking the whole tree visits
    // only live nodes.
    EXPECT_EQ(countNodes(tree.root), tree.liveNodes);
}

TEST_F(TreeLifetime, FineLevelsGoBelowFinishedSlabDepthNodes) {
    configure(Wavelet::Haar, 7); // slabDepth 4: slab-depth nodes are 8 cells thick
    ASSERT_EQ(runConfig.slabDepth, 4);
    insertColumn();
    releaseFineLevels(16);
    struct Case {
        int zStart;
        bool keepsDescendants;
    };
    const Case cases[] = {{0, false}, {8, false}, {16, true}, {120, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zStart);
        OctNode* node = columnNode(4, c.zStart);
        ASSERT_NE(node, nullptr);            // the slab-depth node keeps itself
        EXPECT_EQ(octantCounts(node)[0], 2); // and its own fields: two leaves in each z half
        EXPECT_EQ(octantCounts(node)[4], 2);
        EXPECT_EQ(hasChildren(node), c.keepsDescendants);
    }
    EXPECT_EQ(countNodes(tree.root), tree.liveNodes);
}

TEST_F(TreeLifetime, CutKeepsTheTreeDownToSlabDepth) {
    for (int slabDepth : {0, 2, 4}) {
        SCOPED_TRACE(slabDepth);
        configure(Wavelet::Haar, 7);
        insertColumn();
        runConfig.slabDepth = slabDepth;
        cutBelowSlabDepth();
        // The column has 2^d nodes at depth d.
        EXPECT_EQ(countNodes(tree.root), (2 << slabDepth) - 1);
        EXPECT_EQ(deepestDepth(tree.root), slabDepth);
        EXPECT_EQ(tree.liveNodes, (2 << slabDepth) - 1);
        releaseTree();
    }
}

TEST_F(TreeLifetime, FillInCompletesTheTreeDownToSlabDepth) {
    configure(Wavelet::Haar, 7);
    insertColumn();
    cutBelowSlabDepth();
    OctNode* existing = columnNode(4, 8);
    ASSERT_NE(existing, nullptr);
    fillInCoarseTree();
    EXPECT_EQ(countNodes(tree.root), 1 + 8 + 64 + 512 + 4096);
    EXPECT_EQ(deepestDepth(tree.root), 4);
    EXPECT_EQ(columnNode(4, 8), existing); // nodes that were there stay, with their counts
    EXPECT_EQ(octantCounts(existing)[4], 2);
    EXPECT_FALSE(hasChildren(existing)); // at slab depth: nothing below
}

TEST_F(TreeLifetime, Daub4FillInCompletesOnlyTheUnitCubeNode) {
    configure(Wavelet::Daub4, 3); // the root spans [-1, 3) per axis; slabDepth 3
    ASSERT_EQ(runConfig.slabDepth, 3);
    EXPECT_EQ(unitCubeNode(), nullptr);
    insertNormalised({0.2f, 0.6f, 0.9f});
    OctNode* unitCube = TreeIndex().at({UnitCubeDepth, 1, 1, 1}); // [0, 1) per axis
    ASSERT_NE(unitCube, nullptr);
    EXPECT_EQ(unitCubeNode(), unitCube);
    cutBelowSlabDepth();
    fillInCoarseTree();
    // The path root, depth 1, unit cube; below the unit cube all 8 nodes of depth 3.
    EXPECT_EQ(countNodes(tree.root), 3 + 8);
    EXPECT_EQ(countNodes(unitCube), 1 + 8);
    EXPECT_EQ(deepestDepth(tree.root), 3);
}

TEST_F(TreeLifetime, UnlinkClearsOnlyTheBackPointersToTheNode) {
    configure(Wavelet::Daub4, 3);
    OctNode* centre = createNode();
    OctNode* around[6];
    OctNode* beyond = createNode(); // linked to a neighbour, not to centre
    for (int slot = 0; slot < 6; ++slot) {
        around[slot] = createNode();
        setNeighbour(centre, slot, around[slot]);
        setNeighbour(around[slot], slot ^ 1, centre);
        setNeighbour(around[slot], slot, beyond);
    }
    unlinkNeighbours(centre);
    for (int slot = 0; slot < 6; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(neighbour(around[slot], slot ^ 1), nullptr);
        EXPECT_EQ(neighbour(around[slot], slot), beyond);
        EXPECT_EQ(neighbour(centre, slot), around[slot]); // its own pointers are left as they are
    }
    for (OctNode* node : around) {
        freeNode(node);
    }
    freeNode(beyond);
    freeNode(centre);
}

TEST_F(TreeLifetime, ReleasingANodeLeavesNoLinkToItOrItsDescendants) {
    configure(Wavelet::Daub4, 3);
    // Two face neighbours along x under the root, each with a child on the shared face, linked
    // as the neighbour walk would link them.
    OctNode* lower = createNode();
    OctNode* upper = createNode();
    children(tree.root)[0] = lower;
    children(tree.root)[1] = upper;
    OctNode* lowerChild = createNode();
    OctNode* upperChild = createNode();
    children(lower)[1] = lowerChild;
    children(upper)[0] = upperChild;
    const auto link = [](OctNode* minus, OctNode* plus) {
        setNeighbour(minus, 1, plus);
        setNeighbour(plus, 0, minus);
    };
    link(lower, upper);
    link(lowerChild, upperChild);
    releaseChild(tree.root, 0);
    EXPECT_EQ(children(tree.root)[0], nullptr);
    EXPECT_EQ(neighbour(upper, 0), nullptr);
    EXPECT_EQ(neighbour(upperChild, 0), nullptr);
    EXPECT_EQ(countNodes(tree.root), 3);
    EXPECT_EQ(tree.liveNodes, 3);
}
