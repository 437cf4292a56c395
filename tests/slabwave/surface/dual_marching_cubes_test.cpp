#include "common/binary_mesh_record.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/surface/dual_marching_cubes.h"
#include "slabwave/surface/mc_case_table.h"
#include "slabwave/wavelet/iso_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace {

// Cell size 1 and no offset, identity file transform ((q - 0.5) / 1 + 0.5): a cell's centre is
// its corner plus half its size, and vertex records hold the crossing points as computed.
class DualMarchingCubesTest : public testing::Test {
  protected:
    void SetUp() override {
        releaseTree();
        resetRunConfig();
        resetIsoValue();
        runConfig.cellSize = 1.0f;
        runConfig.gridOffset = 0.0f;
        normalisation = PointNormalisation{};
        normalisation.centre = {0.5f, 0.5f, 0.5f};
        normalisation.scale = 1.0f;
        // The crossed cubes depend on this: a table that has not been built holds no triangles for
        // any case.
        buildMcCaseTable();
    }
    void TearDown() override {
        releaseTree();
        resetRunConfig();
        resetIsoValue();
        normalisation = PointNormalisation{};
    }
};

// Eight cells of one size around the vertex (size, size, size), corner k (4x + 2y + z) at
// its place, with the given values.
struct Cube {
    DualCell cells[8];
};

// Corner k takes its place from its bits: corner 5 (binary 101) lies at (size, 0, size). Every
// cell gets one point, so a test about missing points must clear them, and the node is left at its
// default. Tests that need unequal sizes change the cells afterwards.
Cube uniformCube(const float (&values)[8], int16_t size = 2) {
    Cube cube;
    for (int k = 0; k < 8; ++k) {
        DualCell& c = cube.cells[k];
        c.x = static_cast<int16_t>(((k >> 2) & 1) * size);
        c.y = static_cast<int16_t>(((k >> 1) & 1) * size);
        c.z = static_cast<int16_t>((k & 1) * size);
        c.size = size;
        c.value = values[k];
        c.points = 1;
        c.depth = 3;
    }
    return cube;
}

// The same 12 payload bytes are kept in both readings, v as floats and r as integers. The tag
// decides which one has a meaning: v for a vertex, r for a triangle.
struct Record {
    unsigned char tag;
    float v[3];
    int32_t r[3];
};

std::vector<Record> decode(const unsigned char* bytes, size_t count) {
    std::vector<Record> records;
    // An incomplete record at the end is dropped silently, which is why polygonise checks the byte
    // count separately.
    for (size_t at = 0; at + MeshRecordBytes <= count; at += MeshRecordBytes) {
        Record record{};
        record.tag = bytes[at];
        // Copied bytewise because the payload starts one byte into the record, where a float or
        // integer need not be aligned.
        std::memcpy(record.v, bytes + at + 1, 12);
        std::memcpy(record.r, bytes + at + 1, 12);
        records.push_back(record);
    }
    return records;
}

std::vector<Record> polygonise(const Cube& cube) {
    // Room for the largest output of one cube: a vertex on each of the 12 edges plus 5 triangles
    // makes 17 records.
    unsigned char out[17 * MeshRecordBytes];
    const size_t bytes = polygoniseDualCube(cube.cells, out);
    EXPECT_EQ(bytes % MeshRecordBytes, 0u);
    return decode(out, bytes);
}

// The most triangles that meet at one edge once the vertices of the cubes are welded by their
// bits and the triangles that collapse are dropped, as meshweld joins them.
int mostTrianglesAtOneEdge(const std::vector<Cube>& cubes) {
    std::map<std::array<uint32_t, 3>, int> welded;
    std::map<std::pair<int, int>, int> edgeUses;
    for (const Cube& cube : cubes) {
        std::vector<int> ids;
        for (const Record& record : polygonise(cube)) {
            if (record.tag == VertexTag) {
                std::array<uint32_t, 3> bits;
                std::memcpy(bits.data(), record.v, sizeof bits);
                ids.push_back(welded.emplace(bits, static_cast<int>(welded.size())).first->second);
                continue;
            }
            int corner[3];
            for (int i = 0; i < 3; ++i) {
                corner[i] = ids[ids.size() + static_cast<size_t>(record.r[i])];
            }
            if (corner[0] == corner[1] || corner[1] == corner[2] || corner[2] == corner[0]) {
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                const int a = corner[i];
                const int b = corner[(i + 1) % 3];
                ++edgeUses[{std::min(a, b), std::max(a, b)}];
            }
        }
    }
    int most = 0;
    for (const auto& [edge, uses] : edgeUses) {
        most = std::max(most, uses);
    }
    return most;
}

