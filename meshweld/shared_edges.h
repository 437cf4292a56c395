// Splitting shared edges: an edge of more than two triangles, where two sheets of a surface touch
// along it (a tube of fine cells meeting a surface of coarse ones on both sides of one edge).
#pragma once

#include "common/work_threads.h"
#include "meshweld/weld_records.h"

#include <cstdint>

struct SharedEdgeSplits {
    int64_t edges = 0;    // edges of more than two triangles found
    int64_t vertices = 0; // vertices added
};

// Around each edge of more than two triangles, taken in their order about the edge, pairs each
// triangle with its neighbour on the inner side (the side away from its normal; the triangles'
// facings must alternate about the edge, else the edge is left alone), so that each pair closes
// one solid's boundary there. Then every vertex of such an edge whose triangles fall into more
// than one fan (triangles joined through edges of two triangles and through those pairs) gets
// a copy for each fan but the first, placed 1/1024 of the way towards the mean of that fan's
// other vertices (further where the bits of that point are taken), so that the sheets no longer
// share a point. No edge is left with one triangle. Triangles keep their order and facing; the
// copies are appended to the vertices. With threads, the edges are found on them, with the same
// result.
SharedEdgeSplits splitSharedEdges(WeldedMesh& mesh, WorkThreads* threads = nullptr);
