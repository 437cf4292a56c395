/*
 * Descends the tree computing eight octant values per node from its coefficients and the value
 * inherited from its parent, then merges side flags from the leaves back up as the recursion
 * returns.
 */
#include "slabwave/wavelet/evaluation.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/octree/z_halves.h"
#include "slabwave/wavelet/iso_value.h"

#include <cstdio>

void setSideFlags(OctNode* node, const float* octantValues) {
    unsigned char flags = SideNotComputed;
    OctNode* const* kids = children(node);
    for (int i = 0; i < 8; ++i) {
        if (kids[i] != nullptr) {
            // Marks accumulate by OR, so one child at or above and another below leave both in
            // this node.
            flags |= *sideFlags(kids[i]);
        } else {
            flags |= static_cast<double>(octantValues[i]) >= isoValue ? SideAtOrAbove : SideBelow;
        }
    }
    *sideFlags(node) = flags;
}

void updateSideFlags(OctNode* node, const float* octantValues) {
    if (runConfig.above_below && !runConfig.blur) {
        setSideFlags(node, octantValues);
    }
}

void evalHaar(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z,
              float parentValue) {
    float* values = functionValues(node);
    const float* c = coeffs(node);
    // All eight are filled, even octants outside the slab or without a child, since the flags
    // below may need them.
    for (int i = 0; i < 8; ++i) {
        values[i] = haarOctantValue(c, i, parentValue);
    }
    forEachChildInSlab(node, z, edge, start, end, [&](int k, OctNode* child, const ZHalf& half) {
        evalHaar(start, end, child, half.edge, half.z, values[k]);
    });
    // Must follow the recursion, because it reads the flags the children have just stored.
    updateSideFlags(node, values);
}

void evalSlabHaar(int32_t start, int32_t end) {
    std::printf("eval slab %d/%d\n", start, runConfig.cellsPerAxis);
    evalHaar(start, end, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
}
