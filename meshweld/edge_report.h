// Edge statistics of a triangle mesh: how many edges are open and how many are over-shared.
#pragma once

#include "meshweld/weld_records.h"

#include <cstdint>
#include <vector>

struct EdgeCounts {
    int64_t edges = 0;            // distinct undirected edges
    int64_t boundaryEdges = 0;    // edges used by exactly one triangle
    int64_t nonManifoldEdges = 0; // edges used by more than two triangles
};

// Counts the undirected edges (vertex pairs, either order) of the triangles, whose indices
// lie in [0, vertexCount). Each triangle contributes its three edges once each. Needs 4 bytes
// of working memory per triangle corner and 8 per vertex, freed before it returns. No triangles
// give all counts zero.
EdgeCounts countEdges(const std::vector<Triangle>& triangles, int64_t vertexCount);
