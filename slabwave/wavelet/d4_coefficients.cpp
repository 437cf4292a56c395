#include "slabwave/wavelet/d4_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/column_owner.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/grouped_batch.h"
#include "slabwave/wavelet/point_share.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Twice the wavelet's integral, times normal and weight; in a term of the scaling slot,
    // the scaling function's integral, times normal and weight and 1/3.
    float r[3];
};

// The samples of one axis, and in phiInt the scaling function's integral at the same
// arguments (which only terms of the scaling slot take).
AxisSamples sampleAxis(float t, float normal, float w, float (&phiInt)[3]) {
    AxisSamples samples;
    for (int o = -1; o <= 1; ++o) {
        const SampleRow row = sampleAllAt(t - static_cast<float>(o));
        samples.p[o + 1] = row.phi;
        samples.q[o + 1] = row.psi;
        samples.r[o + 1] = row.psiInt2 * normal * w;
        phiInt[o + 1] = row.phiInt;
    }
    return samples;
}

// The samples of a term of the scaling slot: p as above, the scaling function's integral in r.
AxisSamples scalingSamples(const AxisSamples& samples, const float (&phiInt)[3], float normal,
                           float w) {
    AxisSamples scaling = samples;
    for (int o = 0; o < 3; ++o) {
        scaling.r[o] = static_cast<float>(phiInt[o] * normal * w * Third);
    }
    return scaling;
}

// One depth of one point's accumulation, or at depth 2 one of its two parts: the node on its
// path, its column, and the samples of its 27 targets, taken once however many threads add
// them. A term adds into the wavelet slots 1 to 7, or with scaling set into the scaling slot 0
// only (which only depth 2 has), so that the record fits two cache lines.
struct alignas(64) D4Term {
    OctNode* node;
    int32_t x; // the node's column: cell along x and y at its depth
    int32_t y;
    int16_t depth;
    bool scaling;
    AxisSamples sx;
    AxisSamples sy;
    AxisSamples sz;
};
static_assert(sizeof(D4Term) == 128, "a term is two cache lines");

// Hands visit the terms of the point at node: local, its position in the node, per axis in
// [0, 1]; w, its weight times 4^depth. At depth 2 the wavelet slots' term comes first, then the
// scaling slot's: the slots' sums are apart, so either order adds the same.
template <class Visit>
void visitD4Terms(OctNode* node, int32_t depth, int32_t x, int32_t y, Vec3f local, Vec3f normal,
                  float w, Visit&& visit) {
    float phiInt[3][3];
    const D4Term term{node,
                      x,
                      y,
                      static_cast<int16_t>(depth),
                      false,
                      sampleAxis(local.x, normal.x, w, phiInt[0]),
                      sampleAxis(local.y, normal.y, w, phiInt[1]),
                      sampleAxis(local.z, normal.z, w, phiInt[2])};
    visit(term);
    if (depth == 2) {
        visit(D4Term{node, x, y, term.depth, true, scalingSamples(term.sx, phiInt[0], normal.x, w),
                     scalingSamples(term.sy, phiInt[1], normal.y, w),
                     scalingSamples(term.sz, phiInt[2], normal.z, w)});
    }
}

