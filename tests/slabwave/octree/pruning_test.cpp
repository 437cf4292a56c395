#include "common/point_file.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/pruning.h"
#include "slabwave/octree/tree.h"
#include "tests/programs/program_runner.h"
#include "tests/slabwave/tree_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Resets every record, sets the options (prune always on), then settles them as the driver
// does before the first pass.
void configure(Wavelet wavelet, int32_t depth, bool stream, bool ptsNode = false) {
    releaseTree();
    resetRunConfig();
    resetPruning();
    runConfig.wavelet = wavelet;
    runConfig.depth = depth;
    runConfig.stream = stream;
    runConfig.pts_node = ptsNode;
    runConfig.prune = true;
    settleOptions();
}

class PruningTest : public testing::Test {
  protected:
    void TearDown() override {
        releaseTree();
        resetRunConfig();
        resetPruning();
    }
};

// Inserts count points at the normalised position, down to treeDepth.
void insertAt(Vec3f position, int count) {
    for (int i = 0; i < count; ++i) {
        insertNormalised(position);
    }
}

// Haar depth 3 (8 cells per axis, leaves at depth 2): the centre of octant e of the leaf at
// the origin, whose octants are the cells of edge 1 in [0, 2)^3.
Vec3f leafOctantCentre(int e, int zOffsetCells = 0) {
    return {((e & 1) + 0.5f) / 8.0f, (((e >> 1) & 1) + 0.5f) / 8.0f,
            (((e >> 2) & 1) + zOffsetCells + 0.5f) / 8.0f};
}

// Both counting walks of a slab, as the pruning stage runs them.
void countSupport(int32_t a, int32_t b) {
    PruneCountVisitor slab(a, b);
    DualWalk(slab, false).walk(tree.root);
    PruneCountVisitor plane(b);
    DualWalk(plane, false).walk(tree.root);
}

DualCell cellWith(int points, bool standIn, unsigned char* slot, int z = 0) {
    DualCell cell;
    cell.points = points;
    cell.standIn = standIn ? 1 : 0;
    cell.pruneSlot = slot;
    cell.z = static_cast<int16_t>(z);
    cell.size = 2;
    cell.depth = 2;
    return cell;
}

} // namespace

