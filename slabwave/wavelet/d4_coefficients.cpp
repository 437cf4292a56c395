#include "slabwave/wavelet/d4_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/point_share.h"

namespace {

constexpr double Third = 1.0 / 3.0;

// With pruning, a point whose path ends above the leaf depth lies in a subtree that pruning
// deleted as unsupported: it contributes nothing, rather than its whole weight at the
// shallower node where its path now ends.
bool pathWasPruned(int32_t deepestDepth) {
    return runConfig.prune && deepestDepth < runConfig.treeDepth;
}

float powerOfFour(int32_t depth) {
    float result = 1.0f;
    for (int32_t i = 0; i < depth; ++i) {
        result *= 4.0f;
    }
    return result;
}

// Table samples of one axis for the neighbour offsets -1, 0, +1 (index offset + 1).
struct AxisSamples {
    float p[3]; // scaling function
    float q[3]; // wavelet
    float r[3]; // twice the wavelet's integral, times normal and weight
    float s[3]; // the scaling function's integral, times normal and weight and 1/3 (depth 2)
};

AxisSamples sampleAxis(float t, float normal, float w, bool withScaling) {
    AxisSamples samples;
    for (int o = -1; o <= 1; ++o) {
        const float x = t - static_cast<float>(o);
        samples.p[o + 1] = sampleTable(phiTable, x);
        samples.q[o + 1] = sampleTable(psiTable, x);
        samples.r[o + 1] = sampleTable(psiInt2Table, x) * normal * w;
        samples.s[o + 1] =
            withScaling ? static_cast<float>(sampleTable(phiIntTable, x) * normal * w * Third)
                        : 0.0f;
    }
    return samples;
}

bool addD4(OctNode* node, StreamPoint& point, int32_t threshold, int32_t maxDepth, int32_t depth,
           Vec3f corner, Vec3f extent) {
    if (pointsInNode(node) == 0) {
        return true;
    }
    const Vec3f& p = point.position;
    const OctantStep step = octantOf(p, corner, extent);
    const int k = step.index;
    OctNode* child = children(node)[k];
    if (child != nullptr) {
        if (!addD4(child, point, threshold, maxDepth, depth + 1, step.corner, step.extent)) {
            return false;
        }
    }

    const float scaleOfDepth = powerOfFour(depth);
    if (point.weight == 0.0f) {
        if (pathWasPruned(depth)) {
            return false;
        }
        if (runConfig.weights == Weights::Count) {
            const float localCount = static_cast<float>(runConfig.pts_node ? *nodePointCount(node)
                                                                           : octantCounts(node)[k]);
            point.weight =
                static_cast<float>(0.25 / static_cast<double>(scaleOfDepth * localCount));
        } else {
            point.weight = static_cast<float>(0.25 * pointShareFactor(point) /
                                              static_cast<double>(scaleOfDepth));
        }
    }
    if (depth <= threshold || depth > maxDepth) {
        return true;
    }

    const float w = scaleOfDepth * point.weight;
    const bool withScaling = depth == 2;
    const AxisSamples sx = sampleAxis((p.x - corner.x) / extent.x, point.normal.x, w, withScaling);
    const AxisSamples sy = sampleAxis((p.y - corner.y) / extent.y, point.normal.y, w, withScaling);
    const AxisSamples sz = sampleAxis((p.z - corner.z) / extent.z, point.normal.z, w, withScaling);

    // The 27 targets are neighbourAt(node, i - 1, j - 1, l - 1), reached by sharing the link
    // steps: the x step once per i, the y step once per (i, j), then the z step. A null link
    // skips every target behind it, exactly as the step-by-step lookup would.
    for (int i = 0; i < 3; ++i) {
        OctNode* alongX = neighbourAt(node, i - 1, 0, 0);
        if (alongX == nullptr) {
            continue;
        }
        for (int j = 0; j < 3; ++j) {
            OctNode* alongXY = neighbourAt(alongX, 0, j - 1, 0);
            if (alongXY == nullptr) {
                continue;
            }
            for (int l = 0; l < 3; ++l) {
                OctNode* target = neighbourAt(alongXY, 0, 0, l - 1);
                if (target == nullptr) {
                    continue;
                }
                float* c = coeffs(target);
                const float px = sx.p[i], py = sy.p[j], pz = sz.p[l];
                const float qx = sx.q[i], qy = sy.q[j], qz = sz.q[l];
                const float rx = sx.r[i], ry = sy.r[j], rz = sz.r[l];
                if (withScaling) {
                    const float ssum = sx.s[i] * py * pz + px * sy.s[j] * pz + px * py * sz.s[l];
                    c[0] = static_cast<float>(c[0] + Third * ssum);
                }
                c[1] += rx * py * pz;
                c[2] += px * ry * pz;
                c[4] += px * py * rz;
                c[3] = static_cast<float>(c[3] + 0.5 * (rx * qy + qx * ry) * pz);
                c[5] = static_cast<float>(c[5] + 0.5 * (rx * qz + qx * rz) * py);
                c[6] = static_cast<float>(c[6] + 0.5 * (ry * qz + qy * rz) * px);
                c[7] =
                    static_cast<float>(c[7] + Third * (rx * qy * qz + qx * ry * qz + qx * qy * rz));
            }
        }
    }
    return true;
}

} // namespace

bool addPointD4(StreamPoint& point, int32_t threshold, int32_t maxDepth) {
    return addD4(tree.root, point, threshold, maxDepth, 0, runConfig.domainMin,
          runConfig.domainMax - runConfig.domainMin);
}
