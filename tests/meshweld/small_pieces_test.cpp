/*
 * Builds small meshes from hand-made closed and open pieces, runs dropSmallClosedPieces on them
 * and checks what is left. meshOf lays a list of pieces out in order at separate positions, so the
 * same list gives the same mesh again. The test relies on this: after the call it builds the mesh
 * a second time and walks both in step, comparing positions because indices may have changed.
 */
#include "meshweld/small_pieces.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A mesh of pieces made of whole-number vertices: each piece's triangles index its own
// vertices from 0, placed at x = offset + index so that pieces never share a vertex.
struct Piece {
    std::vector<Triangle> triangles;
    int32_t vertexCount;
};

// Closed: each of the six edges lies in two triangles, which run along it in opposite directions.
const Piece Tetrahedron{{{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}}, 4};
const Piece Octahedron{
    {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}, 6};
// Open: each edge has a single triangle, so the piece must stay even under a threshold of 100.
const Piece OneTriangle{{{0, 1, 2}}, 3};
// Two tetrahedra sharing the edge 0-1: closed, with one non-manifold edge.
const Piece TwoTetrahedraOnAnEdge{
    {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}, {0, 1, 4}, {0, 5, 1}, {1, 5, 4}, {4, 5, 0}}, 6};

WeldedMesh meshOf(const std::vector<Piece>& pieces) {
    WeldedMesh mesh;
    uint32_t offset = 0;
    for (const Piece& piece : pieces) {
        std::vector<int32_t> index;
        for (int32_t v = 0; v < piece.vertexCount; ++v) {
            index.push_back(mesh.vertices.indexOf({offset + static_cast<uint32_t>(v), 0, 0}));
        }
        for (const Triangle& t : piece.triangles) {
            // A triangle's numbers count from 0 within its piece, so they go through index to
            // reach the place each position got in the whole mesh.
            mesh.triangles.push_back({index[t[0]], index[t[1]], index[t[2]]});
        }
        // A step above the largest vertexCount, 6, keeps pieces apart: the first lies within x = 0
        // to 5, the second starts at 100.
        offset += 100;
    }
    return mesh;
}

TEST(SmallPieces, DropsOnlyClosedPiecesBelowTheThreshold) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        int64_t minTriangles;
        double percent;
        std::vector<Piece> kept; // the mesh expected afterwards
    };
    // The percentage is of the largest piece's triangle count, not of the mesh total: 50 % of the
    // total of 12 would be 6 and drop the tetrahedron. 51 % of 8 is 4.08, so the limit becomes 5
    // and the 4 triangles fall below it. In the last case 1 % of 8 rounds up to 1, so 5 decides.
    const Case cases[] = {
        {"no threshold", {Octahedron, Tetrahedron}, 0, 0.0, {Octahedron, Tetrahedron}},
        {"tetrahedron below 5", {Tetrahedron, Octahedron}, 5, 0.0, {Octahedron}},
        {"a threshold is not reached by its own size",
         {Octahedron, Tetrahedron},
         4,
         0.0,
         {Octahedron, Tetrahedron}},
        {"open pieces stay", {Octahedron, OneTriangle}, 100, 0.0, {OneTriangle}},
        {"non-manifold closed pieces go",
         {Octahedron, TwoTetrahedraOnAnEdge, Tetrahedron},
         9,
         0.0,
         {}},
        {"50 % of 8 is 4", {Octahedron, Tetrahedron}, 0, 50.0, {Octahedron, Tetrahedron}},
        {"51 % of 8 rounds up to 5", {Tetrahedron, Octahedron, Tetrahedron}, 0, 51.0, {Octahedron}},
        {"the larger threshold wins", {Octahedron, Tetrahedron}, 5, 1.0, {Octahedron}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh = meshOf(c.pieces);
        // A count left from earlier welding that the call must not touch; it is non-zero so that a
        // reset would show.
        mesh.droppedTriangles = 7;
        const DroppedPieces dropped = dropSmallClosedPieces(mesh, c.minTriangles, c.percent);
        // The kept pieces in their order, renumbered from 0, with only their own vertices.
        WeldedMesh expected;
        int64_t keptTriangles = 0;
        for (const Piece& piece : c.kept) {
            keptTriangles += static_cast<int64_t>(piece.triangles.size());
        }
        int64_t allTriangles = 0;
        for (const Piece& piece : c.pieces) {
            allTriangles += static_cast<int64_t>(piece.triangles.size());
        }
        EXPECT_EQ(dropped.triangles, allTriangles - keptTriangles);
        EXPECT_EQ(dropped.pieces, static_cast<int64_t>(c.pieces.size() - c.kept.size()));
        EXPECT_EQ(static_cast<int64_t>(mesh.triangles.size()), keptTriangles);
        EXPECT_EQ(mesh.droppedTriangles, 7);
        int64_t keptVertices = 0;
        for (const Piece& piece : c.kept) {
            keptVertices += piece.vertexCount;
        }
        EXPECT_EQ(mesh.vertices.size(), keptVertices);
        // Every kept triangle still joins the same positions as before.
        const WeldedMesh before = meshOf(c.pieces);
        // k is the next kept triangle to match. Positions of dropped pieces are absent from the
        // kept mesh, so their triangles fail the first-corner comparison and are passed over.
        // Matching needs the kept triangles in their old order, with the same corner first.
        size_t k = 0;
        for (const Triangle& t : before.triangles) {
            // Stops before mesh.triangles[k] would read past the end, which also covers a mesh
            // left with no triangles.
            if (k == mesh.triangles.size()) {
                break;
            }
            const auto& bits = before.vertices.vertices();
            const auto& keptBits = mesh.vertices.vertices();
            if (bits[static_cast<size_t>(t[0])] ==
                keptBits[static_cast<size_t>(mesh.triangles[k][0])]) {
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(bits[static_cast<size_t>(t[i])],
                              keptBits[static_cast<size_t>(mesh.triangles[k][i])]);
                }
                ++k;
            }
        }
        // A kept triangle that found no partner would leave k short of the size.
        EXPECT_EQ(k, mesh.triangles.size());
    }
}

} // namespace