TEST_F(PruningTest, CountingVisitorAddsTwentySixForCrowdedCellsAndOneForEachDensePair) {
    configure(Wavelet::Haar, 3, true);
    struct Case {
        const char* name;
        int count; // 1 cell, 2 face, 4 edge, 8 vertex
        int points[8];
        bool standIn[8];
        int before[8];
        int z; // of every cell; the visitor's slab is [0, 8)
        bool result;
        int after[8];
    };
    const Case cases[] = {
        {"cell of three points", 1, {3}, {}, {0}, 0, true, {26}},
        {"cell of two points", 1, {2}, {}, {0}, 0, true, {0}},
        {"standIn cell of three points", 1, {3}, {true}, {0}, 0, true, {0}},
        {"byte wraps at 256", 1, {3}, {}, {250}, 0, true, {20}},
        {"cell outside the slab", 1, {3}, {}, {0}, 8, false, {0}},
        {"dense face", 2, {2, 2}, {}, {}, 0, true, {1, 1}},
        {"face with a one-point cell", 2, {2, 1}, {}, {}, 0, false, {0, 0}},
        {"face with a standIn", 2, {2, 5}, {false, true}, {}, 0, false, {0, 0}},
        {"face outside the slab", 2, {2, 2}, {}, {}, 8, false, {0, 0}},
        {"edge, both diagonals", 4, {2, 2, 2, 2}, {}, {}, 0, true, {1, 1, 1, 1}},
        {"edge, diagonal 0-3 only", 4, {2, 2, 0, 2}, {}, {}, 0, true, {1, 0, 0, 1}},
        {"edge, side pairs are not diagonals", 4, {2, 2, 0, 0}, {}, {}, 0, false, {0, 0, 0, 0}},
        {"edge, standIn on each diagonal",
         4,
         {2, 2, 2, 2},
         {false, true, false, true},
         {},
         0,
         false,
         {0, 0, 0, 0}},
        {"vertex, all dense",
         8,
         {2, 2, 2, 2, 2, 2, 2, 2},
         {},
         {},
         0,
         true,
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"vertex, diagonal 2-5 only",
         8,
         {0, 0, 2, 3, 0, 4, 0, 0},
         {},
         {},
         0,
         true,
         {0, 0, 1, 0, 0, 1, 0, 0}},
        {"vertex, no diagonal", 8, {2, 2, 2, 2, 0, 0, 0, 0}, {}, {}, 0, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char bytes[8] = {};
        DualCell cells[8];
        for (int m = 0; m < c.count; ++m) {
            bytes[m] = static_cast<unsigned char>(c.before[m]);
            cells[m] = cellWith(c.points[m], c.standIn[m], &bytes[m], c.z);
        }
        PruneCountVisitor visitor(0, 8);
        EXPECT_EQ(visitByCount(visitor, cells, c.count), c.result);
        for (int m = 0; m < c.count; ++m) {
            EXPECT_EQ(bytes[m], c.after[m]) << "cell " << m;
        }
    }
}

TEST_F(PruningTest, SupportOfTheCellsOfOneLeafDecidesItsRemoval) {
    // Haar depth 3 without streaming: one slab [0, 8), slabDepth -1, so every depth may go.
    // The leaf L (depth 2) is child 0 of P (depth 1), child 0 of the root. Octant 0 of L is A,
    // 1 its x neighbour, 2 its y neighbour, 4 its z neighbour.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> points; // (octant of L, number of points)
        bool emptySibling;                       // an empty node as child 7 of P
        int coarseNeighbourPoints;               // points counted in P's node-less octant 1
        std::vector<int> leafBytes;              // L's pruneData after counting
        int parentByte0;                         // P's byte of L's cell
        int pruned;
        bool leafKept;
        bool parentKept;
    };
    const Case cases[] = {
        {"three points in one cell",
         {{0, 3}},
         false,
         0,
         {26, 0, 0, 0, 0, 0, 0, 0},
         26,
         0,
         true,
         true},
        {"two points with two dense face neighbours",
         {{0, 2}, {1, 2}, {2, 2}},
         false,
         0,
         {2, 2, 2, 0, 0, 0, 0, 0},
         26,
         1,
         false,
         true},
        {"two points with three dense face neighbours",
         {{0, 2}, {1, 2}, {2, 2}, {4, 2}},
         false,
         0,
         {3, 3, 3, 0, 3, 0, 0, 0},
         26,
         0,
         true,
         true},
        {"one-point cell beside a two-point cell",
         {{0, 1}, {1, 2}},
         false,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         26,
         1,
         false,
         true},
        {"isolated pair goes with its parent",
         {{0, 2}},
         false,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         0,
         2,
         false,
         false},
        {"empty node stops its parent's removal",
         {{0, 2}},
         true,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0},
         0,
         1,
         false,
         true},
        {"standIn copies of a crowded coarse cell give no support",
         {{1, 2}},
         false,
         5,
         {0, 0, 0, 0, 0, 0, 0, 0},
         1,
         1,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(Wavelet::Haar, 3, false);
        ASSERT_EQ(runConfig.slabDepth, -1);
        for (const auto& [octant, count] : c.points) {
            insertAt(leafOctantCentre(octant), count);
        }
        OctNode* parent = children(tree.root)[0];
        ASSERT_NE(parent, nullptr);
        OctNode* leaf = children(parent)[0];
        ASSERT_NE(leaf, nullptr);
        OctNode* empty = nullptr;
        if (c.emptySibling) {
            empty = createNode();
            children(parent)[7] = empty;
        }
        octantCounts(parent)[1] += c.coarseNeighbourPoints;

        countSupport(0, 8);
        for (int e = 0; e < 8; ++e) {
            EXPECT_EQ(pruneData(leaf)[e], c.leafBytes[e]) << "octant " << e;
        }
        EXPECT_EQ(pruneData(parent)[0], c.parentByte0);
        if (c.coarseNeighbourPoints > 0) {
            EXPECT_EQ(pruneData(parent)[1], 26 + 1); // crowded, and one dense face with L's cell
        }

        pruneSubtree(&tree.root, 0, 8, 0, 8);
        EXPECT_EQ(prunedNodes, c.pruned);
        OctNode* parentAfter = children(tree.root)[0];
        EXPECT_EQ(parentAfter != nullptr, c.parentKept);
        if (parentAfter != nullptr) {
            EXPECT_EQ(children(parentAfter)[0] != nullptr, c.leafKept);
            EXPECT_EQ(children(parentAfter)[7], empty);
        }
        EXPECT_EQ(tree.liveNodes,
                  1 + (c.parentKept ? 1 : 0) + (c.leafKept ? 1 : 0) + (c.emptySibling ? 1 : 0));
    }
}

