#include "slabwave/wavelet/haar_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/column_owner.h"
#include "slabwave/wavelet/grouped_batch.h"
#include "slabwave/wavelet/point_share.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The count that stands for the point's local density: its finest octant's count (the leaf's
// own count with pts_node). Insertion has already counted the point there.
float localCount(OctNode* node, int k) {
    return static_cast<float>(runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[k]);
}

// One depth of one point's accumulation: the node on its path, its column, and what it adds.
struct HaarTerm {
    OctNode* node;
    int32_t depth;
    int32_t x; // the node's column: cell along x and y at its depth
    int32_t y;
    float lx; // the normal's flux through the node's faces, per axis
    float ly;
    float lz;
    float sigma[3]; // the wavelet's sign at the point, per axis
};

void addHaarTerm(const HaarTerm& term) {
    const float lx = term.lx;
    const float ly = term.ly;
    const float lz = term.lz;
    const float* sigma = term.sigma;
    float* c = coeffs(term.node);
    c[1] += lx;
    c[2] += ly;
    c[4] += lz;
    c[3] = static_cast<float>(c[3] + 0.5 * (sigma[0] * ly + sigma[1] * lx));
    c[5] = static_cast<float>(c[5] + 0.5 * (sigma[0] * lz + sigma[2] * lx));
    c[6] = static_cast<float>(c[6] + 0.5 * (sigma[1] * lz + sigma[2] * ly));
    const float mixed =
        sigma[0] * sigma[1] * lz + sigma[0] * sigma[2] * ly + sigma[1] * sigma[2] * lx;
    c[7] = static_cast<float>(c[7] + 0.333333333333 * mixed);
}

// The point's descent: hands the term of every depth above threshold to visit, deepest first.
// False (and no term handed on) when the path was pruned.
template <class Visit>
bool walkHaar(OctNode* node, StreamPoint& point, int32_t threshold, int32_t depth, Vec3f corner,
              Vec3f extent, int32_t x, int32_t y, Visit&& visit) {
    const Vec3f& p = point.position;
    const OctantStep step = octantOf(p, corner, extent);
    const int k = step.index;

    OctNode* child = children(node)[k];
    if (child != nullptr) {
        if (!walkHaar(child, point, threshold, depth + 1, step.corner, step.extent, 2 * x + (k & 1),
                      2 * y + ((k >> 1) & 1), visit)) {
            return false;
        }
    } else {
        // With pruning, a path that ends above the leaf depth lies in a subtree that pruning
        // deleted as unsupported: the point contributes nothing, rather than its whole weight
        // at the shallower node where its path now ends.
        if (runConfig.prune && depth < runConfig.treeDepth) {
            return false;
        }
        const float reciprocal = runConfig.weights == Weights::Count ? 1.0f / localCount(node, k)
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
    HaarTerm term{node, depth, x, y, 0.0f, 0.0f, 0.0f, {}};
    float f[3];
    for (int a = 0; a < 3; ++a) {
        if (t[a] > 0.5f) {
            term.sigma[a] = -1.0f;
            f[a] = 1.0f - t[a];
        } else {
            term.sigma[a] = 1.0f;
            f[a] = t[a];
        }
    }
    term.lx = point.normal.x * f[0];
    term.ly = point.normal.y * f[1];
    term.lz = point.normal.z * f[2];
    visit(term);
    return true;
}

template <class Visit> bool walkHaar(StreamPoint& point, int32_t threshold, Visit&& visit) {
    return walkHaar(tree.root, point, threshold, 0, runConfig.domainMin,
                    runConfig.domainMax - runConfig.domainMin, 0, 0, visit);
}

GroupedBatch<HaarTerm> batch;

// A Haar term has the one target its group owns.
void addHaarGroupTerm(const HaarTerm& term, int /*group*/) {
    addHaarTerm(term);
}

} // namespace

bool addPointHaar(StreamPoint& point, int32_t threshold) {
    return walkHaar(point, threshold, [](const HaarTerm& term) { addHaarTerm(term); });
}

int32_t addPointsHaar(StreamPoint* points, size_t n, int32_t threshold, WorkThreads& threads,
                      const std::function<void()>& alongside) {
    const int groupCount = columnGroupsFor(threads.count());
    // Each term is listed for the group of its column, whose thread adds it.
    return batch.add(
        points, n, groupCount, threads, alongside,
        [&](StreamPoint& point, std::vector<HaarTerm>& terms, GroupedPlaces& places) {
            return walkHaar(point, threshold, [&](const HaarTerm& term) {
                places.add(ColumnOwner{term.depth, groupCount}.ownerOf(term.x, term.y),
                           static_cast<uint32_t>(terms.size()));
                terms.push_back(term);
            });
        },
        addHaarGroupTerm);
}

void finishPointsHaar(WorkThreads& threads) {
    batch.finish(threads, addHaarGroupTerm);
}
