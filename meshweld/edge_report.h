// Edge statistics of a triangle mesh: how many edges are open and how many are over-shared.
#pragma once

#include "common/work_threads.h"
#include "meshweld/vertex_buckets.h"
#include "meshweld/weld_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct EdgeCounts {
    int64_t edges = 0;            // distinct undirected edges
    int64_t boundaryEdges = 0;    // edges used by exactly one triangle
    int64_t nonManifoldEdges = 0; // edges used by more than two triangles
};

// Counts the undirected edges (vertex pairs, either order) of the triangles, whose indices
// lie in [0, vertexCount). Each triangle contributes its three edges once each. Needs the
// working memory of forEachEdgeRange, freed before it returns. No triangles give all counts zero.
// The counts are the same with threads as without.
EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount,
                      WorkThreads* threads = nullptr);

// The edges of forEachEdge (below) by ranges of their lower vertices: useRange(first, edges) is
// called once for each range, whose lower vertices start at first, and edges(visit) calls
// visit(lower, higher, uses) for each edge of the range, ascending. Without threads (or with one) a
// single range starting at 0 holds every edge; with them, the ranges are taken one at a time on any
// thread, so useRange gathers what it finds by range (first names the range), and the working
// memory is 8 bytes more per triangle corner.
template <typename UseRange>
void forEachEdgeRange(const std::vector<Triangle>& triangles, int64_t vertexCount,
                      WorkThreads* threads, UseRange&& useRange) {
    fileUnderVertices<3>(
        triangles, vertexCount, threads,
        [&](size_t t, size_t corner) {
            return std::min(triangles[t][corner], triangles[t][(corner + 1) % 3]);
        },
        [&](size_t t, size_t corner) {
            const int32_t a = triangles[t][corner];
            const int32_t b = triangles[t][(corner + 1) % 3];
            return std::pair<int32_t, int32_t>{std::min(a, b), std::max(a, b)};
        },
        [&](size_t first, std::vector<int32_t>& higher, const std::vector<int64_t>& starts) {
            useRange(static_cast<int64_t>(first), [&](auto&& visit) {
                for (size_t i = 0; i + 1 < starts.size(); ++i) {
                    const auto begin = higher.begin() + starts[i];
                    const auto end = higher.begin() + starts[i + 1];
                    std::sort(begin, end);
                    for (auto run = begin; run != end;) {
                        const auto runEnd =
                            std::find_if(run, end, [&](int32_t h) { return h != *run; });
                        visit(static_cast<int32_t>(first + i), *run,
                              static_cast<int64_t>(runEnd - run));
                        run = runEnd;
                    }
                }
            });
        });
}

// Calls visit(lower, higher, uses) once for every distinct undirected edge of the triangles
// (indices in [0, vertexCount)), ascending by (lower, higher), with the number of triangles
// that use it. Each edge is filed under its lower vertex, holding its higher one: a bucket per
// vertex, laid out one after another, so that only the few edges of one vertex need sorting to
// find repeats. Needs 4 bytes of working memory per triangle corner and 16 per vertex, freed
// before it returns.
template <typename Visit>
void forEachEdge(const std::vector<Triangle>& triangles, int64_t vertexCount, Visit&& visit) {
    forEachEdgeRange(triangles, vertexCount, nullptr, [&](int64_t, auto&& edges) { edges(visit); });
}
