// The stage functions that read the point streams: tree building from stream A and the
// coefficient accumulation from stream B, one instance per pass, each with its own count of
// consumed points (never reset within a run).
#pragma once

#include <cstdint>

struct StageCounters {
    int32_t readFirstPass = 0;
    int32_t readSecondPass = 0;
    int32_t coefficientsFirstPass = 0;
    int32_t coefficientsSecondPass = 0;
};

inline StageCounters stageCounters;

// Prints "read slab %d/%d" and inserts the slab's points from stream A down to treeDepth.
void readSlabStageFirstPass(int32_t start, int32_t end);
void readSlabStageSecondPass(int32_t start, int32_t end);

// Haar coefficients from stream B: every depth in the first pass (then the fine levels of the
// finished slabs are released), only below slabDepth in the second.
void haarCoefficientsFirstPass(int32_t start, int32_t end);
void haarCoefficientsSecondPass(int32_t start, int32_t end);

// The pass's reading stage followed by its Haar coefficient stage on the same range; the
// second-pass one prints "TIME count %f" and "TIME coeffs %f" for the two halves.
void buildAndCoefficientsFirstPass(int32_t start, int32_t end);
void buildAndCoefficientsSecondPass(int32_t start, int32_t end);