TEST_F(PruningTest, OnlyNodesAtSlabDepthOrDeeperAreDeleted) {
    // Haar depth 5: leaves at depth 4, 32 cells per axis; streaming gives slabDepth 2 and
    // slabs of 8 cells. One isolated point at cell z 3.2, so in the slab [0, 8).
    struct Case {
        const char* name;
        bool stream;
        bool ptsNode;
        int32_t a;
        int32_t b;
        int pruned;
        int deepestLeft;
    };
    const Case cases[] = {
        {"streaming, the point's slab", true, false, 0, 8, 3, 1},
        {"streaming, another slab", true, false, 8, 16, 0, 4},
        {"single slab", false, false, 0, 32, 4, 0},
        {"single slab, node counts", false, true, 0, 32, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(Wavelet::Haar, 5, c.stream, c.ptsNode);
        insertAt({0.1f, 0.1f, 0.1f}, 1);
        ASSERT_EQ(deepestDepth(tree.root), 4);
        testing::internal::CaptureStdout();
        pruneStage(c.a, c.b);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(prunedNodes, c.pruned);
        EXPECT_EQ(deepestDepth(tree.root), c.deepestLeft);
        EXPECT_EQ(tree.liveNodes, 1 + c.deepestLeft);
    }
}

TEST_F(PruningTest, PlaneWalkCountsThePairAcrossTheSlabBoundaryOnce) {
    // Haar depth 5 streaming: slabs of 8 cells, slabDepth 2, cells of edge 1 below the leaves.
    // Two points each in the cells at z 7 and z 8 of the column x = y = 0: a dense pair whose
    // shared face lies on the plane z = 8.
    configure(Wavelet::Haar, 5, true);
    insertAt({0.5f / 32, 0.5f / 32, 7.5f / 32}, 2);
    insertAt({0.5f / 32, 0.5f / 32, 8.5f / 32}, 2);
    // The upper point's leaf: children 0, 4, 0, 0 from the root (z from 8 to 10).
    auto upperLeaf = [] {
        OctNode* node = tree.root;
        for (int k : {0, 4, 0, 0}) {
            node = node != nullptr ? children(node)[k] : nullptr;
        }
        return node;
    };
    ASSERT_NE(upperLeaf(), nullptr);

    pruneStage(0, 8);
    // The lower path below depth 1 had no support and went; the upper slab is not examined
    // yet, and its cell took the one count of the face.
    EXPECT_EQ(prunedNodes, 3);
    ASSERT_NE(upperLeaf(), nullptr);
    EXPECT_EQ(pruneData(upperLeaf())[0], 1);

    pruneStage(8, 16);
    EXPECT_EQ(prunedNodes, 6);
    EXPECT_EQ(upperLeaf(), nullptr);
}

TEST_F(PruningTest, NodesFreedWithADeletedNodeAreNotCounted) {
    // P (depth 1, z from 0 to 4) holds a removable leaf in its lower z half and another leaf
    // in its upper half, which the range [0, 2) does not examine: P goes, with both leaves.
    configure(Wavelet::Haar, 3, false);
    insertAt(leafOctantCentre(0), 2);
    insertAt(leafOctantCentre(0, 2), 2);
    OctNode* parent = children(tree.root)[0];
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(children(parent)[0], nullptr);
    ASSERT_NE(children(parent)[4], nullptr);
    ASSERT_EQ(tree.liveNodes, 4);
    pruneSubtree(&tree.root, 0, 2, 0, 8);
    EXPECT_EQ(children(tree.root)[0], nullptr);
    EXPECT_EQ(tree.liveNodes, 1);
    EXPECT_EQ(prunedNodes, 2);
}

TEST_F(PruningTest, DeletedNodeIsUnlinkedFromItsNeighbours) {
    // Daubechies-4 depth 0 without streaming: slabDepth 1, root children at depth 1 may go.
    // A (child 0) holds one point; its +x neighbour B (child 1) holds none and stays.
    configure(Wavelet::Daub4, 0, false);
    ASSERT_EQ(runConfig.slabDepth, 1);
    insertAt({0.5f, 0.5f, 0.5f}, 1);
    OctNode* a = children(tree.root)[0];
    ASSERT_NE(a, nullptr);
    OctNode* b = createNode();
    children(tree.root)[1] = b;
    setNeighbour(a, 1, b);
    setNeighbour(b, 0, a);
    pruneStage(0, runConfig.cellsPerAxis / 2);
    EXPECT_EQ(prunedNodes, 1);
    EXPECT_EQ(children(tree.root)[0], nullptr);
    EXPECT_EQ(children(tree.root)[1], b);
    EXPECT_EQ(neighbour(b, 0), nullptr);
}

namespace {

// The triangles of a binary mesh file, each as its three vertices' 12 coordinate bytes.
struct MeshTriangle {
    std::string vertex[3];
};

std::vector<MeshTriangle> readTriangles(const std::string& bytes) {
    std::vector<std::string> vertices;
    std::vector<MeshTriangle> triangles;
    for (size_t at = 0; at + 13 <= bytes.size(); at += 13) {
        if (bytes[at] == 0) {
            vertices.push_back(bytes.substr(at + 1, 12));
            continue;
        }
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) {
            int32_t reference = 0;
            std::memcpy(&reference, bytes.data() + at + 1 + 4 * k, 4);
            const int64_t index = static_cast<int64_t>(vertices.size()) + reference;
            EXPECT_TRUE(reference < 0 && index >= 0) << "record " << at / 13;
            if (reference >= 0 || index < 0) {
                return {};
            }
            triangle.vertex[k] = vertices[static_cast<size_t>(index)];
        }
        triangles.push_back(triangle);
    }
    return triangles;
}

double radiusOf(const std::string& vertex) {
    float c[3];
    std::memcpy(c, vertex.data(), 12);
    return std::sqrt(static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1] +
                     static_cast<double>(c[2]) * c[2]);
}

