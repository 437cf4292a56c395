#include "common/point_file.h"
#include "meshweld/sparse_pieces.h"
#include "tests/meshweld/mesh_bytes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Octahedra of radius 1 around (x, 0, 0), one per x; open pieces are their upper halves.
WeldedMesh octahedraAt(const std::vector<float>& xs, bool upperHalvesOnly = false) {
    const float corners[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                 {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    const Triangle faces[8] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                               {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    WeldedMesh mesh;
    for (const float x : xs) {
        int32_t index[6];
        for (int k = 0; k < 6; ++k) {
            index[k] =
                mesh.vertices.indexOf(bitsOf(x + corners[k][0], corners[k][1], corners[k][2]));
        }
        for (int f = 0; f < (upperHalvesOnly ? 4 : 8); ++f) {
            mesh.triangles.push_back({index[faces[f][0]], index[faces[f][1]], index[faces[f][2]]});
        }
    }
    return mesh;
}

// A point file with count points on the top corner of the octahedron around each x.
std::string pointsOn(const std::vector<std::pair<float, int>>& counts) {
    std::vector<PointRecord> records;
    for (const auto& [x, count] : counts) {
        for (int i = 0; i < count; ++i) {
            records.push_back({{0, 0, 1}, {x, 0, 1}});
        }
    }
    PointFileHeader header;
    header.numPoints = static_cast<int32_t>(records.size());
    std::ostringstream out;
    writePointHeader(out, header);
    writePointRecords(out, records.data(), static_cast<int64_t>(records.size()));
    return out.str();
}

} // namespace

TEST(SparsePieces, DropsPiecesTheirPointsHardlyTouch) {
    struct Case {
        const char* name;
        std::vector<float> pieces;
        bool open;
        bool openToo;
        std::vector<std::pair<float, int>> points;
        int64_t droppedPieces;
    };
    const Case cases[] = {
        {"alike", {0, 10}, false, false, {{0, 100}, {10, 100}}, 0},
        {"a tenth as dense stays", {0, 10}, false, false, {{0, 100}, {10, 10}}, 0},
        {"below a tenth goes", {0, 10, 20}, false, false, {{0, 100}, {10, 9}, {20, 100}}, 1},
        {"no points at all", {0, 10}, false, false, {{0, 100}}, 1},
        {"the largest piece stays however sparse", {0}, false, false, {}, 0},
        {"open pieces stay", {0, 10}, true, false, {{0, 100}}, 0},
        {"open pieces too", {0, 10}, true, true, {{0, 100}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh = octahedraAt(c.pieces, c.open);
        const size_t trianglesBefore = mesh.triangles.size();
        std::istringstream points(pointsOn(c.points));
        DroppedPieces dropped;
        ASSERT_TRUE(dropSparsePieces(mesh, points, c.openToo, dropped));
        EXPECT_EQ(dropped.pieces, c.droppedPieces);
        const size_t perPiece = c.open ? 4 : 8;
        EXPECT_EQ(dropped.triangles, c.droppedPieces * static_cast<int64_t>(perPiece));
        EXPECT_EQ(mesh.triangles.size() + static_cast<size_t>(dropped.triangles), trianglesBefore);
        if (dropped.pieces > 0) { // renumbered: only the vertices kept triangles use
            const int64_t keptPieces = static_cast<int64_t>(mesh.triangles.size() / perPiece);
            EXPECT_EQ(mesh.vertices.size(), keptPieces * (c.open ? 5 : 6));
        }
    }
}

TEST(SparsePieces, PointFileShorterThanItsHeaderLeavesTheMesh) {
    WeldedMesh mesh = octahedraAt({0, 10});
    std::string bytes = pointsOn({{0, 100}});
    bytes.resize(bytes.size() - 1);
    std::istringstream points(bytes);
    DroppedPieces dropped;
    EXPECT_FALSE(dropSparsePieces(mesh, points, false, dropped));
    EXPECT_EQ(mesh.triangles.size(), 16u);
}

TEST(SparsePieces, NegativeCountInTheHeaderLeavesTheMesh) {
    WeldedMesh mesh = octahedraAt({0, 10});
    PointFileHeader header;
    header.numPoints = -1;
    std::ostringstream out;
    writePointHeader(out, header);
    std::istringstream points(out.str());
    DroppedPieces dropped;
    EXPECT_FALSE(dropSparsePieces(mesh, points, false, dropped));
    EXPECT_EQ(mesh.triangles.size(), 16u);
}

TEST(SparsePieces, PointsNotFiniteSupportNoPiece) {
    // The piece at 0 holds the grid cell that a position not finite would wrap into.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<PointRecord> records(100, PointRecord{{0, 0, 1}, {10, 0, 1}});
    for (int i = 0; i < 100; ++i) {
        records.push_back({{0, 0, 1}, {i % 2 == 0 ? nan : inf, i % 2 == 0 ? nan : -inf, nan}});
    }
    PointFileHeader header;
    header.numPoints = static_cast<int32_t>(records.size());
    std::ostringstream out;
    writePointHeader(out, header);
    writePointRecords(out, records.data(), static_cast<int64_t>(records.size()));
    WeldedMesh mesh = octahedraAt({10, 0});
    std::istringstream points(out.str());
    DroppedPieces dropped;
    ASSERT_TRUE(dropSparsePieces(mesh, points, false, dropped));
    EXPECT_EQ(dropped.pieces, 1);
    ASSERT_EQ(mesh.triangles.size(), 8u);
    float x = 0.0f;
    std::memcpy(&x, mesh.vertices.vertices()[0].data(), sizeof x);
    EXPECT_EQ(x, 11.0f); // the piece at 10 stays
}

// Points in several blocks, looked up on several threads, count as they do on one: a piece
// just below a tenth of the density goes, one just above it stays, and a file cut short in
// its last block is refused with the mesh left as it was.
TEST(SparsePieces, EveryThreadCountCountsThePointsOfOneThread) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, int>> points;
        bool isCut;
        int64_t droppedPieces;
    };
    const Case cases[] = {
        {"just below a tenth", {{0, 200000}, {10, 19999}, {20, 60000}}, false, 1},
        {"just above a tenth", {{0, 200000}, {10, 20001}, {20, 60000}}, false, 0},
        {"cut short", {{0, 200000}, {10, 100}, {20, 60000}}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = pointsOn(c.points);
        if (c.isCut) {
            bytes.resize(bytes.size() - 30);
        }
        for (const int threadCount : {1, 2, 5}) {
            SCOPED_TRACE(threadCount);
            WorkThreads threads(threadCount);
            WeldedMesh mesh = octahedraAt({0, 10, 20});
            std::istringstream points(bytes);
            DroppedPieces dropped;
            ASSERT_EQ(dropSparsePieces(mesh, points, false, dropped, &threads), !c.isCut);
            EXPECT_EQ(dropped.pieces, c.droppedPieces);
            EXPECT_EQ(mesh.triangles.size(), static_cast<size_t>(8 * (3 - c.droppedPieces)));
        }
    }
}

// A split left for a later step is the mesh's own, its edges counted as countEdges counts them.
void expectSplitOf(const WeldedMesh& mesh, const MeshPieces& split) {
    if (split.root.empty()) {
        return;
    }
    const MeshPieces fresh = splitIntoPieces(mesh);
    EXPECT_EQ(split.root, fresh.root);
    EXPECT_EQ(split.triangles, fresh.triangles);
    EXPECT_EQ(split.open, fresh.open);
    const EdgeCounts counted = countEdges(mesh.triangles, mesh.vertices.size());
    EXPECT_EQ(split.edges.edges, counted.edges);
    EXPECT_EQ(split.edges.boundaryEdges, counted.boundaryEdges);
    EXPECT_EQ(split.edges.nonManifoldEdges, counted.nonManifoldEdges);
}

// The small pieces' step leaves its split for this one only while it is the mesh's own: after
// it, the sparse pieces go as they go from a split of their own, whether the small pieces' step
// split nothing, dropped nothing, dropped a piece (and renumbered the vertices) or every one;
// this one leaves it, as it is, only when it drops nothing either.
TEST(SparsePieces, TheSplitTheSmallPiecesLeaveGivesWhatASplitOfTheirOwnGives) {
    struct Case {
        const char* name;
        int64_t minTriangles; // for the small pieces, which drop open pieces too
        int64_t smallDropped;
        int64_t sparseDropped;
    };
    const Case cases[] = {
        {"nothing split", 0, 0, 1},
        {"nothing small", 3, 0, 1},
        {"the open halves are small", 5, 2, 1},
        {"every piece is small", 9, 6, 0},
    };
    // Closed octahedra at 0 (the largest, with its points), 10 and 20 (sparse), upper halves of
    // octahedra at 30 and 40 (open, four triangles), and one more closed at 50 with points.
    auto mesh = [] {
        WeldedMesh whole = octahedraAt({0, 10, 20});
        const WeldedMesh halves = octahedraAt({30, 40}, true);
        const WeldedMesh last = octahedraAt({50});
        for (const WeldedMesh* part : {&halves, &last}) {
            for (const Triangle& t : part->triangles) {
                Triangle joined;
                for (size_t k = 0; k < 3; ++k) {
                    joined[k] = whole.vertices.indexOf(
                        part->vertices.vertices()[static_cast<size_t>(t[k])]);
                }
                whole.triangles.push_back(joined);
            }
        }
        return whole;
    };
    const std::string bytes = pointsOn({{0, 100}, {10, 100}, {50, 100}, {30, 100}, {40, 100}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh shared = mesh();
        WeldedMesh own = mesh();
        MeshPieces split;
        split.root = {7}; // whatever it held before is not taken for the pieces
        EXPECT_EQ(dropSmallClosedPieces(shared, c.minTriangles, 0.0, true, &split).pieces,
                  c.smallDropped);
        expectSplitOf(shared, split);
        EXPECT_EQ(dropSmallClosedPieces(own, c.minTriangles, 0.0, true).pieces, c.smallDropped);
        std::istringstream sharedPoints(bytes);
        std::istringstream ownPoints(bytes);
        DroppedPieces sharedDropped;
        DroppedPieces ownDropped;
        ASSERT_TRUE(dropSparsePieces(shared, sharedPoints, true, sharedDropped, nullptr, &split));
        ASSERT_TRUE(dropSparsePieces(own, ownPoints, true, ownDropped));
        // Left for the edge counts at the end while the mesh stays as it is (and has triangles).
        EXPECT_EQ(split.root.empty(), c.sparseDropped > 0 || shared.triangles.empty());
        expectSplitOf(shared, split);
        EXPECT_EQ(sharedDropped.pieces, c.sparseDropped);
        EXPECT_EQ(sharedDropped.pieces, ownDropped.pieces);
        EXPECT_EQ(sharedDropped.triangles, ownDropped.triangles);
        EXPECT_EQ(shared.triangles, own.triangles);
        EXPECT_EQ(shared.vertices.vertices(), own.vertices.vertices());
    }
}
