// The share of the surface that one point stands for, under the weights option: the factor
// by which the accumulation multiplies the point's normal where the count rule divides it by
// the count of the point's finest cell. A factor of 1 means one finest cell's face area.
#pragma once

#include "slabwave/wavelet/stream_point.h"

#include <cstddef>
#include <cstdint>

class WorkThreads;

// Points a cell must hold on average before a density estimate trusts its depth.
inline constexpr int32_t DensityCellPoints = 16;
// Levels above the finest that a density estimate may rise at most.
inline constexpr int32_t DensityLevels = 3;

// How often the counts of the slab-depth nodes hold each point while a slab is accumulated:
// 2 in the second pass of a streamed run (both passes inserted it), else 1. Set by the stages.
inline int32_t slabDepthCountMultiple = 1;

// The factor for the area and density weights (never called for count):
// - area: the normal's length is the point's area in file units; the factor turns it into
//   finest-cell areas of the normalised box.
// - density: the normal is taken as a direction only; the share is one over the local point
//   density. At each depth from DensityLevels above the finest down to the finest, the
//   density is interpolated between the occupied ones of the 8 cells of that depth around the
//   point; a finer depth takes over from the coarser ones as its cells hold
//   DensityCellPoints points, so the share changes smoothly from cell to cell and follows
//   the local sampling. Only cells no larger than a slab are read, and only those of the
//   point's own slab: their counts are complete while it is accumulated.
// For the points of a batch made ready by prepareShareFactors, the factor computed there.
float pointShareFactor(const StreamPoint& point);

// Under the density weights, computes the factors of points[0] to points[n - 1] on the threads
// ahead of their descents, each thread taking the points of neighbouring columns together, so
// that the cells around them are counted once for many points; pointShareFactor then gives
// them for those points (the same values it computes alone) until clearPreparedShares or the
// next batch. The tree must not change in between. Does nothing under other weights.
void prepareShareFactors(const StreamPoint* points, size_t n, WorkThreads& threads);
// The order in which prepareShareFactors hands the points to the threads, worked out on the
// calling thread ahead (reading only the positions), for instance beside the additions of the
// batch before. The batch must be prepared before its storage holds other points.
void orderShareBatch(const StreamPoint* points, size_t n);
void clearPreparedShares();

// While one lives, the tree and its counts do not change (a slab's points are all inserted and
// none is being inserted): the shares of the points after keep, per thread, the counts of the
// cells they read, and the points around read them from there. One at a time, opened and
// closed while no thread computes shares.
class FixedShareCounts {
  public:
    FixedShareCounts();
    ~FixedShareCounts();
    FixedShareCounts(const FixedShareCounts&) = delete;
    FixedShareCounts& operator=(const FixedShareCounts&) = delete;
};

// True when one of the 8 cells of the depth levels above the finest around q (normalised
// coordinates) holds points, or when that depth is not below the root.
bool pointsNear(Vec3f q, int32_t levels);