Vec3f centreOf(const DualCell& c) {
    const float half = static_cast<float>(c.size) * 0.5f;
    return {static_cast<float>(c.x) + half, static_cast<float>(c.y) + half,
            static_cast<float>(c.z) + half};
}

// Times the cell size 2 this is -1.5. It is exact in binary, as is 0.25, so crossings between the
// two can be compared without a tolerance.
constexpr float Below = -0.75f;

// The first cube has a corner exactly at 0, which must count as above, and the second has one only
// just below. Neither may produce a crossing.
TEST_F(DualMarchingCubesTest, CubesOnOneSideWriteNothing) {
    const Cube above = uniformCube({0, 1, 2, 3, 4, 5, 6, 7});
    const Cube below = uniformCube({-1, -1, -1, -1, -1, -1, -1, -0.001f});
    EXPECT_TRUE(polygonise(above).empty());
    EXPECT_TRUE(polygonise(below).empty());
}

TEST_F(DualMarchingCubesTest, CaseOneWritesThreeVerticesInEdgeOrderAndOneReversedTriangle) {
    // Corner 0 at 0.25 (scaled 0.5), the others at -0.75 (scaled -1.5): every crossing lies a
    // quarter of the way from corner 0 (centre (1, 1, 1)) to its neighbour (centre 3 away).
    const Cube cube = uniformCube({0.25f, Below, Below, Below, Below, Below, Below, Below});
    const std::vector<Record> records = polygonise(cube);
    ASSERT_EQ(records.size(), 4u);
    const float expected[3][3] = {{1.0f, 1.0f, 1.5f},  // edge 0: corners 0, 1 (z)
                                  {1.0f, 1.5f, 1.0f},  // edge 1: corners 0, 2 (y)
                                  {1.5f, 1.0f, 1.0f}}; // edge 4: corners 0, 4 (x)
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].tag, VertexTag);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(records[i].v[a], expected[i][a]) << "vertex " << i << " axis " << a;
        }
    }
    EXPECT_EQ(records[3].tag, TriangleTag);
    // Read as steps back from the end of the vertices, -1 is the vertex on edge 4, -2 the one on
    // edge 1 and -3 the one on edge 0. That is 4, 1, 0, the reverse of the table's 0, 1, 4 for
    // case 1.
    EXPECT_EQ(records[3].r[0], -1);
    EXPECT_EQ(records[3].r[1], -2);
    EXPECT_EQ(records[3].r[2], -3);
}

TEST_F(DualMarchingCubesTest, CrossingDividesTheEdgeByTheSizeScaledValues) {
    struct Case {
        const char* name;
        int16_t firstSize;
        int16_t secondSize;
        double fraction; // of the way from corner 0 to corner 1
    };
    // Each fraction is the first scaled distance over the sum of both. Equal sizes give 0.1 * 2 /
    // (0.2 + 0.3 * 2) = 0.25; sizes 2 and 1 give 0.2 / (0.2 + 0.3) = 0.4.
    const Case cases[] = {{"equal sizes", 2, 2, 0.25}, {"first twice the second", 2, 1, 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        isoValue = 0.5;
        const float above = 0.6f; // iso-value + 0.1
        const float below = 0.2f; // iso-value - 0.3
        Cube cube = uniformCube({above, below, below, below, below, below, below, below});
        cube.cells[0].size = c.firstSize;
        cube.cells[1].size = c.secondSize;
        // Cell 1 starts where cell 0 ends. With sizes 2 and 1 its centre is (0.5, 0.5, 2.5), so
        // the edge is slanted and x and y of the crossing move as well.
        cube.cells[1].z = c.firstSize;
        const std::vector<Record> records = polygonise(cube);
        ASSERT_EQ(records.size(), 4u);
        const Vec3f p0 = centreOf(cube.cells[0]);
        const Vec3f p1 = centreOf(cube.cells[1]);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(records[0].v[a], p0[a] + c.fraction * (p1[a] - p0[a]), 1e-5)
                << "axis " << a;
        }
    }
}

