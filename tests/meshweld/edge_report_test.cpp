/*
 * Checks countEdges on small triangle lists: an edge used by one triangle is a boundary edge, one
 * used by three is non-manifold, and direction does not matter.
 */
#include "meshweld/edge_report.h"

#include <gtest/gtest.h>

TEST(EdgeReport, CountsOpenAndOverSharedEdges) {
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        int64_t edges, boundary, nonManifold;
    };
    // Three pages have nine sides; edge 0-1 takes three of them, leaving 7 distinct edges, 6 open.
    const Case cases[] = {
        {"nothing", {}, 0, 0, 0},
        {"one triangle", {{0, 1, 2}}, 3, 3, 0},
        {"two sharing an edge", {{0, 1, 2}, {2, 1, 3}}, 5, 4, 0},
        {"same edge either way round", {{0, 1, 2}, {1, 0, 3}}, 5, 4, 0},
        {"closed tetrahedron", {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}}, 6, 0, 0},
        {"three pages on one edge", {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 7, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeCounts counts = countEdges(c.triangles, 5);
        EXPECT_EQ(counts.edges, c.edges);
        EXPECT_EQ(counts.boundaryEdges, c.boundary);
        EXPECT_EQ(counts.nonManifoldEdges, c.nonManifold);
    }
}
