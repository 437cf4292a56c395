// The steps over the mesh with threads give what they give without: a mesh large enough that its
// triangles go in several parts and its vertices in several ranges, each range holding triangles
// of every part, with folded pairs, edges of more than two triangles, pieces, far patches and
// cells of sparse pieces that cross them.
#include "common/point_file.h"
#include "common/work_threads.h"
#include "meshweld/edge_report.h"
#include "meshweld/far_patches.h"
#include "meshweld/folded_pairs.h"
#include "meshweld/mesh_pieces.h"
#include "meshweld/shared_edges.h"
#include "meshweld/small_pieces.h"
#include "meshweld/sparse_pieces.h"
#include "tests/meshweld/mesh_bytes.h"

#include <gtest/gtest.h>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t Columns = 200;
constexpr int32_t Rows = 300;

// A grid of Columns by Rows vertices at z = 0, two triangles per square, cut into bands of rows
// (open pieces; rows 40 and 41 lie between cuts, so row 41's vertices are on no triangle), and
// beside it a few closed tetrahedra. Every seventh square has its first triangle doubled the
// other way (a folded pair), every 91st once more the first way too (a pair and a fin on three
// edges), every thirteenth its second triangle doubled the same way (edges of three triangles).
// The vertices are numbered in a scattered order and the triangles listed in one, so that each
// range of vertices the threads take holds triangles from every part of the list; every eleventh
// triangle of the list is far.
WeldedMesh scatteredMesh() {
    const int32_t gridVertices = Columns * Rows;
    constexpr int32_t Tetrahedra = 5;
    const int32_t vertexCount = gridVertices + 4 * Tetrahedra;
    // Vertex v (grid vertices by row, then those of the tetrahedra) is numbered number[v].
    std::vector<int32_t> number(static_cast<size_t>(vertexCount));
    std::vector<VertexBits> at(static_cast<size_t>(vertexCount));
    for (int32_t v = 0; v < vertexCount; ++v) {
        const int32_t scattered = static_cast<int32_t>((int64_t{v} * 7919) % vertexCount);
        at[static_cast<size_t>(v)] =
            v < gridVertices
                ? bitsOf(static_cast<float>(v % Columns), static_cast<float>(v / Columns), 0.0f)
                : bitsOf(1000.0f + static_cast<float>(v - gridVertices),
                         static_cast<float>((v - gridVertices) % 4 == 3), 1.0f);
        number[static_cast<size_t>(scattered)] = v;
    }
    WeldedMesh mesh;
    std::vector<int32_t> index(static_cast<size_t>(vertexCount));
    for (int32_t n = 0; n < vertexCount; ++n) {
        const int32_t v = number[static_cast<size_t>(n)];
        index[static_cast<size_t>(v)] = mesh.vertices.indexOf(at[static_cast<size_t>(v)]);
    }
    auto grid = [&](int32_t column, int32_t row) {
        return index[static_cast<size_t>(row * Columns + column)];
    };
    std::vector<Triangle> listed;
    int32_t square = 0;
    for (int32_t row = 0; row + 1 < Rows; ++row) {
        if (row == 9 || row == 40 || row == 41 || row == 97) {
            continue; // the cuts between the bands
        }
        for (int32_t column = 0; column + 1 < Columns; ++column, ++square) {
            const int32_t a = grid(column, row);
            const int32_t b = grid(column + 1, row);
            const int32_t c = grid(column + 1, row + 1);
            const int32_t d = grid(column, row + 1);
            listed.push_back({a, b, c});
            listed.push_back({a, c, d});
            if (square % 7 == 0) {
                listed.push_back({c, b, a});
            }
            if (square % 91 == 0) {
                listed.push_back({b, c, a});
            }
            if (square % 13 == 0) {
                listed.push_back({c, d, a});
            }
        }
    }
    for (int32_t k = 0; k < Tetrahedra; ++k) {
        const auto corner = [&](int32_t i) {
            return index[static_cast<size_t>(gridVertices + 4 * k + i)];
        };
        listed.push_back({corner(0), corner(2), corner(1)});
        listed.push_back({corner(0), corner(1), corner(3)});
        listed.push_back({corner(0), corner(3), corner(2)});
        listed.push_back({corner(1), corner(2), corner(3)});
    }
    const auto count = static_cast<int64_t>(listed.size());
    int64_t stride = 104729;
    while (std::gcd(stride, count) != 1) {
        stride += 2;
    }
    for (int64_t i = 0; i < count; ++i) {
        mesh.triangles.push_back(listed[static_cast<size_t>((i * stride) % count)]);
        if (i % 11 == 0) {
            mesh.farTriangles.push_back(i);
        }
    }
    return mesh;
}

// A point file with a point on every grid vertex of the rows from 98 on and the rows below 42,
// and on every twentieth of the rows between (a piece the points hardly touch); none on the
// tetrahedra.
std::string gridPoints() {
    std::vector<PointRecord> records;
    for (int32_t row = 0; row < Rows; ++row) {
        for (int32_t column = 0; column < Columns; ++column) {
            if (row >= 42 && row < 98 && column % 20 != 0) {
                continue;
            }
            PointRecord record{};
            record.position = {static_cast<float>(column), static_cast<float>(row), 0.0f};
            record.normal = {0.0f, 0.0f, 1.0f};
            records.push_back(record);
        }
    }
    PointFileHeader header;
    header.numPoints = static_cast<int32_t>(records.size());
    std::ostringstream out;
    writePointHeader(out, header);
    writePointRecords(out, records.data(), static_cast<int64_t>(records.size()));
    return out.str();
}

