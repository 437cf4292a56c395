// Daubechies-4 coefficients straight from the oriented points: every node on a point's path
// with depth in (threshold, maxDepth], and its 26 same-depth neighbours, get the flux of the
// point's normal through their overlapping basis functions.
#pragma once

#include "common/work_threads.h"
#include "slabwave/config/run_config.h"
#include "slabwave/wavelet/stream_point.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Accumulates one point (weight 0 on entry; set here at the deepest node of its path). A
// neighbour that is not linked is skipped, as the evaluation skips it. Returns false when, with
// pruning, the point's path was pruned away and it contributed nothing.
bool addPointD4(StreamPoint& point, int32_t threshold, int32_t maxDepth);

// The threshold from which the nodes of the unit cube down take the point (the depths above
// cover only the empty margin of the domain).
constexpr int32_t D4FromTheUnitCube = UnitCubeDepth - 1;
// A maxDepth beyond any tree depth: no node of the path is too deep.
constexpr int32_t D4NoDepthLimit = 100;

// Accumulates points[0, n) exactly as addPointD4 one after another would, the coefficients
// ending the same to the bit, with the work shared over threads: the descents are split by
// point, the additions by the columns of the targets, so each node receives its terms in the
// order of the points. The additions of a batch run during the next call, beside its
// descents, or in finishPointsD4, which must follow the last batch before the coefficients are
// read. The calling thread first runs alongside (which must not touch the tree; the next batch
// is read there). Returns how many of the points contributed.
int32_t addPointsD4(StreamPoint* points, size_t n, int32_t threshold, int32_t maxDepth,
                    WorkThreads& threads, const std::function<void()>& alongside);

// Adds the terms of the last batch of addPointsD4, if they are still pending.
void finishPointsD4(WorkThreads& threads);