TEST_F(DualMarchingCubesTest, CornerAtTheIsoValueCountsAsAboveAndHoldsTheCrossing) {
    // Corner 0 (centre (1, 1, 1)) exactly at the iso-value, its neighbours 2 away along z, y and
    // x (edges 0, 1, 4) below: the crossings lie on its centre, or with manifold on 1/256 of
    // each edge away from it, so that the three stay apart.
    struct Case {
        const char* name;
        bool manifold;
        float offset;
    };
    const Case cases[] = {{"plain", false, 0.0f}, {"manifold", true, 2.0f / 256.0f}};
    isoValue = 0.25;
    const float below = -0.25f; // scaled -1
    const Cube cube = uniformCube({0.25f, below, below, below, below, below, below, below});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runConfig.manifold = c.manifold;
        const std::vector<Record> records = polygonise(cube);
        ASSERT_EQ(records.size(), 4u); // case 1
        const int axisOfEdge[3] = {2, 1, 0};
        for (int i = 0; i < 3; ++i) {
            for (int a = 0; a < 3; ++a) {
                const float expected = 1.0f + (a == axisOfEdge[i] ? c.offset : 0.0f);
                EXPECT_EQ(records[i].v[a], expected) << "vertex " << i << " axis " << a;
            }
        }
    }
}

TEST_F(DualMarchingCubesTest, ManifoldKeepsTheCrossingsAroundACornerAtTheIsoValueApart) {
    // A block of 3 x 3 x 3 cells of size 2 and the eight dual cubes around its middle cell,
    // which lies exactly at the iso-value; of the others only its neighbours on the lower x
    // side and on the upper z side lie above. Every crossing of an edge of the middle cell then
    // lies on its centre, where the crossings of different edges weld into one vertex: the
    // surface around the three cells pinches there and four triangles meet at one edge. With
    // manifold on the crossings stay apart. (Neither table draws a chord on a face here.)
    const auto valueAt = [](int x, int y, int z) {
        if (x == 1 && y == 1 && z == 1) {
            return 0.0f;
        }
        const bool above = (x == 0 && y == 1 && z == 1) || (x == 1 && y == 1 && z == 2);
        return above ? 0.5f : -0.5f;
    };
    std::vector<Cube> cubes;
    for (int around = 0; around < 8; ++around) {
        Cube cube;
        for (int k = 0; k < 8; ++k) {
            const int x = ((around >> 2) & 1) + ((k >> 2) & 1);
            const int y = ((around >> 1) & 1) + ((k >> 1) & 1);
            const int z = (around & 1) + (k & 1);
            DualCell& cell = cube.cells[k];
            cell.x = static_cast<int16_t>(2 * x);
            cell.y = static_cast<int16_t>(2 * y);
            cell.z = static_cast<int16_t>(2 * z);
            cell.size = 2;
            cell.value = valueAt(x, y, z);
            cell.points = 1;
            cell.depth = 3;
        }
        cubes.push_back(cube);
    }
    for (const bool manifold : {false, true}) {
        SCOPED_TRACE(manifold ? "manifold" : "plain");
        runConfig.manifold = manifold;
        buildMcCaseTable(manifold);
        EXPECT_EQ(mostTrianglesAtOneEdge(cubes), manifold ? 2 : 4);
    }
}

