// Closing the cuts that a surface kept near the points leaves: slabwave's mark_far writes the
// dual cubes far from the points with their triangles tagged, and this step keeps a connected
// patch of those triangles only where it closes a cut of a much larger surface (a bulge of a
// closed surface that reached past the distance the points allow), dropping the rest (the
// surface that closes an open scene far from its points).
#pragma once

#include "common/work_threads.h"
#include "meshweld/weld_records.h"

#include <cstdint>

// A far patch stays when its area is at most this share of the area of the largest piece of
// near triangles it borders.
inline constexpr double FarPatchShare = 0.1;

struct FarPatches {
    int64_t keptPatches = 0;
    int64_t keptTriangles = 0;
    int64_t droppedPatches = 0;
    int64_t droppedTriangles = 0;
};

// Splits the far triangles of mesh into patches (far triangles joined across shared edges) and
// the near triangles into pieces (joined through shared vertices). A patch is kept when every
// edge that bounds it (an edge of exactly one of its triangles) is also an edge of a near
// triangle, and its area is at most FarPatchShare of the area of the largest near piece among
// those it borders (far cubes are coarse: their few triangles may cover much); every other far
// triangle is dropped, with the vertices only it used. The rest keeps its order, vertices
// renumbered in order of first use; farTriangles is emptied. With threads, the near pieces are
// found on them, with the same result.
FarPatches closeFarPatches(WeldedMesh& mesh, WorkThreads* threads = nullptr);
