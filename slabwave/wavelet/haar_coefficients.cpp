#include "slabwave/wavelet/haar_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/point_share.h"

namespace {

// The count that stands for the point's local density: its finest octant's count (the leaf's
// own count with pts_node). Insertion has already counted the point there.
float localCount(OctNode* node, int k) {
    return static_cast<float>(runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[k]);
}

bool addHaar(OctNode* node, StreamPoint& point, int32_t threshold, int32_t depth, Vec3f corner,
             Vec3f extent) {
    const Vec3f& p = point.position;
    const OctantStep step = octantOf(p, corner, extent);
    const int k = step.index;

    OctNode* child = children(node)[k];
    if (child != nullptr) {
        if (!addHaar(child, point, threshold, depth + 1, step.corner, step.extent)) {
            return false;
        }
    } else {
        // With pruning, a path that ends above the leaf depth lies in a subtree that pruning
        // deleted as unsupported: the point contributes nothing, rather than its whole weight
        // at the shallower node where its path now ends.
        if (runConfig.prune && depth < runConfig.treeDepth) {
            return false;
        }
        const float reciprocal = runConfig.weights == Weights::Count
                                     ? 1.0f / localCount(node, k)
                                     : pointShareFactor(point);
        point.normal.x *= reciprocal;
        point.normal.y *= reciprocal;
        point.normal.z *= reciprocal;
    }
    point.normal.x *= 0.25f;
    point.normal.y *= 0.25f;
    point.normal.z *= 0.25f;
    if (depth <= threshold) {
        return true;
    }

    // Per axis the Haar wavelet's sign at the point and its integral from the nearer face.
    const float t[3] = {(p.x - corner.x) / extent.x, (p.y - corner.y) / extent.y,
                        (p.z - corner.z) / extent.z};
    float sigma[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        if (t[a] > 0.5f) {
            sigma[a] = -1.0f;
            f[a] = 1.0f - t[a];
        } else {
            sigma[a] = 1.0f;
            f[a] = t[a];
        }
    }
    const float lx = point.normal.x * f[0];
    const float ly = point.normal.y * f[1];
    const float lz = point.normal.z * f[2];

    float* c = coeffs(node);
    c[1] += lx;
    c[2] += ly;
    c[4] += lz;
    c[3] = static_cast<float>(c[3] + 0.5 * (sigma[0] * ly + sigma[1] * lx));
    c[5] = static_cast<float>(c[5] + 0.5 * (sigma[0] * lz + sigma[2] * lx));
    c[6] = static_cast<float>(c[6] + 0.5 * (sigma[1] * lz + sigma[2] * ly));
    const float mixed =
        sigma[0] * sigma[1] * lz + sigma[0] * sigma[2] * ly + sigma[1] * sigma[2] * lx;
    c[7] = static_cast<float>(c[7] + 0.333333333333 * mixed);
    return true;
}

} // namespace

bool addPointHaar(StreamPoint& point, int32_t threshold) {
    return addHaar(tree.root, point, threshold, 0, runConfig.domainMin,
            runConfig.domainMax - runConfig.domainMin);
}