TEST_F(DualMarchingCubesTest, ManifoldJoinsTheCrossingsOfCopiedCornersBeforeTriangulating) {
    // Three dual cubes at a change of depth, cells as (x, y, z, size, value): A, B and D stand
    // for two corners each in the first two cubes and one or two in the third. Edges between
    // the same two cells carry one crossing; the table's triangles, collapsed where two of their
    // points are that one crossing, leave a chord of the second cube between the crossings on
    // A-D and B-D that is also the segment the first and third cubes draw on their faces: four
    // triangles at one edge. With manifold on such a loop is triangulated anew with those
    // crossings joined first.
    struct Cell {
        int16_t x, y, z, size;
        float value;
    };
    constexpr Cell A{2, 4, 4, 2, 0.2049606f};
    constexpr Cell B{4, 4, 0, 4, 0.282425225f};
    constexpr Cell D{4, 4, 4, 4, 0.624722421f};
    constexpr Cell F1{3, 4, 3, 1, 0.360913306f};
    constexpr Cell F2{3, 5, 3, 1, 0.820520222f};
    const Cell corners[3][8] = {
        {F1, A, F2, A, B, D, B, D},
        {F2, A, {2, 6, 2, 2, -0.47068435f}, {2, 6, 4, 2, 0.389357865f}, B, D, B, D},
        {{0, 0, 0, 4, -0.15958032f},
         {2, 2, 4, 2, 0.146737888f},
         F1,
         A,
         {4, 0, 0, 4, 0.128896475f},
         {4, 2, 4, 2, 0.0641083196f},
         B,
         D},
    };
    isoValue = 0.51361238956451416;
    std::vector<Cube> cubes;
    for (const auto& cube : corners) {
        Cube built;
        for (int k = 0; k < 8; ++k) {
            DualCell& cell = built.cells[k];
            cell.x = cube[k].x;
            cell.y = cube[k].y;
            cell.z = cube[k].z;
            cell.size = cube[k].size;
            cell.value = cube[k].value;
            cell.points = 1;
            cell.depth = 3;
        }
        cubes.push_back(built);
    }
    runConfig.manifold = true;
    buildMcCaseTable(true);
    // The table's triangles, each point named by the two cells of its edge.
    std::map<std::pair<int64_t, int64_t>, int> edgeUses;
    for (const Cube& cube : cubes) {
        const auto cellNumber = [&](int k) {
            for (int j = 0; j < k; ++j) {
                if (cube.cells[j].x == cube.cells[k].x && cube.cells[j].y == cube.cells[k].y &&
                    cube.cells[j].z == cube.cells[k].z) {
                    return cube.cells[j].x * 10000 + cube.cells[j].y * 100 + cube.cells[j].z;
                }
            }
            return cube.cells[k].x * 10000 + cube.cells[k].y * 100 + cube.cells[k].z;
        };
        int caseIndex = 0;
        for (int k = 0; k < 8; ++k) {
            caseIndex |= cube.cells[k].value >= isoValue ? 1 << k : 0;
        }
        for (const McTriangle& t : mcCaseTriangles(static_cast<uint8_t>(caseIndex))) {
            int64_t point[3];
            for (int i = 0; i < 3; ++i) {
                const int a = cellNumber(McEdges[t[i]][0]);
                const int b = cellNumber(McEdges[t[i]][1]);
                point[i] = int64_t{std::min(a, b)} * 1000000 + std::max(a, b);
            }
            if (point[0] == point[1] || point[1] == point[2] || point[2] == point[0]) {
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                ++edgeUses[{std::min(point[i], point[(i + 1) % 3]),
                            std::max(point[i], point[(i + 1) % 3])}];
            }
        }
    }
    int most = 0;
    for (const auto& [edge, uses] : edgeUses) {
        most = std::max(most, uses);
    }
    EXPECT_EQ(most, 4) << "the table's triangles, collapsed afterwards";
    EXPECT_EQ(mostTrianglesAtOneEdge(cubes), 2);
}

TEST_F(DualMarchingCubesTest, StandInCopiesOfOneCellCarryNoVertexBetweenThem) {
    // Corners 0 to 3 (x = 0) are copies of one node-less cell of size 4 above the iso-value,
    // corners 4 to 7 cells of size 2 below it: only the four x edges are crossed (case 15).
    Cube cube = uniformCube({Below, Below, Below, Below, Below, Below, Below, Below});
    for (int k = 0; k < 4; ++k) {
        DualCell& c = cube.cells[k];
        c.x = 0;
        c.y = 0;
        c.z = 0;
        c.size = 4;
        c.value = 0.5f;
        c.standIn = 1;
    }
    // Moves the small cells to the far side of the size 4 cell, which spans x from 0 to 4.
    for (int k = 4; k < 8; ++k) {
        cube.cells[k].x = 4;
    }
    const std::vector<Record> records = polygonise(cube);
    ASSERT_EQ(records.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].tag, VertexTag);
    }
    EXPECT_EQ(records[4].tag, TriangleTag);
    EXPECT_EQ(records[5].tag, TriangleTag);
}

