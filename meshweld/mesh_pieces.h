// The steps that drop parts of a welded mesh share these: splitting it into pieces and
// rebuilding it from the triangles that stay.
#pragma once

#include "common/work_threads.h"
#include "meshweld/edge_report.h"
#include "meshweld/weld_records.h"

#include <cstdint>
#include <vector>

// The pieces of a mesh: triangles connected through shared vertices, each named by its smallest
// vertex index (its root).
struct MeshPieces {
    // Per vertex: the root of its piece (a vertex of no triangle is its own root).
    std::vector<int32_t> root;
    // Per root: its piece's triangles (0 for a vertex that is no root), and whether an edge of
    // it bounds only one triangle.
    std::vector<int64_t> triangles;
    std::vector<char> open;
    // The mesh's edges, counted in the same pass (as countEdges counts them).
    EdgeCounts edges;
};

// Per vertex, the root of its set (its smallest vertex) when the corners of every triangle t
// with (*skipped)[t] == 0 (every triangle without skipped) are joined. With threads, the sets
// are joined on them; the roots are the same for any count.
std::vector<int32_t> cornerRoots(const WeldedMesh& mesh, const std::vector<char>* skipped,
                                 WorkThreads* threads);

// With threads, the pieces are found on them; they are the same for any count.
MeshPieces splitIntoPieces(const WeldedMesh& mesh, WorkThreads* threads = nullptr);

// Rebuilds mesh from the triangles t with keep[t] != 0, in their order, with the vertices they
// use renumbered in order of first use; kept triangles read as far stay far.
void keepTriangles(WeldedMesh& mesh, const std::vector<char>& keep);
