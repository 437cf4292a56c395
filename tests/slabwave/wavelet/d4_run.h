// A small Daubechies-4 run set up in memory for the tests of this folder, and where its nodes
// lie in normalised coordinates.
#pragma once

#include "tests/slabwave/tree_fixture.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cstdint>

// Resets every process-wide record and settles a daub4 run of the given depth with stream off
// (one pass, accumulation at every depth from 2). endWaveletRun() ends it.
inline void startD4Run(int32_t depth, bool ptsNode = false) {
    startWaveletRun(depth, [ptsNode](RunConfig& config) {
        config.wavelet = Wavelet::Daub4;
        config.stream = false;
        config.pts_node = ptsNode;
    });
}

// Lower corner and edge, in normalised coordinates, of the node at a place. Dyadic values, so
// exact in float for the small depths of the tests.
inline Vec3f cornerOf(const Place& place) {
    const float edge = 4.0f / static_cast<float>(1 << place.depth);
    return {-1.0f + static_cast<float>(place.x) * edge, -1.0f + static_cast<float>(place.y) * edge,
            -1.0f + static_cast<float>(place.z) * edge};
}
inline float edgeOf(const Place& place) {
    return 4.0f / static_cast<float>(1 << place.depth);
}