TEST_F(DualMarchingCubesTest, BlurReadsTheCornerValuesThroughTheBlurSlots) {
    Cube cube = uniformCube({1, 1, 1, 1, 1, 1, 1, 1});
    float blurred[8] = {0.5f, Below, Below, Below, Below, Below, Below, Below};
    for (int k = 0; k < 8; ++k) {
        cube.cells[k].blurSlot = &blurred[k];
    }
    // With blur off the cells' own values count, all 1 and so uncrossed. With it on, the slots
    // give the pattern of case 1: three vertices and a triangle.
    EXPECT_TRUE(polygonise(cube).empty());
    runConfig.blur = true;
    EXPECT_EQ(polygonise(cube).size(), 4u);
}

TEST_F(DualMarchingCubesTest, VisitVertexFormsCubesOnlyBelowTheNodesAndNearPoints) {
    const Cube crossed = uniformCube({0.25f, Below, Below, Below, Below, Below, Below, Below});
    struct Case {
        const char* name;
        bool surfAtPts;
        int pointsInCorner3;
        bool nodeInCorner5;
        int64_t groups;
    };
    const Case cases[] = {
        {"plain", false, 0, false, 1},
        {"a cell with a node descends", false, 0, true, 0},
        {"surf_at_pts without points", true, 0, false, 0},
        {"surf_at_pts with a point", true, 1, false, 1},
    };
    computeNodeLayout();
    createRoot(); // any node, for the cell that has one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runConfig.surf_at_pts = c.surfAtPts;
        Cube cube = crossed;
        for (DualCell& cell : cube.cells) {
            // Without points anywhere, the plain row shows that they matter only when surf_at_pts
            // is set, and the last row that one corner with a point is enough.
            cell.points = 0;
        }
        cube.cells[3].points = c.pointsInCorner3;
        cube.cells[5].node = c.nodeInCorner5 ? tree.root : nullptr;
        MarchingCubesVisitor visitor(0, 8, true);
        // True even where no cube is formed: the return value tells whether the walk goes on, and
        // groupsWritten whether something was written.
        EXPECT_TRUE(visitor.visitVertex(cube.cells));
        EXPECT_EQ(visitor.groupsWritten, c.groups);
    }
    // Outside the slab: the walk does not descend, nothing is formed.
    MarchingCubesVisitor outside(8, 16, true);
    // The unmodified cube still has a point in every cell, so surf_at_pts, left on by the last
    // row, cannot be the reason for the zero count.
    EXPECT_FALSE(outside.visitVertex(crossed.cells));
    EXPECT_EQ(outside.groupsWritten, 0);
}

// At depth 7 (Haar: leaves at 6, counted octants at 7) surf_near_pts 6 asks the counts of the
// root's octants; the cube lies in octant 0.
// Far from the points the cube is left out, or with mark_far written with triangles tagged 2.
TEST_F(DualMarchingCubesTest, CubesFarFromThePointsAreLeftOutOrTaggedFar) {
    resetRunConfig();
    computeNodeLayout();
    createRoot();
    deriveRunParameters(); // depth 7, the root over [0, 1]
    runConfig.surf_near_pts = 6;
    const Cube crossed = uniformCube({0.25f, Below, Below, Below, Below, Below, Below, Below});
    struct Case {
        const char* name;
        int32_t pointsInOctant0;
        bool markFar;
        int64_t groups;
        unsigned char triangleTag;
    };
    const Case cases[] = {
        {"near the points", 1, false, 1, TriangleTag},
        {"near the points, mark_far", 1, true, 1, TriangleTag},
        {"far", 0, false, 0, TriangleTag},
        {"far, mark_far", 0, true, 1, FarTriangleTag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        octantCounts(tree.root)[0] = c.pointsInOctant0;
        runConfig.mark_far = c.markFar;
        std::vector<unsigned char> bytes;
        MarchingCubesVisitor visitor(0, 8, true);
        visitor.collectInto(&bytes);
        EXPECT_TRUE(visitor.visitVertex(crossed.cells));
        EXPECT_EQ(visitor.groupsWritten, c.groups);
        const std::vector<Record> records = decode(bytes.data(), bytes.size());
        EXPECT_EQ(records.size(), c.groups == 0 ? 0u : 4u); // case 1: three vertices, a triangle
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].tag, k < 3 ? VertexTag : c.triangleTag);
        }
    }
}

