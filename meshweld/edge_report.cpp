#include "meshweld/edge_report.h"

#include <algorithm>
#include <cstddef>

EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount) {
    // Each edge is filed under its lower vertex, holding its higher one: a bucket per vertex,
    // laid out one after another (bucket v starts at firstEdge[v]), so that only the few
    // edges of one vertex need sorting to find repeats.
    std::vector<int64_t> firstEdge(static_cast<size_t>(vertexCount) + 1, 0);
    for (const Triangle& t : triangles) {
        for (int corner = 0; corner < 3; ++corner) {
            const int32_t a = t[static_cast<size_t>(corner)];
            const int32_t b = t[static_cast<size_t>((corner + 1) % 3)];
            ++firstEdge[static_cast<size_t>(std::min(a, b)) + 1];
        }
    }
    for (size_t v = 1; v < firstEdge.size(); ++v) {
        firstEdge[v] += firstEdge[v - 1];
    }
    std::vector<int32_t> higher(static_cast<size_t>(firstEdge.back()));
    std::vector<int64_t> filled(firstEdge.begin(), firstEdge.end() - 1);
    for (const Triangle& t : triangles) {
        for (int corner = 0; corner < 3; ++corner) {
            const int32_t a = t[static_cast<size_t>(corner)];
            const int32_t b = t[static_cast<size_t>((corner + 1) % 3)];
            higher[static_cast<size_t>(filled[static_cast<size_t>(std::min(a, b))]++)] =
                std::max(a, b);
        }
    }
    EdgeCounts counts;
    for (size_t v = 0; v + 1 < firstEdge.size(); ++v) {
        const auto begin = higher.begin() + firstEdge[v];
        const auto end = higher.begin() + firstEdge[v + 1];
        std::sort(begin, end);
        for (auto run = begin; run != end;) {
            const auto runEnd = std::find_if(run, end, [&](int32_t h) { return h != *run; });
            const auto uses = runEnd - run;
            ++counts.edges;
            if (uses == 1) {
                ++counts.boundaryEdges;
            } else if (uses > 2) {
                ++counts.nonManifoldEdges;
            }
            run = runEnd;
        }
    }
    return counts;
}
