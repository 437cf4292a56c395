// A small Haar run set up in memory for the tests of this folder: options, node layout, root
// and grid parameters as the driver would leave them, and the points inserted into the tree.
#pragma once

#include "slabwave/config/run_config.h"
#include "slabwave/octree/node_pool.h"
#include "slabwave/wavelet/iso_value.h"
#include "slabwave/wavelet/stream_point.h"

#include <cstdint>
#include <functional>

// Resets every process-wide record, applies the option changes, then the consistency rules,
// the node layout, a fresh root and the derived parameters.
inline void startHaarRun(int32_t depth, const std::function<void(RunConfig&)>& options = {}) {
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

inline void endHaarRun() {
    releaseTree();
    resetIsoValue();
    resetRunConfig();
}

// Inserts a point down to treeDepth, as the reading stage does.
inline void insertNormalised(Vec3f position) {
    insertPoint(tree.root, position, runConfig.treeDepth, 0, runConfig.domainMin,
                runConfig.domainMax - runConfig.domainMin, 1);
}

inline StreamPoint streamPoint(Vec3f position, Vec3f normal) {
    StreamPoint point;
    point.position = position;
    point.normal = normal;
    point.weight = 0.0f;
    return point;
}
