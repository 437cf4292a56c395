#include "meshweld/edge_report.h"
#include "meshweld/folded_pairs.h"
#include "tests/meshweld/mesh_bytes.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A closed tetrahedron on vertices 0 to 3, a fifth vertex beside its edge 0-1, then extra.
WeldedMesh tetrahedronWith(const std::vector<Triangle>& extra) {
    WeldedMesh mesh;
    const float corners[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, -1, 0}};
    for (const auto& c : corners) {
        mesh.vertices.indexOf(bitsOf(c[0], c[1], c[2]));
    }
    mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    mesh.triangles.insert(mesh.triangles.end(), extra.begin(), extra.end());
    return mesh;
}

} // namespace

TEST(FoldedPairs, DropsTrianglesOnTheSameVerticesFacingOppositeWays) {
    struct Case {
        const char* name;
        std::vector<Triangle> extra;
        int64_t pairs;
        int64_t boundaryEdges, nonManifoldEdges;
    };
    const Case cases[] = {
        {"none", {}, 0, 0, 0},
        {"a fin folded onto itself", {{0, 1, 4}, {4, 1, 0}}, 1, 0, 0},
        {"a rotation faces the same way", {{0, 1, 4}, {1, 4, 0}}, 0, 0, 1},
        {"three copies: one pair, one fin left", {{0, 1, 4}, {4, 1, 0}, {4, 0, 1}}, 1, 2, 1},
        // A tetrahedron face doubled the other way cancels that face: the hole stays a hole.
        {"against a face of the surface", {{0, 1, 2}}, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh = tetrahedronWith(c.extra);
        const size_t before = mesh.triangles.size();
        EXPECT_EQ(cancelFoldedPairs(mesh), c.pairs);
        EXPECT_EQ(mesh.triangles.size() + 2 * static_cast<size_t>(c.pairs), before);
        const EdgeCounts edges = countEdges(mesh.triangles, mesh.vertices.size());
        EXPECT_EQ(edges.boundaryEdges, c.boundaryEdges);
        EXPECT_EQ(edges.nonManifoldEdges, c.nonManifoldEdges);
    }
}

TEST(FoldedPairs, TheVerticesAndFarTrianglesLeftAreRenumbered) {
    WeldedMesh mesh = tetrahedronWith({{0, 1, 4}, {4, 1, 0}});
    mesh.farTriangles = {3, 5}; // the face 1-2-3 and the second of the pair
    ASSERT_EQ(cancelFoldedPairs(mesh), 1);
    EXPECT_EQ(mesh.vertices.size(), 4); // vertex 4 went with the pair
    EXPECT_EQ(mesh.farTriangles, std::vector<int64_t>{3});
    // Renumbered in order of first use (0, 2, 1, 3): the face 1-2-3 is now 2-1-3.
    EXPECT_EQ(mesh.triangles[3], (Triangle{2, 1, 3}));
}
