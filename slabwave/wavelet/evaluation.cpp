#include "slabwave/wavelet/evaluation.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/node_pool.h"
#include "slabwave/wavelet/iso_value.h"

#include <cstdio>

void updateSideFlags(OctNode* node, const float* octantValues) {
    if (!runConfig.above_below || runConfig.blur) {
        return;
    }
    unsigned char flags = 0;
    OctNode* const* kids = children(node);
    for (int i = 0; i < 8; ++i) {
        if (kids[i] != nullptr) {
            flags |= *sideFlags(kids[i]);
        } else {
            flags |= static_cast<double>(octantValues[i]) >= isoValue ? 1 : 2;
        }
    }
    *sideFlags(node) = flags;
}

void evalHaar(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z,
              float parentValue) {
    float* values = functionValues(node);
    const float* c = coeffs(node);
    for (int i = 0; i < 8; ++i) {
        values[i] = haarOctantValue(c, i, parentValue);
    }
    const int32_t half = edge / 2;
    OctNode* const* kids = children(node);
    if (lowerHalfInRange(start, end, z, edge)) {
        for (int i = 0; i < 4; ++i) {
            if (kids[i] != nullptr) {
                evalHaar(start, end, kids[i], half, z, values[i]);
            }
        }
    }
    if (upperHalfInRange(start, end, z, edge)) {
        for (int i = 4; i < 8; ++i) {
            if (kids[i] != nullptr) {
                evalHaar(start, end, kids[i], half, z + half, values[i]);
            }
        }
    }
    updateSideFlags(node, values);
}

void evalSlabHaar(int32_t start, int32_t end) {
    std::printf("eval slab %d/%d\n", start, runConfig.cellsPerAxis);
    evalHaar(start, end, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
}
