// Haar coefficients straight from the oriented points: every node on a point's path gets the
// flux of the point's normal through the node's Haar wavelets, weighted by the share of the
// surface that the point stands for at that depth.
#pragma once

#include "common/work_threads.h"
#include "slabwave/wavelet/stream_point.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Accumulates one point into the coefficients of every node on its path from the root down
// to the deepest existing node whose depth is greater than threshold. The point's normal is
// rescaled in place on the way back up (divided by the point count of its finest octant,
// then multiplied by 0.25 per level). Returns false when, with pruning, the point's path was
// pruned away and it contributed nothing.
bool addPointHaar(StreamPoint& point, int32_t threshold);

// Accumulates points[0, n) exactly as addPointHaar one after another would, the coefficients
// ending the same to the bit, with the work shared over threads: the descents are split by
// point, the additions by the nodes' columns, so each node receives its terms in the order of
// the points. The points themselves are left as they are (the descents rescale copies). The
// additions of a batch run during the next call, beside its descents, or in finishPointsHaar,
// which must follow the last batch before the coefficients are read. The calling thread first
// runs alongside (which must not touch the tree; the next batch is read there). Returns how
// many of the points contributed.
int32_t addPointsHaar(const StreamPoint* points, size_t n, int32_t threshold, WorkThreads& threads,
                      const std::function<void()>& alongside);

// Sorts a batch for its descents ahead of addPointsHaar, with the calling thread first running
// alongside (which must not touch the tree or the batch). The points must not change before
// the call that adds them.
void prepareHaarBatch(const StreamPoint* points, size_t n, WorkThreads& threads,
                      const std::function<void()>& alongside);

// addPointsHaar with the next batch handed on ahead: the threads sort nextPoints[0, nextN)
// beside this batch's descents, so that the call for it descends at once. A batch that was
// not handed on ahead (or by prepareHaarBatch) is sorted first, in a step of its own. The
// next batch must not change before the call that adds it.
int32_t addPointsHaar(const StreamPoint* points, size_t n, const StreamPoint* nextPoints,
                      size_t nextN, int32_t threshold, WorkThreads& threads,
                      const std::function<void()>& alongside);

// Adds the terms of the last batch of addPointsHaar, if they are still pending.
void finishPointsHaar(WorkThreads& threads);

// The threshold under which every node of the path takes the point, the root included.
constexpr int32_t HaarFromTheRoot = -1;
