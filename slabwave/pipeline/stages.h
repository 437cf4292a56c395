// The stage functions that read the point streams: tree building from stream A and the
// coefficient accumulation from stream B, one instance per pass, each with its own count of
// consumed points (never reset within a run).
#pragma once

#include <cstddef>
#include <cstdint>

struct StageCounters {
    int32_t readFirstPass = 0;
    int32_t readSecondPass = 0;
    int32_t coefficientsFirstPass = 0;
    int32_t coefficientsSecondPass = 0;
    // Of those, the points that reached the coefficients (with pruning, the others lay in
    // subtrees that pruning deleted).
    int32_t contributedFirstPass = 0;
    int32_t contributedSecondPass = 0;
};

inline StageCounters stageCounters;

// Points a coefficient stage gathers before it shares their accumulation out: enough that
// handing the work out costs little beside it, few enough that the terms of a batch stay a
// few MiB (about 50 bytes per point and depth).
inline constexpr size_t HaarBatchPoints = 16384;
inline constexpr size_t D4BatchPoints = 16384;
// Points of a slab read ahead of their insertion into the tree.
inline constexpr size_t InsertBatchPoints = 16384;

// Prints "read slab %d/%d" and inserts the slab's points from stream A down to treeDepth.
void readSlabStageFirstPass(int32_t start, int32_t end);
void readSlabStageSecondPass(int32_t start, int32_t end);

// Haar coefficients from stream B: every depth in the first pass (then the fine levels of the
// finished slabs are released), only below slabDepth in the second.
void haarCoefficientsFirstPass(int32_t start, int32_t end);
void haarCoefficientsSecondPass(int32_t start, int32_t end);

// The pass's reading stage followed by its Haar coefficient stage on the same range; the
// second-pass one prints "TIME count %f" and "TIME coeffs %f" for the two halves. With threads
// (and weights other than density) the halves overlap: threads of their own read and insert the
// slab's points while the work threads add the terms of the points whose leaves are complete;
// the count is then the insertion's time, the coefficients' the rest of the stage.
void buildAndCoefficientsFirstPass(int32_t start, int32_t end);
void buildAndCoefficientsSecondPass(int32_t start, int32_t end);

// Daubechies-4 coefficients from stream B, after linking neighbours (in the first pass as the
// whole grid's walk at every slab would, linkNeighboursFirstPass; the stage's own slab in the
// second pass): depths 2 to slabDepth in the
// first pass (then the fine levels of the finished slabs are released), below slabDepth in
// the second.
void d4CoefficientsFirstPass(int32_t start, int32_t end);
void d4CoefficientsSecondPass(int32_t start, int32_t end);