// Adds the term into the 27 targets neighbourAt(node, i - 1, j - 1, l - 1) whose column offset
// (i, j) isOwned accepts, reached by sharing the link steps: the x step once per i, the y step
// once per (i, j), then the z step. A null link skips every target behind it, exactly as the
// step-by-step lookup would.
//
// Each target's slot c gets c + rx py pz and the like, the products taken left to right. The
// parts of a slot's increment that do not depend on all three offsets (rx py, or half the
// y-z mix of slot 6 before its factor px) are taken once per term, x offset or column rather
// than once per target: each increment is still the same operations on the same values, in
// the same precision, so every sum ends the same to the bit.
template <class IsOwned> void addD4Term(const D4Term& term, IsOwned&& isOwned) {
    const AxisSamples& sx = term.sx;
    const AxisSamples& sy = term.sy;
    const AxisSamples& sz = term.sz;
    // Per (j, l): half the y-z wavelet mix, taken in double as slot 6 takes it.
    double halfYZ[3][3];
    if (!term.scaling) {
        for (int j = 0; j < 3; ++j) {
            for (int l = 0; l < 3; ++l) {
                halfYZ[j][l] = 0.5 * (sy.r[j] * sz.q[l] + sy.q[j] * sz.r[l]);
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        // An x offset none of whose columns is owned adds nothing: its link and factors are
        // not taken (a group mostly owns whole x columns).
        if (!isOwned(i, 0) && !isOwned(i, 1) && !isOwned(i, 2)) {
            continue;
        }
        OctNode* alongX = neighbourAt(term.node, i - 1, 0, 0);
        if (alongX == nullptr) {
            continue;
        }
        const float px = sx.p[i], rx = sx.r[i], qx = sx.q[i];
        // Per l: half the x-z wavelet mix, as slot 5 takes it.
        double halfXZ[3];
        for (int l = 0; l < 3; ++l) {
            halfXZ[l] = 0.5 * (rx * sz.q[l] + qx * sz.r[l]);
        }
        const double pxWide = px;
        for (int j = 0; j < 3; ++j) {
            if (!isOwned(i, j)) {
                continue;
            }
            OctNode* alongXY = neighbourAt(alongX, 0, j - 1, 0);
            if (alongXY == nullptr) {
                continue;
            }
            const float py = sy.p[j], ry = sy.r[j], qy = sy.q[j];
            const float rxPy = rx * py;
            const float pxRy = px * ry;
            const float pxPy = px * py;
            if (term.scaling) {
                for (int l = 0; l < 3; ++l) {
                    OctNode* target = neighbourAt(alongXY, 0, 0, l - 1);
                    if (target == nullptr) {
                        continue;
                    }
                    float* c = coeffs(target);
                    const float ssum = rxPy * sz.p[l] + pxRy * sz.p[l] + pxPy * sz.r[l];
                    c[0] = static_cast<float>(c[0] + Third * ssum);
                }
                continue;
            }
            const double halfXY = 0.5 * (rx * qy + qx * ry);
            const double pyWide = py;
            const float rxQy = rx * qy;
            const float qxRy = qx * ry;
            const float qxQy = qx * qy;
            for (int l = 0; l < 3; ++l) {
                OctNode* target = neighbourAt(alongXY, 0, 0, l - 1);
                if (target == nullptr) {
                    continue;
                }
                float* c = coeffs(target);
                const float pz = sz.p[l], rz = sz.r[l], qz = sz.q[l];
                c[1] += rxPy * pz;
                c[2] += pxRy * pz;
                c[4] += pxPy * rz;
                c[3] = static_cast<float>(c[3] + halfXY * pz);
                c[5] = static_cast<float>(c[5] + halfXZ[l] * pyWide);
                c[6] = static_cast<float>(c[6] + halfYZ[j][l] * pxWide);
                c[7] = static_cast<float>(c[7] + Third * (rxQy * qz + qxRy * qz + qxQy * rz));
            }
        }
    }
}

// The most nodes a path holds: the root to depth 31, deeper than any tree whose columns fit the
// 32-bit cells of a term.
constexpr int32_t PathDepths = 32;

// Whether a node on a point's path holds points, looked up every time.
struct CountedEveryTime {
    bool holdsPoints(OctNode* node, int32_t) { return pointsInNode(node) != 0; }
};

// Whether a node on a point's path holds points, for the descents of a run of points: the
// counts only grow while a batch's points are added, so a node once found holding points is not
// looked up again while the next points pass it (the paths of a run mostly share their shallow
// nodes, whose counts the threads that insert the next points raise meanwhile).
struct FilledAlongRun {
    OctNode* filled[PathDepths] = {}; // per depth, the node last found holding points

    bool holdsPoints(OctNode* node, int32_t depth) {
        if (filled[depth] == node) {
            return true;
        }
        if (pointsInNode(node) == 0) {
            return false;
        }
        filled[depth] = node;
        return true;
    }
};

// A point's path from the root, as its descent finds it: steps[0] to steps[length - 1], each
// holding points, with the child index the point takes from each; the path ends where that
// child is missing or holds no point. Found one node at a time, so that the descents of a few
// points can go down side by side, each one's next node on its way from memory meanwhile.
struct PointPath {
    struct Step {
        OctNode* node;
        Vec3f corner; // the node's lower corner and edge
        Vec3f extent;
        int32_t x; // the node's column: cell along x and y at its depth
        int32_t y;
        int k; // the child index the point takes
    };
    StreamPoint* point = nullptr;
    int32_t length = 0;
    bool found = false;
    Step steps[PathDepths];

    void start(StreamPoint& p) {
        point = &p;
        length = 0;
        found = false;
        Step& root = steps[0];
        root.node = tree.root;
        root.corner = runConfig.domainMin;
        root.extent = runConfig.domainMax - runConfig.domainMin;
        root.x = 0;
        root.y = 0;
    }

    // Takes the node the path has reached: ends the path before it when it holds no point, or
    // after it when the point's child is missing; otherwise moves on to that child.
    template <class Filled> void next(Filled& filled) {
        Step& step = steps[length];
        if (!filled.holdsPoints(step.node, length)) {
            found = true;
            return;
        }
        const OctantStep octant = octantOf(point->position, step.corner, step.extent);
        step.k = octant.index;
        OctNode* child = children(step.node)[octant.index];
        ++length;
        if (child == nullptr || length == PathDepths) {
            found = true;
            return;
        }
        // Field by field: a step assembled whole and copied would be read back wider than it
        // was written.
        Step& reached = steps[length];
        reached.node = child;
        reached.corner = octant.corner;
        reached.extent = octant.extent;
        reached.x = 2 * step.x + (octant.index & 1);
        reached.y = 2 * step.y + ((octant.index >> 1) & 1);
    }

    OctNode* reached() const { return steps[length].node; }
};

// Asks for the lines of a node that a descent reads: the children, and the counts that follow
// the coefficients (the three blocks every node starts with take 128 bytes).
void prefetchNode(const OctNode* node) {
    const char* bytes = reinterpret_cast<const char*>(node);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 127);
}

// The point's terms along its path: hands the terms of every depth in (threshold, maxDepth] to
// visit, deepest first, once the weight is known. False (and no term handed on) when the path
// was pruned.
template <class Visit>
bool termsAlongPath(const PointPath& path, int32_t threshold, int32_t maxDepth, Visit&& visit) {
    StreamPoint& point = *path.point;
    const Vec3f& p = point.position;
    for (int32_t depth = path.length - 1; depth >= 0; --depth) {
        const PointPath::Step& step = path.steps[depth];
        OctNode* node = step.node;
        const float scaleOfDepth = powerOfFour(depth);
        if (point.weight == 0.0f) {
            if (pathWasPruned(depth)) {
                return false;
            }
            if (runConfig.weights == Weights::Count) {
                const float localCount = static_cast<float>(
                    runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[step.k]);
                point.weight =
                    static_cast<float>(0.25 / static_cast<double>(scaleOfDepth * localCount));
            } else {
                point.weight = static_cast<float>(0.25 * pointShareFactor(point) /
                                                  static_cast<double>(scaleOfDepth));
            }
        }
        if (depth <= threshold || depth > maxDepth) {
            continue;
        }
        const float w = scaleOfDepth * point.weight;
        const Vec3f local{(p.x - step.corner.x) / step.extent.x,
                          (p.y - step.corner.y) / step.extent.y,
                          (p.z - step.corner.z) / step.extent.z};
        visitD4Terms(node, depth, step.x, step.y, local, point.normal, w, visit);
    }
    return true;
}

// The point's descent, its path found and its terms handed to visit.
template <class Filled, class Visit>
bool walkD4(StreamPoint& point, int32_t threshold, int32_t maxDepth, Filled& filled,
            Visit&& visit) {
    PointPath path;
    path.start(point);
    while (!path.found) {
        path.next(filled);
    }
    return termsAlongPath(path, threshold, maxDepth, visit);
}

// The descents of points[0] to points[count - 1], their terms handed to visit in point order: the
// paths of a few points at a time are found side by side. Returns how many points gave terms.
template <class Visit>
int32_t walkRunD4(StreamPoint* points, size_t count, int32_t threshold, int32_t maxDepth,
                  Visit&& visit) {
    constexpr size_t SideBySide = 8;
    FilledAlongRun filled;
    PointPath paths[SideBySide];
    int32_t contributed = 0;
    for (size_t begin = 0; begin < count; begin += SideBySide) {
        const size_t m = std::min(SideBySide, count - begin);
        for (size_t j = 0; j < m; ++j) {
            paths[j].start(points[begin + j]);
        }
        for (bool going = true; going;) {
            going = false;
            for (size_t j = 0; j < m; ++j) {
                PointPath& path = paths[j];
                if (!path.found) {
                    path.next(filled);
                    if (!path.found) {
                        prefetchNode(path.reached());
                        going = true;
                    }
                }
            }
        }
        for (size_t j = 0; j < m; ++j) {
            if (termsAlongPath(paths[j], threshold, maxDepth, visit)) {
                ++contributed;
            }
        }
    }
    return contributed;
}

// Depths up to this one have their columns shared out by the batch's points; deeper ones by the
// even split of ColumnOwner.
constexpr int32_t DeepestSplitDepth = 16;
// Points of a batch whose columns are counted to share it out: spread evenly over the batch.
constexpr size_t SplitSamples = 1024;
// Pieces of work per group: enough that the largest-first assignment evens out the groups, few
// enough that a deep term's three target x columns seldom reach two groups.
constexpr uint64_t PiecesPerGroup = 2;

// Column groups of one batch. A slab's points lie in a thin layer: at the shallow depths they
// fill a few columns, at the deep ones a ring of them, so an even split of the whole grid gives
// most of the work to a few groups. Here each depth's x columns (whole, so that a term reaches at
// most three groups) are cut into contiguous pieces of about equal load, as the batch's points
// put it on them, and the pieces are dealt out largest first, each to the group with the least
// load so far. A column's group only decides which thread adds into its nodes: each node has one
// group for the whole batch and gets its terms in point order.
struct BatchColumns {
    int groupCount = 1;
    int32_t firstDepth = 0; // depths [firstDepth, lastDepth] are shared out by the points
    int32_t lastDepth = -1;
    // Per depth from firstDepth, the groups of x columns firstX[depth] on; x columns outside
    // that range take the group of the nearest one inside.
    std::vector<int64_t> firstX;
    std::vector<std::vector<uint16_t>> groupOfX;
    // The load that the sampled points put on each group.
    std::vector<uint64_t> groupLoad;

    // The groups of the 3 x 3 columns around column (x, y) of a depth: owners[i][j] for column
    // (x + i - 1, y + j - 1). Where the depth's x columns are shared out, one look-up per x.
    void ownersAround(int32_t depth, int64_t x, int64_t y, int (&owners)[3][3]) const {
        if (depth < firstDepth || depth > lastDepth) {
            const ColumnOwner owner{depth, groupCount};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    owners[i][j] = owner.ownerOf(x + i - 1, y + j - 1);
                }
            }
            return;
        }
        const auto d = static_cast<size_t>(depth - firstDepth);
        const std::vector<uint16_t>& groups = groupOfX[d];
        const int64_t last = static_cast<int64_t>(groups.size()) - 1;
        for (int i = 0; i < 3; ++i) {
            const int64_t k = x + i - 1 - firstX[d];
            const int group = groups[static_cast<size_t>(k < 0 ? 0 : (k > last ? last : k))];
            owners[i][0] = owners[i][1] = owners[i][2] = group;
        }
    }

    // The distinct groups of the 3 x 3 columns around column (x, y), each listed once, in the
    // order of their first column (x offset outermost); returns how many. Where the depth's x
    // columns are shared out a group owns whole x columns, so the three x offsets decide.
    int groupsAround(int32_t depth, int64_t x, int64_t y, int (&listed)[9]) const {
        int owners[3][3];
        ownersAround(depth, x, y, owners);
        if (depth >= firstDepth && depth <= lastDepth) {
            const int a = owners[0][0], b = owners[1][0], c = owners[2][0];
            listed[0] = a;
            int count = 1;
            if (b != a) {
                listed[count++] = b;
            }
            if (c != a && c != b) {
                listed[count++] = c;
            }
            return count;
        }
        int count = 0;
        for (const auto& row : owners) {
            for (const int group : row) {
                if (std::find(listed, listed + count, group) == listed + count) {
                    listed[count++] = group;
                }
            }
        }
        return count;
    }
};

