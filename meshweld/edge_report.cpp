#include "meshweld/edge_report.h"

EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount) {
    EdgeCounts counts;
    forEachEdge(triangles, vertexCount, [&](int32_t, int32_t, int64_t uses) {
        ++counts.edges;
        if (uses == 1) {
            ++counts.boundaryEdges;
        } else if (uses > 2) {
            ++counts.nonManifoldEdges;
        }
    });
    return counts;
}
