#include "slabwave/wavelet/haar_coefficients.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"
#include "slabwave/wavelet/point_share.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The count that stands for the point's local density: its finest octant's count (the leaf's
// own count with pts_node). Insertion has already counted the point there.
float localCount(OctNode* node, int k) {
    return static_cast<float>(runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[k]);
}

// One depth of one point's accumulation: the node on its path, its depth, and what it adds.
struct HaarTerm {
    OctNode* node;
    int32_t depth;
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
              Vec3f extent, Visit&& visit) {
    const Vec3f& p = point.position;
    const OctantStep step = octantOf(p, corner, extent);
    const int k = step.index;

    OctNode* child = children(node)[k];
    if (child != nullptr) {
        if (!walkHaar(child, point, threshold, depth + 1, step.corner, step.extent, visit)) {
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
    HaarTerm term{node, depth, 0.0f, 0.0f, 0.0f, {}};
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
                    runConfig.domainMax - runConfig.domainMin, visit);
}

// The column at the given depth that a descent from a root box of [0, 1] on the axis reaches
// for the coordinate c. The descent's centres there are exact binary fractions and a point on
// one goes to the lower half, so it counts the fractions j / 2^depth, 0 < j < 2^depth, that lie
// below c: c * 2^depth rounded up, less one, is that count (the product is exact).
uint32_t unitColumn(float c, int32_t depth) {
    const uint32_t columns = uint32_t{1} << depth;
    const float scaled = c * static_cast<float>(columns);
    if (!(scaled > 1.0f)) {
        return 0;
    }
    if (scaled >= static_cast<float>(columns)) {
        return columns - 1;
    }
    return static_cast<uint32_t>(std::ceil(scaled)) - 1;
}

// A coarse node's term as a row keeps it: the node, the flux per axis, and the wavelet's sign
// per axis as a bit (set for -1), which gives back the same factors of +1 and -1.
struct CoarseTerm {
    OctNode* node;
    float l[3];
    uint32_t negative;
};

CoarseTerm coarseTerm(const HaarTerm& term) {
    const uint32_t negative = (term.sigma[0] < 0.0f ? 1u : 0u) | (term.sigma[1] < 0.0f ? 2u : 0u) |
                              (term.sigma[2] < 0.0f ? 4u : 0u);
    return CoarseTerm{term.node, {term.lx, term.ly, term.lz}, negative};
}

void addCoarseTerm(const CoarseTerm& coarse) {
    HaarTerm term{coarse.node, 0, coarse.l[0], coarse.l[1], coarse.l[2], {}};
    for (int a = 0; a < 3; ++a) {
        term.sigma[a] = (coarse.negative >> a & 1u) != 0 ? -1.0f : 1.0f;
    }
    addHaarTerm(term);
}

// The tiles of a batch: the columns at tileDepth of the points' paths. Every node at or below
// that depth lies in one tile, so the thread that descends a tile's points, in point order,
// adds their terms there at once, into nodes no other thread touches, as one thread would.
// The terms of the coarser nodes, which many tiles reach, wait in one row per depth and are
// added a row per thread, in point order, beside the next batch's descents (which read only
// the tree's shape and counts, never the coefficients). A batch is sorted by tile before its
// descents: beside the descents of the batch before when it is handed on ahead, otherwise in a
// step of its own. The sort copies the points into their sorted places, so that the threads
// descend from runs of points of their own instead of points scattered over the batch, and
// writes the coarse terms there too: a thread's writes never share a cache line with another's
// but at the ends of its runs. The batch's own points are only read.
class HaarTiles {
  public:
    void prepare(const StreamPoint* points, size_t n, WorkThreads& threads,
                 const std::function<void()>& alongside) {
        const Shape shape = shapeFor(threads.count());
        const int slot = preparedSlot == 0 ? 1 : 0;
        SortedBatch& batch = sorted[slot];
        batch.start(points, n, shape);
        threads.forEachTask(
            static_cast<int64_t>(shape.parts),
            [&](int64_t part) { batch.sortPart(static_cast<size_t>(part)); }, alongside);
        preparedSlot = slot;
    }

    int32_t add(const StreamPoint* points, size_t n, const StreamPoint* nextPoints, size_t nextN,
                int32_t threshold, WorkThreads& threads, const std::function<void()>& alongside) {
        const Shape shape = shapeFor(threads.count());
        int current = preparedSlot;
        if (current < 0 || !sorted[current].holds(points, n, shape)) {
            current = preparedSlot == 0 ? 1 : 0;
            SortedBatch& batch = sorted[current];
            batch.start(points, n, shape);
            threads.forEachTask(static_cast<int64_t>(shape.parts),
                                [&](int64_t part) { batch.sortPart(static_cast<size_t>(part)); });
        }
        SortedBatch& batch = sorted[current];
        batch.cutChunks();
        const int aheadSlot = current == 0 ? 1 : 0;
        SortedBatch* ahead = nextN > 0 ? &sorted[aheadSlot] : nullptr;
        if (ahead != nullptr) {
            ahead->start(nextPoints, nextN, shape);
        }

        const int filling = pendingRows == 0 ? 1 : 0;
        CoarseRows& fill = rows[filling];
        fill.lowDepth = threshold + 1;
        fill.count = shape.tileDepth > fill.lowDepth ? shape.tileDepth - fill.lowDepth : 0;
        fill.points = n;
        fill.terms.resize(static_cast<size_t>(fill.count) * n);

        CoarseRows* pending = pendingRows < 0 ? nullptr : &rows[pendingRows];
        const int64_t rowTasks = pending != nullptr ? pending->count : 0;
        const int64_t tileTasks = rowTasks + static_cast<int64_t>(shape.chunks);
        const int64_t tasks =
            tileTasks + (ahead != nullptr ? static_cast<int64_t>(shape.parts) : 0);
        std::atomic<int32_t> contributed{0};
        threads.forEachTask(
            tasks,
            [&](int64_t task) {
                if (task < rowTasks) {
                    pending->addRow(static_cast<int>(task));
                } else if (task < tileTasks) {
                    contributed += batch.descendChunk(
                        batch.chunkOrder[static_cast<size_t>(task - rowTasks)], threshold, fill);
                } else {
                    ahead->sortPart(static_cast<size_t>(task - tileTasks));
                }
            },
            alongside);
        if (fill.count > 0) {
            // The rows are added in point order after this batch's sorted storage is reused.
            fill.rankOf.swap(batch.rankOf);
        }
        sorted[current].clear();
        preparedSlot = ahead != nullptr ? aheadSlot : -1;
        pendingRows = fill.count > 0 ? filling : -1;
        return contributed.load();
    }

    void finish(WorkThreads& threads) {
        if (pendingRows < 0) {
            return;
        }
        CoarseRows& pending = rows[pendingRows];
        threads.forEachTask(pending.count,
                            [&](int64_t row) { pending.addRow(static_cast<int>(row)); });
        pendingRows = -1;
    }

  private:
    // The terms of the depths lowDepth to lowDepth + count - 1 of a batch's points: the row of
    // depth lowDepth + r holds the term of the point at place p of the sorted order at
    // terms[r * points + p], a null node where the point has none (its path was pruned or ends
    // above that depth). The descents write every point's place in every row.
    struct CoarseRows {
        int32_t lowDepth = 0;
        int32_t count = 0;
        size_t points = 0;
        std::vector<CoarseTerm> terms;
        std::vector<uint32_t> rankOf; // per point of the batch, its place in the sorted order

        // The row's terms in point order, each node's as one thread adds them. The places are
        // read out of order, so the terms a little ahead are fetched while one is added.
        void addRow(int row) {
            const CoarseTerm* term = terms.data() + static_cast<size_t>(row) * points;
            constexpr size_t Ahead = 16;
            for (size_t i = 0; i < points; ++i) {
                if (i + Ahead < points) {
                    __builtin_prefetch(term + rankOf[i + Ahead]);
                }
                const CoarseTerm& at = term[rankOf[i]];
                if (at.node != nullptr) {
                    addCoarseTerm(at);
                }
            }
        }
    };

    // How a batch is cut for a number of threads: its tiles, the parts (contiguous runs of
    // points) it is sorted in, and the chunks (contiguous runs of tiles of nearly equal numbers
    // of points) its descents are handed out by.
    struct Shape {
        int32_t tileDepth;
        size_t tiles;
        size_t parts;
        size_t chunks;
    };

    // Tiles small beside a chunk, 64 per thread, so that chunks come out nearly equal even where
    // the points crowd into a few columns; chunks enough that threads which finish early find
    // more to take: 4 per thread.
    static Shape shapeFor(int threadCount) {
        int32_t depth = 1;
        while (depth < MaxTileDepth && (int64_t{1} << (2 * depth)) < 64 * int64_t{threadCount}) {
            ++depth;
        }
        const auto threadsCut = static_cast<size_t>(threadCount);
        return Shape{depth, size_t{1} << (2 * depth), 2 * threadsCut, 4 * threadsCut};
    }

    // One batch's points sorted by tile: each part's points in point order within a tile, in
    // the part's own stretch of the sorted order.
    struct SortedBatch {
        const StreamPoint* points = nullptr; // null when it holds no batch
        size_t n = 0;
        Shape shape{};
        std::vector<uint32_t> tileOf;                   // per point of the batch
        std::vector<uint32_t> rankOf;                   // per point, its place in sortedPoints
        std::vector<StreamPoint> sortedPoints;          // each part's points sorted by tile
        std::vector<std::vector<uint32_t>> partOffsets; // per part, where each tile's points begin
        std::vector<uint32_t> tilePoints;               // per tile, its points in all parts
        std::vector<uint32_t> chunkEnds;                // per chunk, the tile after its last
        std::vector<uint32_t> chunkOrder;               // the chunks, most points first
        std::vector<uint32_t> chunkPoints;              // per chunk, its points

        bool holds(const StreamPoint* batchPoints, size_t count, const Shape& cut) const {
            return points == batchPoints && n == count && shape.tileDepth == cut.tileDepth &&
                   shape.parts == cut.parts;
        }

        // Sizes the storage on the calling thread, before the parts are sorted.
        void start(const StreamPoint* batchPoints, size_t count, const Shape& cut) {
            points = batchPoints;
            n = count;
            shape = cut;
            tileOf.resize(n);
            rankOf.resize(n);
            sortedPoints.resize(n);
            partOffsets.resize(shape.parts);
            tilePoints.assign(shape.tiles, 0);
        }

        // Once every part is sorted: the chunks, each ending at the first tile where the
        // points so far reach its share of the batch, and handed out most points first, so
        // that the last ones taken are short. (Tiles are whole: where the points crowd into a
        // few tiles the chunks come out of unequal sizes, some empty.)
        void cutChunks() {
            chunkEnds.assign(shape.chunks, static_cast<uint32_t>(shape.tiles));
            size_t chunk = 0;
            size_t sum = 0;
            for (size_t tile = 0; tile < shape.tiles && chunk + 1 < shape.chunks; ++tile) {
                sum += tilePoints[tile];
                while (chunk + 1 < shape.chunks && sum * shape.chunks >= n * (chunk + 1)) {
                    chunkEnds[chunk++] = static_cast<uint32_t>(tile + 1);
                }
            }
            chunkPoints.assign(shape.chunks, 0);
            chunk = 0;
            for (size_t tile = 0; tile < shape.tiles; ++tile) {
                while (tile >= chunkEnds[chunk]) {
                    ++chunk;
                }
                chunkPoints[chunk] += tilePoints[tile];
            }
            chunkOrder.resize(shape.chunks);
            for (size_t c = 0; c < shape.chunks; ++c) {
                chunkOrder[c] = static_cast<uint32_t>(c);
            }
            std::stable_sort(chunkOrder.begin(), chunkOrder.end(), [&](uint32_t a, uint32_t b) {
                return chunkPoints[a] > chunkPoints[b];
            });
        }

        void clear() { points = nullptr; }

        // The tile of every point of the part, where its descent goes (worked out at once for a
        // root box of [0, 1] on x and y, else step by step), and the part's points copied to
        // their places sorted by tile.
        void sortPart(size_t part) {
            const size_t begin = n * part / shape.parts;
            const size_t end = n * (part + 1) / shape.parts;
            const int32_t tileDepth = shape.tileDepth;
            const size_t tiles = shape.tiles;
            std::vector<uint32_t>& offsets = partOffsets[part];
            offsets.assign(tiles + 1, 0);
            const Vec3f rootCorner = runConfig.domainMin;
            const Vec3f rootExtent = runConfig.domainMax - runConfig.domainMin;
            const bool unitRoot = rootCorner.x == 0.0f && rootCorner.y == 0.0f &&
                                  rootExtent.x == 1.0f && rootExtent.y == 1.0f;
            for (size_t i = begin; i < end; ++i) {
                const Vec3f& p = points[i].position;
                uint32_t x = 0;
                uint32_t y = 0;
                if (unitRoot) {
                    x = unitColumn(p.x, tileDepth);
                    y = unitColumn(p.y, tileDepth);
                } else {
                    Vec3f corner = rootCorner;
                    Vec3f extent = rootExtent;
                    for (int32_t depth = 0; depth < tileDepth; ++depth) {
                        const OctantStep step = octantOf(p, corner, extent);
                        x = 2 * x + static_cast<uint32_t>(step.index & 1);
                        y = 2 * y + static_cast<uint32_t>((step.index >> 1) & 1);
                        corner = step.corner;
                        extent = step.extent;
                    }
                }
                const uint32_t tile = (x << tileDepth) + y;
                tileOf[i] = tile;
                ++offsets[tile + 1];
            }
            for (size_t tile = 0; tile < tiles; ++tile) {
                if (offsets[tile + 1] != 0) {
                    std::atomic_ref<uint32_t>(tilePoints[tile])
                        .fetch_add(offsets[tile + 1], std::memory_order_relaxed);
                }
                offsets[tile + 1] += offsets[tile];
            }
            for (size_t i = begin; i < end; ++i) {
                const size_t rank = begin + offsets[tileOf[i]]++;
                sortedPoints[rank] = points[i];
                rankOf[i] = static_cast<uint32_t>(rank);
            }
            // The fill moved every offset on by one tile: shift them back.
            for (size_t tile = tiles; tile > 0; --tile) {
                offsets[tile] = offsets[tile - 1];
            }
            offsets[0] = 0;
        }

        // Descends for the points of the chunk's tiles, part by part, each part's points of a
        // tile in point order (a node at or below tileDepth lies in one tile, so it receives its
        // terms in point order); returns how many gave terms.
        int32_t descendChunk(size_t chunk, int32_t threshold, CoarseRows& coarse) {
            int32_t contributedPoints = 0;
            const int32_t tileDepth = shape.tileDepth;
            const uint32_t firstTile = chunk == 0 ? 0 : chunkEnds[chunk - 1];
            const uint32_t endTile = chunkEnds[chunk];
            if (firstTile == endTile) {
                return 0;
            }
            CoarseTerm* const coarseTerms = coarse.terms.data();
            const int32_t lowDepth = coarse.lowDepth;
            const int32_t rowCount = coarse.count;
            for (size_t part = 0; part < shape.parts; ++part) {
                const size_t begin = n * part / shape.parts;
                const std::vector<uint32_t>& offsets = partOffsets[part];
                const size_t endRank = begin + offsets[endTile];
                for (size_t rank = begin + offsets[firstTile]; rank < endRank; ++rank) {
                    // The descent rescales a copy of the point: the points are dropped after.
                    StreamPoint point = sortedPoints[rank];
                    // The rows from filledRows on get no term: the deepest come first.
                    int32_t filledRows = 0;
                    const bool gaveTerms = walkHaar(point, threshold, [&](const HaarTerm& term) {
                        if (term.depth >= tileDepth) {
                            addHaarTerm(term);
                        } else {
                            const int32_t row = term.depth - lowDepth;
                            filledRows = std::max(filledRows, row + 1);
                            coarseTerms[static_cast<size_t>(row) * n + rank] = coarseTerm(term);
                        }
                    });
                    for (int32_t row = filledRows; row < rowCount; ++row) {
                        coarseTerms[static_cast<size_t>(row) * n + rank].node = nullptr;
                    }
                    if (gaveTerms) {
                        ++contributedPoints;
                    }
                }
            }
            return contributedPoints;
        }
    };

    static constexpr int32_t MaxTileDepth = 5;

    SortedBatch sorted[2];
    int preparedSlot = -1; // the batch sorted ahead of its descents, or -1
    CoarseRows rows[2];
    int pendingRows = -1; // the rows still waiting for their additions, or -1
};

HaarTiles tiles;

} // namespace

bool addPointHaar(StreamPoint& point, int32_t threshold) {
    return walkHaar(point, threshold, [](const HaarTerm& term) { addHaarTerm(term); });
}

int32_t addPointsHaar(const StreamPoint* points, size_t n, int32_t threshold, WorkThreads& threads,
                      const std::function<void()>& alongside) {
    return tiles.add(points, n, nullptr, 0, threshold, threads, alongside);
}

void prepareHaarBatch(const StreamPoint* points, size_t n, WorkThreads& threads,
                      const std::function<void()>& alongside) {
    tiles.prepare(points, n, threads, alongside);
}

int32_t addPointsHaar(const StreamPoint* points, size_t n, const StreamPoint* nextPoints,
                      size_t nextN, int32_t threshold, WorkThreads& threads,
                      const std::function<void()>& alongside) {
    return tiles.add(points, n, nextPoints, nextN, threshold, threads, alongside);
}

void finishPointsHaar(WorkThreads& threads) {
    tiles.finish(threads);
}