// The x cell of position p at a depth: [lo, hi) cut into 2^depth cells, clamped to them.
int64_t cellAt(float p, float lo, float hi, int32_t depth) {
    const double cells = std::ldexp(1.0, depth);
    const double t = (static_cast<double>(p) - lo) / (static_cast<double>(hi) - lo) * cells;
    const int64_t last = (int64_t{1} << depth) - 1;
    if (!(t > 0.0)) {
        return 0;
    }
    return t >= static_cast<double>(last) ? last : static_cast<int64_t>(t);
}

// A run of x columns [begin, end) of one depth and the load the sampled points put on it.
struct ColumnPiece {
    int32_t depth;
    int64_t begin;
    int64_t end;
    uint64_t load;
};

// What splitColumns works in, kept from batch to batch.
struct SplitScratch {
    std::vector<int64_t> cells;               // the samples' x cells at the deepest depth
    std::vector<std::vector<uint64_t>> loads; // per depth, the load on each x column
    std::vector<ColumnPiece> pieces;
};

// Shares out the x columns of depths (threshold, maxDepth] over groupCount groups by the loads
// that a sample of points[0, n) puts on them. A depth's cell of a point is its cell at the
// deepest depth shifted down: the same cell as taken at that depth, since halving a cell's
// position in double is exact. At depth 2 a point gives two terms, the scaling slot's too, so
// its samples weigh twice there.
void splitColumns(BatchColumns& split, SplitScratch& scratch, const StreamPoint* points, size_t n,
                  int32_t threshold, int32_t maxDepth, int groupCount) {
    split.groupCount = groupCount;
    split.firstDepth = threshold + 1;
    split.lastDepth = std::min({maxDepth, runConfig.treeDepth, DeepestSplitDepth});
    split.groupLoad.assign(static_cast<size_t>(groupCount), 0);
    if (groupCount < 2 || n == 0 || split.lastDepth < split.firstDepth) {
        split.lastDepth = split.firstDepth - 1;
        return;
    }
    const auto depths = static_cast<size_t>(split.lastDepth - split.firstDepth + 1);
    split.firstX.assign(depths, 0);
    split.groupOfX.resize(depths);
    const size_t samples = std::min(n, SplitSamples);
    std::vector<int64_t>& cells = scratch.cells;
    cells.resize(samples);
    int64_t deepestMin = INT64_MAX;
    int64_t deepestMax = INT64_MIN;
    for (size_t s = 0; s < samples; ++s) {
        cells[s] = cellAt(points[s * n / samples].position.x, runConfig.domainMin.x,
                          runConfig.domainMax.x, split.lastDepth);
        deepestMin = std::min(deepestMin, cells[s]);
        deepestMax = std::max(deepestMax, cells[s]);
    }
    // Per depth, the load on each x column from firstX = the least sampled column - 1 on:
    // every term puts as many targets in each of its three x columns.
    scratch.loads.resize(depths);
    uint64_t total = 0;
    for (size_t d = 0; d < depths; ++d) {
        const int32_t depth = split.firstDepth + static_cast<int32_t>(d);
        const int shift = split.lastDepth - depth;
        const uint64_t weight = depth == 2 ? 2 : 1;
        const int64_t minX = deepestMin >> shift;
        split.firstX[d] = minX - 1;
        std::vector<uint64_t>& load = scratch.loads[d];
        load.assign(static_cast<size_t>((deepestMax >> shift) - minX + 3), 0);
        for (const int64_t cell : cells) {
            const auto i = static_cast<size_t>((cell >> shift) - minX);
            load[i] += weight;
            load[i + 1] += weight;
            load[i + 2] += weight;
        }
        total += 3 * weight * samples;
    }
    const uint64_t pieceLoad =
        std::max<uint64_t>(1, total / (PiecesPerGroup * static_cast<uint64_t>(groupCount)));
    std::vector<ColumnPiece>& pieces = scratch.pieces;
    pieces.clear();
    for (size_t d = 0; d < depths; ++d) {
        const std::vector<uint64_t>& load = scratch.loads[d];
        const int32_t depth = split.firstDepth + static_cast<int32_t>(d);
        ColumnPiece piece{depth, 0, 0, 0};
        for (size_t i = 0; i < load.size(); ++i) {
            if (piece.end > piece.begin && piece.load + load[i] > pieceLoad) {
                pieces.push_back(piece);
                piece = ColumnPiece{depth, static_cast<int64_t>(i), static_cast<int64_t>(i), 0};
            }
            piece.end = static_cast<int64_t>(i) + 1;
            piece.load += load[i];
        }
        pieces.push_back(piece);
        split.groupOfX[d].assign(load.size(), 0);
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const ColumnPiece& a, const ColumnPiece& b) { return a.load > b.load; });
    std::vector<uint64_t>& groupLoad = split.groupLoad;
    for (const ColumnPiece& piece : pieces) {
        const auto least = static_cast<size_t>(
            std::min_element(groupLoad.begin(), groupLoad.end()) - groupLoad.begin());
        groupLoad[least] += piece.load;
        std::vector<uint16_t>& groups =
            split.groupOfX[static_cast<size_t>(piece.depth - split.firstDepth)];
        for (int64_t i = piece.begin; i < piece.end; ++i) {
            groups[static_cast<size_t>(i)] = static_cast<uint16_t>(least);
        }
    }
}

