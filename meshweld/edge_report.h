// Edge statistics of a triangle mesh: how many edges are open and how many are over-shared.
#pragma once

#include "meshweld/weld_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct EdgeCounts {
    int64_t edges = 0;            // distinct undirected edges
    int64_t boundaryEdges = 0;    // edges used by exactly one triangle
    int64_t nonManifoldEdges = 0; // edges used by more than two triangles
};

// Counts the undirected edges (vertex pairs, either order) of the triangles, whose indices
// lie in [0, vertexCount). Each triangle contributes its three edges once each. Needs 4 bytes
// of working memory per triangle corner and 16 per vertex, freed before it returns. No triangles
// give all counts zero.
EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount);

// Calls visit(lower, higher, uses) once for every distinct undirected edge of the triangles
// (indices in [0, vertexCount)), ascending by (lower, higher), with the number of triangles
// that use it. Each edge is filed under its lower vertex, holding its higher one: a bucket per
// vertex, laid out one after another (bucket v starts at firstEdge[v]), so that only the few
// edges of one vertex need sorting to find repeats. Needs 4 bytes of working memory per
// triangle corner and 16 per vertex, freed before it returns.
template <typename Visit>
void forEachEdge(const std::vector<Triangle>& triangles, int64_t vertexCount, Visit&& visit) {
    std::vector<int64_t> firstEdge(static_cast<size_t>(vertexCount) + 1, 0);
    for (const Triangle& t : triangles) {
        for (size_t corner = 0; corner < 3; ++corner) {
            ++firstEdge[static_cast<size_t>(std::min(t[corner], t[(corner + 1) % 3])) + 1];
        }
    }
    for (size_t v = 1; v < firstEdge.size(); ++v) {
        firstEdge[v] += firstEdge[v - 1];
    }
    std::vector<int32_t> higher(static_cast<size_t>(firstEdge.back()));
    std::vector<int64_t> filled(firstEdge.begin(), firstEdge.end() - 1);
    for (const Triangle& t : triangles) {
        for (size_t corner = 0; corner < 3; ++corner) {
            const int32_t a = t[corner];
            const int32_t b = t[(corner + 1) % 3];
            higher[static_cast<size_t>(filled[static_cast<size_t>(std::min(a, b))]++)] =
                std::max(a, b);
        }
    }
    filled = {};
    for (size_t v = 0; v + 1 < firstEdge.size(); ++v) {
        const auto begin = higher.begin() + firstEdge[v];
        const auto end = higher.begin() + firstEdge[v + 1];
        std::sort(begin, end);
        for (auto run = begin; run != end;) {
            const auto runEnd = std::find_if(run, end, [&](int32_t h) { return h != *run; });
            visit(static_cast<int32_t>(v), *run, static_cast<int64_t>(runEnd - run));
            run = runEnd;
        }
    }
}
