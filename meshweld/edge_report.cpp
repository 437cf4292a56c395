/*
 * Sorts mesh edges by how many triangles use them, summing per-range tallies into one total.
 */
#include "meshweld/edge_report.h"

#include <mutex>

EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount,
                      WorkThreads* threads) {
    EdgeCounts counts;
    std::mutex adding;
    forEachEdgeRange(triangles, vertexCount, threads, [&](int64_t, auto&& edges) {
        // Local to the range, so threads visit edges without locking.
        EdgeCounts range;
        edges([&](int32_t, int32_t, int64_t uses) {
            ++range.edges;
            // Two uses add to edges alone: two triangles sharing a side give 5 edges, 4 boundary.
            if (uses == 1) {
                ++range.boundaryEdges;
            } else if (uses > 2) {
                ++range.nonManifoldEdges;
            }
        });
        const std::lock_guard<std::mutex> lock(adding);
        counts.edges += range.edges;
        counts.boundaryEdges += range.boundaryEdges;
        counts.nonManifoldEdges += range.nonManifoldEdges;
    });
    return counts;
}