struct SurfaceSplit {
    int far = 0;                    // triangles with every vertex outside radius 1.5
    std::vector<MeshTriangle> near; // triangles with every vertex inside radius 1.3
};

SurfaceSplit splitAroundTheSphere(const std::vector<MeshTriangle>& triangles) {
    SurfaceSplit split;
    for (const MeshTriangle& t : triangles) {
        double lowest = 1e30;
        double highest = 0.0;
        for (const std::string& v : t.vertex) {
            lowest = std::min(lowest, radiusOf(v));
            highest = std::max(highest, radiusOf(v));
        }
        if (lowest > 1.5) {
            ++split.far;
        } else if (highest < 1.3) {
            split.near.push_back(t);
        }
    }
    return split;
}

// Edges of the surface, vertices welded where their coordinates are bitwise equal, that are
// not shared by exactly two triangles.
int openOrOverfullEdges(const std::vector<MeshTriangle>& triangles) {
    std::map<std::pair<std::string, std::string>, int> uses;
    for (const MeshTriangle& t : triangles) {
        for (int k = 0; k < 3; ++k) {
            const std::string& p = t.vertex[k];
            const std::string& q = t.vertex[(k + 1) % 3];
            ++uses[p < q ? std::make_pair(p, q) : std::make_pair(q, p)];
        }
    }
    int bad = 0;
    for (const auto& entry : uses) {
        bad += entry.second == 2 ? 0 : 1;
    }
    return bad;
}

// A uniform double in [0, 1) from the generator (the generator's sequence is fixed).
double uniform(std::mt19937& random) {
    return (static_cast<double>(random()) + 0.5) / 4294967296.0;
}

} // namespace

struct OutlierCase {
    const char* wavelet;
    double weight; // an outlier's surface weight in units of a sphere sample's
};

class PruneProgram : public testing::TestWithParam<OutlierCase> {};

