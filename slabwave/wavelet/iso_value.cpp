#include "slabwave/wavelet/iso_value.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/evaluation.h"

#include <cstdio>

double isoValue = 0.0;

namespace {

struct Average {
    int32_t count = 0;
    float sum = 0.0f;

    // An octant or node without points leaves the average as it is whatever its value (0
    // times an infinite or undefined value would otherwise spoil the sum).
    void add(int32_t points, float value) {
        if (points == 0) {
            return;
        }
        count += points;
        sum += static_cast<float>(points) * value;
    }
};

// The value of octant i: stored (blurred or evaluated) or synthesised from the coefficients.
struct OctantValues {
    bool stored;

    float operator()(OctNode* node, int i, float parentValue) const {
        if (stored) {
            return runConfig.blur ? blurValues(node)[i] : functionValues(node)[i];
        }
        return haarOctantValue(coeffs(node), i, parentValue);
    }
};

// Octant counts: every point weighs with the value of the finest octant holding it.
void averageByOctants(OctNode* node, float parentValue, OctantValues values, Average& average) {
    OctNode* const* kids = children(node);
    const int32_t* counts = octantCounts(node);
    for (int i = 0; i < 8; ++i) {
        const float value = values(node, i, parentValue);
        if (kids[i] != nullptr) {
            averageByOctants(kids[i], value, values, average);
        } else {
            average.add(counts[i], value);
        }
    }
}

// Node counts: every point weighs with the value its leaf has as an octant of its parent.
void averageByNodes(OctNode* node, float passedValue, OctantValues values, Average& average) {
    OctNode* const* kids = children(node);
    bool anyChild = false;
    for (int i = 0; i < 8; ++i) {
        if (kids[i] != nullptr) {
            anyChild = true;
            averageByNodes(kids[i], values(node, i, passedValue), values, average);
        }
    }
    if (!anyChild) {
        average.add(*nodePointCount(node), passedValue);
    }
}

} // namespace

double averageValueAtPoints() {
    std::printf("calc average func val at pts\n");
    const OctantValues values{runConfig.eval_pass || runConfig.blur ||
                              runConfig.wavelet == Wavelet::Daub4};
    Average average;
    if (tree.root != nullptr) {
        if (runConfig.pts_node) {
            averageByNodes(tree.root, 0.0f, values, average);
        } else {
            averageByOctants(tree.root, 0.0f, values, average);
        }
    }
    return static_cast<double>(average.sum / static_cast<float>(average.count));
}

void updateIsoValue() {
    isoValue = averageValueAtPoints();
}

void isoValueStage(int32_t /*start*/, int32_t /*end*/) {
    updateIsoValue();
}

void resetIsoValue() {
    isoValue = 0.0;
}