void expectSameMesh(const WeldedMesh& got, const WeldedMesh& expected) {
    EXPECT_EQ(got.vertices.vertices(), expected.vertices.vertices());
    EXPECT_EQ(got.triangles, expected.triangles);
    EXPECT_EQ(got.farTriangles, expected.farTriangles);
    EXPECT_EQ(got.droppedTriangles, expected.droppedTriangles);
}

} // namespace

TEST(MeshThreads, EveryThreadCountFindsWhatOneThreadFinds) {
    const WeldedMesh mesh = scatteredMesh();
    ASSERT_GT(mesh.triangles.size(), size_t{3} << 15); // several parts of the triangles
    const int64_t vertexCount = mesh.vertices.size();

    const EdgeCounts edges = countEdges(mesh.triangles, vertexCount);
    ASSERT_GT(edges.boundaryEdges, 0);
    ASSERT_GT(edges.nonManifoldEdges, 0);
    const MeshPieces pieces = splitIntoPieces(mesh);
    WeldedMesh folded = mesh;
    const int64_t pairs = cancelFoldedPairs(folded);
    ASSERT_GT(pairs, 0);
    WeldedMesh split = mesh;
    const SharedEdgeSplits splits = splitSharedEdges(split);
    ASSERT_GT(splits.edges, 0);
    // The bands below row 98 (under 40% of the largest, above it) and the tetrahedra go.
    WeldedMesh small = mesh;
    const DroppedPieces dropped = dropSmallClosedPieces(small, 0, 40.0, true);
    ASSERT_EQ(dropped.pieces, 3 + 5);
    WeldedMesh closed = mesh;
    const FarPatches patches = closeFarPatches(closed);
    ASSERT_GT(patches.droppedTriangles, 0);
    const std::string points = gridPoints();
    WeldedMesh sparse = mesh;
    DroppedPieces sparseDropped;
    {
        std::istringstream in(points);
        ASSERT_TRUE(dropSparsePieces(sparse, in, true, sparseDropped));
    }
    ASSERT_EQ(sparseDropped.pieces, 1 + 5); // the band the points hardly touch, the tetrahedra

    for (const int threadCount : {2, 3, 8, 15}) {
        SCOPED_TRACE(threadCount);
        WorkThreads threads(threadCount);
        const EdgeCounts threadedEdges = countEdges(mesh.triangles, vertexCount, &threads);
        EXPECT_EQ(threadedEdges.edges, edges.edges);
        EXPECT_EQ(threadedEdges.boundaryEdges, edges.boundaryEdges);
        EXPECT_EQ(threadedEdges.nonManifoldEdges, edges.nonManifoldEdges);

        const MeshPieces threadedPieces = splitIntoPieces(mesh, &threads);
        EXPECT_EQ(threadedPieces.root, pieces.root);
        EXPECT_EQ(threadedPieces.triangles, pieces.triangles);
        EXPECT_EQ(threadedPieces.open, pieces.open);
        EXPECT_EQ(threadedPieces.edges.edges, pieces.edges.edges);
        EXPECT_EQ(threadedPieces.edges.boundaryEdges, pieces.edges.boundaryEdges);
        EXPECT_EQ(threadedPieces.edges.nonManifoldEdges, pieces.edges.nonManifoldEdges);

        WeldedMesh threadedFolded = mesh;
        EXPECT_EQ(cancelFoldedPairs(threadedFolded, &threads), pairs);
        expectSameMesh(threadedFolded, folded);

        WeldedMesh threadedSplit = mesh;
        const SharedEdgeSplits threadedSplits = splitSharedEdges(threadedSplit, &threads);
        EXPECT_EQ(threadedSplits.edges, splits.edges);
        EXPECT_EQ(threadedSplits.vertices, splits.vertices);
        expectSameMesh(threadedSplit, split);

        WeldedMesh threadedSmall = mesh;
        const DroppedPieces threadedDropped =
            dropSmallClosedPieces(threadedSmall, 0, 40.0, true, nullptr, &threads);
        EXPECT_EQ(threadedDropped.pieces, dropped.pieces);
        EXPECT_EQ(threadedDropped.triangles, dropped.triangles);
        expectSameMesh(threadedSmall, small);

        WeldedMesh threadedClosed = mesh;
        const FarPatches threadedPatches = closeFarPatches(threadedClosed, &threads);
        EXPECT_EQ(threadedPatches.keptPatches, patches.keptPatches);
        EXPECT_EQ(threadedPatches.keptTriangles, patches.keptTriangles);
        EXPECT_EQ(threadedPatches.droppedPatches, patches.droppedPatches);
        EXPECT_EQ(threadedPatches.droppedTriangles, patches.droppedTriangles);
        expectSameMesh(threadedClosed, closed);

        WeldedMesh threadedSparse = mesh;
        DroppedPieces threadedSparseDropped;
        std::istringstream in(points);
        EXPECT_TRUE(dropSparsePieces(threadedSparse, in, true, threadedSparseDropped, &threads));
        EXPECT_EQ(threadedSparseDropped.pieces, sparseDropped.pieces);
        EXPECT_EQ(threadedSparseDropped.triangles, sparseDropped.triangles);
        expectSameMesh(threadedSparse, sparse);
    }
}
