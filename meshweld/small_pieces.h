// Dropping small closed pieces of a welded mesh: the bubbles and specks a reconstruction leaves
// around noise and outliers, which users otherwise trim by hand.
#pragma once

#include "meshweld/mesh_pieces.h"
#include "meshweld/weld_records.h"

#include <cstdint>

struct DroppedPieces {
    int64_t pieces = 0;    // closed pieces dropped
    int64_t triangles = 0; // their triangles
};

// Splits the mesh into pieces (triangles connected through shared vertices) and drops every
// piece that is closed (no edge of it bounds only one triangle; non-manifold edges allowed)
// and has fewer than minTriangles triangles, together with the vertices only it used; the rest
// keeps its order, vertices renumbered in order of first use by the kept triangles. Open
// pieces always stay: they may be parts of a surface the points did not close, such as a scene.
// The threshold is minTriangles, or, when percentOfLargest > 0, that percentage of the
// triangles of the largest piece (rounded up), whichever is larger. A threshold <= 1 drops
// nothing and leaves the mesh as it is.
// With openToo, open pieces below the threshold go as well (after the surface was cut back
// to the points, where specks and cut-open bubbles are open).
// With split, a step after this one that splits the mesh again can take the pieces from it: it
// is left holding splitIntoPieces(mesh) of the mesh as this leaves it, or nothing (no root)
// when the pieces were not split or some were dropped. With threads, the pieces are found on
// them, with the same result.
DroppedPieces dropSmallClosedPieces(WeldedMesh& mesh, int64_t minTriangles,
                                    double percentOfLargest = 0.0, bool openToo = false,
                                    MeshPieces* split = nullptr, WorkThreads* threads = nullptr);