// The groups of a batch in the order their additions are handed out: the most loaded first,
// so that the longest chains start first.
std::vector<int> groupsByLoad(const BatchColumns& columns) {
    std::vector<int> order(static_cast<size_t>(columns.groupCount));
    for (size_t g = 0; g < order.size(); ++g) {
        order[g] = static_cast<int>(g);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return columns.groupLoad[static_cast<size_t>(a)] >
               columns.groupLoad[static_cast<size_t>(b)];
    });
    return order;
}

// Copies a term to its place in the batch, where it can, with streaming stores: they write the
// term's two lines whole without fetching them first from the caches of the threads that read
// the terms two batches ago. endStreamedTerms must follow before other threads read them.
void streamTerm(D4Term* to, const D4Term& from) {
#if defined(__SSE2__)
    auto* target = reinterpret_cast<__m128i*>(to);
    const auto* source = reinterpret_cast<const __m128i*>(&from);
    for (size_t i = 0; i < sizeof(D4Term) / sizeof(__m128i); ++i) {
        _mm_stream_si128(target + i, _mm_load_si128(source + i));
    }
#else
    *to = from;
#endif
}

// Orders the streaming stores before whatever the thread writes next, as the signal that its
// terms are ready.
void endStreamedTerms() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

GroupedBatch<D4Term> batch;
SplitScratch splitScratch;
// The column groups of each of the batch's two term sets.
BatchColumns setColumns[2];

