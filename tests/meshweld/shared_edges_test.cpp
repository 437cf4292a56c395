/*
 * Checks splitSharedEdges on small meshes built around one edge, 0-1. Each case starts with a
 * closed tetrahedron and may add a second one or a lone triangle on that edge, then splits the
 * mesh in place. The result is judged by added vertices, connected pieces and edge counts, so a
 * split that adds vertices without separating the solids fails as well.
 */
#include "meshweld/edge_report.h"
#include "meshweld/mesh_pieces.h"
#include "meshweld/shared_edges.h"
#include "tests/meshweld/mesh_bytes.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Corner = std::array<float, 3>;

// The four faces of the tetrahedron on the vertices a, b, c, d of mesh, each facing outwards.
void addTetrahedron(WeldedMesh& mesh, const std::array<int32_t, 4>& v,
                    const std::vector<Corner>& at) {
    // Each row lists a face's three corners, then the corner opposite, which tells the inside from
    // the outside.
    const int faces[4][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 3, 1}, {1, 2, 3, 0}};
    for (const auto& f : faces) {
        const Corner& a = at[static_cast<size_t>(v[static_cast<size_t>(f[0])])];
        const Corner& b = at[static_cast<size_t>(v[static_cast<size_t>(f[1])])];
        const Corner& c = at[static_cast<size_t>(v[static_cast<size_t>(f[2])])];
        const Corner& d = at[static_cast<size_t>(v[static_cast<size_t>(f[3])])];
        const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float ad[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        // This is ad · (ab x ac), and its sign gives the side d lies on. For face 0, 1, 2 of the
        // first solid it is 1, so the triangle is stored as 0, 2, 1. The four corners must not be
        // coplanar, as zero would leave no outward side.
        const float volume = ad[0] * (ab[1] * ac[2] - ab[2] * ac[1]) -
                             ad[1] * (ab[0] * ac[2] - ab[2] * ac[0]) +
                             ad[2] * (ab[0] * ac[1] - ab[1] * ac[0]);
        // The normal (b - a) x (c - a) points away from d.
        if (volume < 0) {
            mesh.triangles.push_back({v[static_cast<size_t>(f[0])], v[static_cast<size_t>(f[1])],
                                      v[static_cast<size_t>(f[2])]});
        } else {
            mesh.triangles.push_back({v[static_cast<size_t>(f[0])], v[static_cast<size_t>(f[2])],
                                      v[static_cast<size_t>(f[1])]});
        }
    }
}

int64_t pieceCount(const WeldedMesh& mesh) {
    const MeshPieces pieces = splitIntoPieces(mesh);
    int64_t count = 0;
    for (const int64_t triangles : pieces.triangles) {
        // Pieces without triangles are left out, so corners that no face uses, such as 4 and 5 in
        // the last case, cannot raise the count.
        count += triangles > 0 ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(SharedEdges, EachSheetAtAnEdgeOfMoreThanTwoTrianglesGetsItsOwnCopies) {
    // Vertices 0 and 1 span the edge along z; 2, 3 lie on one side of it, 4, 5 on the other.
    const std::vector<Corner> at = {{0, 0, 0},    {0, 0, 1},     {1, 0, 0.5f},
                                    {1, 1, 0.5f}, {-1, 0, 0.5f}, {-1, -1, 0.5f}};
    struct Case {
        const char* name;
        bool secondSolid;    // a second tetrahedron on the edge 0-1
        bool fin;            // a lone triangle on the edge 0-1
        int64_t vertices;    // added
        int64_t pieces;      // after the split
        int64_t nonManifold; // edges left
    };
    const Case cases[] = {
        {"two solids touching along an edge come apart", true, false, 2, 2, 0},
        {"a fin: facings that cannot alternate stay", false, true, 0, 1, 1},
        {"nothing shared", false, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh;
        for (const Corner& p : at) {
            // Triangles name corners by their position in at, so the points must be distinct and
            // go in in this order.
            mesh.vertices.indexOf(bitsOf(p[0], p[1], p[2]));
        }
        addTetrahedron(mesh, {0, 1, 2, 3}, at);
        if (c.secondSolid) {
            addTetrahedron(mesh, {0, 1, 4, 5}, at);
        }
        if (c.fin) {
            // The solid runs along 0-1 once each way, through 0, 2, 1 and 0, 1, 3; this triangle
            // adds a second 0 to 1, so directions cannot alternate.
            mesh.triangles.push_back({0, 1, 4});
        }
        const std::vector<Triangle> before = mesh.triangles;
        const int64_t vertices = mesh.vertices.size();
        const SharedEdgeSplits splits = splitSharedEdges(mesh);
        EXPECT_EQ(splits.vertices, c.vertices);
        EXPECT_EQ(mesh.vertices.size(), vertices + c.vertices);
        EXPECT_EQ(pieceCount(mesh), c.pieces);
        const EdgeCounts edges = countEdges(mesh.triangles, mesh.vertices.size());
        EXPECT_EQ(edges.nonManifoldEdges, c.nonManifold);
        // The fin's edges 1-4 and 4-0 belong to one triangle each; closed solids have no such
        // edges.
        EXPECT_EQ(edges.boundaryEdges, c.fin ? 2 : 0);
        ASSERT_EQ(mesh.triangles.size(), before.size()); // same triangles, same order
    }
}