TEST_P(PruneProgram, ScatteredOutliersLoseTheirSurfaceAndTheSphereStaysClosed) {
    const OutlierCase& param = GetParam();
    const std::string dir = freshDirectory(std::string("prune_program_") + param.wavelet +
                                           std::to_string(static_cast<int>(param.weight)));
    const ProgramResult made =
        runProgram(programPath("meshgen"), {"pts", "sphere", "20000", "sphere.pts"}, dir);
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;

    // The unit sphere's samples, plus 300 points scattered at radius 2 or more inside the box
    // [-2.5, 2.5]^3, each with a random direction and the case's multiple of a sample's surface
    // weight.
    PointFileHeader header;
    std::vector<PointRecord> records;
    {
        std::ifstream in(dir + "/sphere.pts", std::ios::binary);
        ASSERT_TRUE(readPointHeader(in, header));
        records.resize(static_cast<size_t>(header.numPoints));
        ASSERT_EQ(readPointRecords(in, records.data(), header.numPoints), header.numPoints);
    }
    const Vec3f n = records[0].normal;
    const double weight =
        param.weight * std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                                 static_cast<double>(n.z) * n.z);
    std::mt19937 random(2024);
    const int outliers = 300;
    for (int added = 0; added < outliers;) {
        double p[3];
        double d[3];
        for (int a = 0; a < 3; ++a) {
            p[a] = 5.0 * uniform(random) - 2.5;
            d[a] = 2.0 * uniform(random) - 1.0;
        }
        const double radius = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (radius < 2.0 || length > 1.0 || length < 0.1) {
            continue;
        }
        const double scale = weight / length;
        records.push_back(
            {{static_cast<float>(d[0] * scale), static_cast<float>(d[1] * scale),
              static_cast<float>(d[2] * scale)},
             {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}});
        ++added;
    }
    header.boxMin = {-2.5f, -2.5f, -2.5f};
    header.boxMax = {2.5f, 2.5f, 2.5f};
    header.numPoints = static_cast<int32_t>(records.size());
    {
        std::ofstream out(dir + "/cloud.pts", std::ios::binary);
        ASSERT_TRUE(writePointHeader(out, header));
        ASSERT_TRUE(writePointRecords(out, records.data(), header.numPoints));
    }
    const ProgramResult sorted = runProgram(programPath("cloudorder"), {"cloud.pts"}, dir);
    ASSERT_EQ(sorted.exitStatus, 0) << sorted.standardError;

    SurfaceSplit split[2];
    for (int prune = 0; prune < 2; ++prune) {
        const ProgramResult run = runProgram(programPath("slabwave"),
                                             {"pts", "cloud.pts", "depth", "6", "wavelet",
                                              param.wavelet, "prune", prune == 1 ? "t" : "f"},
                                             dir);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(run.standardError, "");
        EXPECT_EQ(run.standardOutput.find("nodes pruned: 0\n") != std::string::npos, prune == 0);
        split[prune] = splitAroundTheSphere(readTriangles(readFileBytes(dir + "/output00.bobj")));
    }
    const SurfaceSplit& kept = split[0];
    const SurfaceSplit& pruned = split[1];
    // Pruned outliers contribute nothing, so they leave no surface of their own.
    EXPECT_EQ(pruned.far, 0) << "without pruning: " << kept.far;
    // The sphere keeps its size and stays a closed surface.
    EXPECT_GT(pruned.near.size(), kept.near.size() * 9 / 10);
    EXPECT_LT(pruned.near.size(), kept.near.size() * 11 / 10);
    EXPECT_EQ(openOrOverfullEdges(pruned.near), 0);
}

INSTANTIATE_TEST_SUITE_P(BasesAndWeights, PruneProgram,
                         testing::Values(OutlierCase{"haar", 1.0}, OutlierCase{"haar", 10.0},
                                         OutlierCase{"daub4", 1.0}, OutlierCase{"daub4", 10.0}),
                         [](const testing::TestParamInfo<OutlierCase>& caseInfo) {
                             return std::string(caseInfo.param.wavelet) + "_weight" +
                                    std::to_string(static_cast<int>(caseInfo.param.weight));
                         });