// Adds into the targets of a term in the columns that a group owns.
struct AddD4GroupTerm {
    const BatchColumns* columns;

    void operator()(const D4Term& term, int group) const {
        int owners[3][3];
        columns->ownersAround(term.depth, term.x, term.y, owners);
        addD4Term(term, [&](int i, int j) { return owners[i][j] == group; });
    }
};

} // namespace

bool addPointD4(StreamPoint& point, int32_t threshold, int32_t maxDepth) {
    CountedEveryTime counted;
    return walkD4(point, threshold, maxDepth, counted,
                  [](const D4Term& term) { addD4Term(term, [](int, int) { return true; }); });
}

int32_t addPointsD4(StreamPoint* points, size_t n, int32_t threshold, int32_t maxDepth,
                    WorkThreads& threads, const std::function<void()>& alongside) {
    const int groupCount = columnGroupsFor(threads.count());
    // The batch fills the term set that is not pending; the pending one is added meanwhile.
    const int pending = batch.pendingSet;
    BatchColumns& columns = setColumns[pending == 0 ? 1 : 0];
    splitColumns(columns, splitScratch, points, n, threshold, maxDepth, groupCount);
    const AddD4GroupTerm addPending{pending < 0 ? &columns : &setColumns[pending]};
    // Each term is listed for every group of its 3 x 3 target columns; each group's thread adds
    // into the targets in its own columns.
    std::vector<int> order = groupsByLoad(columns);
    return batch.add(
        points, n, groupCount, std::move(order), threads, alongside,
        [&](StreamPoint* run, size_t count, GroupedBatch<D4Term>::Terms& terms,
            GroupedPlaces& places) {
            const auto collect = [&](const D4Term& term) {
                // The groups of the 3 x 3 target columns, each distinct one listed once.
                int listed[9];
                const int listedCount = columns.groupsAround(term.depth, term.x, term.y, listed);
                const auto place = static_cast<uint32_t>(terms.size());
                for (int g = 0; g < listedCount; ++g) {
                    places.add(listed[g], place);
                }
                terms.emplace_back();
                streamTerm(&terms.back(), term);
            };
            const int32_t contributed = walkRunD4(run, count, threshold, maxDepth, collect);
            endStreamedTerms();
            return contributed;
        },
        addPending);
}

void finishPointsD4(WorkThreads& threads) {
    if (batch.pendingSet >= 0) {
        batch.finish(threads, AddD4GroupTerm{&setColumns[batch.pendingSet]});
    }
}
