// Cancelling folded pairs: two triangles on the same three vertices that face opposite ways.
// Neighbouring dual cubes draw such a sliver, once from each side, around a corner whose value
// is all but the iso-value; the pair encloses nothing, but its edges then belong to four
// triangles.
#pragma once

#include "common/work_threads.h"
#include "meshweld/weld_records.h"

#include <cstdint>

// Drops, for every set of three vertices, as many of its triangles of one facing as it has of
// the other (the first ones of each, in input order), with the vertices only they used; the
// rest keeps its order, vertices renumbered in order of first use (untouched when nothing
// goes). Every edge keeps its balance of the two directions, so a closed surface stays closed.
// Far triangles stay far. Returns the number of pairs dropped. With threads, the pairs are found
// on them, with the same result.
int64_t cancelFoldedPairs(WeldedMesh& mesh, WorkThreads* threads = nullptr);
