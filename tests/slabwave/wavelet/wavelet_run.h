// A small run set up in memory for the tests of this folder: options, node layout, root and
// grid parameters as the driver would leave them, and the points handed to the wavelet stages.
#pragma once

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/iso_value.h"
#include "slabwave/wavelet/stream_point.h"
#include "tests/slabwave/tree_fixture.h"

#include <cstdint>
#include <functional>

// Resets every process-wide record, applies the option changes, then the consistency rules,
// the node layout, a fresh root and the derived parameters.
inline void startWaveletRun(int32_t depth, const std::function<void(RunConfig&)>& options = {}) {
    releaseTree();
    resetIsoValue();
    resetRunConfig();
    runConfig.depth = depth;
    if (options) {
        options(runConfig);
    }
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
}

// Resets every process-wide record a run leaves behind.
inline void endWaveletRun() {
    releaseTree();
    resetIsoValue();
    resetRunConfig();
}

inline StreamPoint streamPoint(Vec3f position, Vec3f normal) {
    StreamPoint point;
    point.position = position;
    point.normal = normal;
    point.weight = 0.0f;
    return point;
}