TEST_F(DualMarchingCubesTest, VisitCellEntersNodesBelowTheSlabDepthOnlyWhenTheSurfaceCanPass) {
    // Drops the fixture's cell size and offset, so that the run parameters are derived from the
    // defaults. The consistency rules must run before the node layout, since they settle whether
    // nodes have side flags.
    resetRunConfig();
    runConfig.eval_pass = true; // keeps above_below, so nodes carry side flags
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters(); // depth 7: slabDepth 4
    // The loop writes through sideFlags, which needs a layout that has a place for them.
    ASSERT_GE(nodeLayout.sideFlags, 0);
    const int slabDepth = runConfig.slabDepth;
    struct Case {
        int depth;
        bool hasNode;
        unsigned char flags;
        bool entered;
    };
    // Two levels below the slab depth a node is entered only with both flag bits set (3). One
    // level below, a single bit does not stop it, and a cell without a node is entered whatever
    // the depth rule says.
    const Case cases[] = {
        {slabDepth + 2, true, 3, true},  {slabDepth + 2, true, 1, false},
        {slabDepth + 2, true, 2, false}, {slabDepth + 2, true, 0, false},
        {slabDepth + 1, true, 1, true},  {slabDepth + 2, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " flags " << int{c.flags});
        *sideFlags(tree.root) = c.flags;
        DualCell cell;
        cell.node = c.hasNode ? tree.root : nullptr;
        cell.depth = static_cast<uint8_t>(c.depth);
        cell.z = 8;
        cell.size = 8;
        MarchingCubesVisitor visitor(8, 16, false);
        EXPECT_EQ(visitor.visitCell(cell), c.entered);
        // The cell covers z from 8 to 16, so it only touches this slab's lower bound, and touching
        // is not enough to be entered.
        MarchingCubesVisitor elsewhere(16, 24, false);
        EXPECT_FALSE(elsewhere.visitCell(cell));
    }
}

TEST_F(DualMarchingCubesTest, VisitCellIgnoresFlagsWhenNodesCarryNone) {
    resetRunConfig();
    applyConsistencyRules(); // the defaults clear above_below
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
    ASSERT_LT(nodeLayout.sideFlags, 0);
    DualCell cell;
    cell.node = tree.root;
    // Deeper than the level at which the flags decided in the test above, so entry here follows
    // from the layout having none.
    cell.depth = static_cast<uint8_t>(runConfig.slabDepth + 3);
    cell.z = 0;
    cell.size = 2;
    MarchingCubesVisitor visitor(0, 8, false);
    EXPECT_TRUE(visitor.visitCell(cell));
}

} // namespace

TEST_F(DualMarchingCubesTest, ManifoldTableGivesNoEdgeOfFourTrianglesWhereTwoCubesMeet) {
    // Two cubes side by side along x share the face x = 2, where corners 5 and 6 of the first
    // (1 and 2 of the second) lie above the iso-value on one diagonal: the plain table draws
    // the chord between the same two crossings of that face in both cubes (cases 98 and 6).
    constexpr float Above = 0.5f;
    const Cube first = uniformCube({Below, Above, Below, Below, Below, Above, Above, Below});
    Cube second = uniformCube({Below, Above, Above, Below, Below, Below, Below, Below});
    for (DualCell& cell : second.cells) {
        cell.x = static_cast<int16_t>(cell.x + 2);
    }
    EXPECT_EQ(mostTrianglesAtOneEdge({first, second}), 4)
        << "the plain table meets itself at the shared chord";
    buildMcCaseTable(true);
    EXPECT_EQ(mostTrianglesAtOneEdge({first, second}), 2);
}
