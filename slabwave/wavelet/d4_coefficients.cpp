#include "slabwave/wavelet/d4_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/column_owner.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/grouped_batch.h"
#include "slabwave/wavelet/point_share.h"

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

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

// One depth of one point's accumulation: the node on its path, its column, and what the
// samples of its 27 targets are taken from.
struct D4Term {
    OctNode* node;
    int32_t depth;
    int32_t x; // the node's column: cell along x and y at its depth
    int32_t y;
    bool withScaling;
    Vec3f local;  // the point's position in the node, per axis in [0, 1]
    Vec3f normal; // the point's normal
    float w;      // the point's weight times 4^depth
};

// Adds the term into the 27 targets neighbourAt(node, i - 1, j - 1, l - 1) whose column offset
// (i, j) isOwned accepts, reached by sharing the link steps: the x step once per i, the y step
// once per (i, j), then the z step. A null link skips every target behind it, exactly as the
// step-by-step lookup would.
template <class IsOwned> void addD4Term(const D4Term& term, IsOwned&& isOwned) {
    const bool withScaling = term.withScaling;
    const AxisSamples sx = sampleAxis(term.local.x, term.normal.x, term.w, withScaling);
    const AxisSamples sy = sampleAxis(term.local.y, term.normal.y, term.w, withScaling);
    const AxisSamples sz = sampleAxis(term.local.z, term.normal.z, term.w, withScaling);
    for (int i = 0; i < 3; ++i) {
        OctNode* alongX = neighbourAt(term.node, i - 1, 0, 0);
        if (alongX == nullptr) {
            continue;
        }
        for (int j = 0; j < 3; ++j) {
            if (!isOwned(i, j)) {
                continue;
            }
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
}

// The point's descent: hands the term of every depth in (threshold, maxDepth] to visit, deepest
// first, once the weight is known. False (and no term handed on) when the path was pruned.
template <class Visit>
bool walkD4(OctNode* node, StreamPoint& point, int32_t threshold, int32_t maxDepth, int32_t depth,
            Vec3f corner, Vec3f extent, int32_t x, int32_t y, Visit&& visit) {
    if (pointsInNode(node) == 0) {
        return true;
    }
    const Vec3f& p = point.position;
    const OctantStep step = octantOf(p, corner, extent);
    const int k = step.index;
    OctNode* child = children(node)[k];
    if (child != nullptr) {
        if (!walkD4(child, point, threshold, maxDepth, depth + 1, step.corner, step.extent,
                    2 * x + (k & 1), 2 * y + ((k >> 1) & 1), visit)) {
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
    const Vec3f local{(p.x - corner.x) / extent.x, (p.y - corner.y) / extent.y,
                      (p.z - corner.z) / extent.z};
    visit(D4Term{node, depth, x, y, withScaling, local, point.normal, w});
    return true;
}

template <class Visit>
bool walkD4(StreamPoint& point, int32_t threshold, int32_t maxDepth, Visit&& visit) {
    return walkD4(tree.root, point, threshold, maxDepth, 0, runConfig.domainMin,
                  runConfig.domainMax - runConfig.domainMin, 0, 0, visit);
}

GroupedBatch<D4Term> batch;

// Adds into the targets of a term in the columns that a group of groupCount owns.
struct AddD4GroupTerm {
    int groupCount;

    void operator()(const D4Term& term, int group) const {
        const ColumnOwner columns{term.depth, groupCount};
        addD4Term(term, [&](int i, int j) {
            return columns.ownerOf(term.x + i - 1, term.y + j - 1) == group;
        });
    }
};

} // namespace

bool addPointD4(StreamPoint& point, int32_t threshold, int32_t maxDepth) {
    return walkD4(point, threshold, maxDepth,
                  [](const D4Term& term) { addD4Term(term, [](int, int) { return true; }); });
}

int32_t addPointsD4(StreamPoint* points, size_t n, int32_t threshold, int32_t maxDepth,
                    WorkThreads& threads, const std::function<void()>& alongside) {
    const int groupCount = columnGroupsFor(threads.count());
    // Each term is listed for every group of its 3 x 3 target columns; each group's thread adds
    // into the targets in its own columns.
    return batch.add(
        points, n, groupCount, threads, alongside,
        [&](StreamPoint& point, std::vector<D4Term>& terms, GroupedPlaces& places) {
            return walkD4(point, threshold, maxDepth, [&](const D4Term& term) {
                // The owners of the 3 x 3 target columns, taken in column order, never
                // decrease: each distinct one is listed once.
                const ColumnOwner columns{term.depth, groupCount};
                int listed = -1;
                for (int dx = -1; dx <= 1; ++dx) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        const int group = columns.ownerOf(term.x + dx, term.y + dy);
                        if (group != listed) {
                            places.add(group, static_cast<uint32_t>(terms.size()));
                            listed = group;
                        }
                    }
                }
                terms.push_back(term);
            });
        },
        AddD4GroupTerm{groupCount});
}

void finishPointsD4(WorkThreads& threads) {
    batch.finish(threads, AddD4GroupTerm{columnGroupsFor(threads.count())});
}
