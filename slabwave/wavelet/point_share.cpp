#include "slabwave/wavelet/point_share.h"

#include "common/work_threads.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// Depth of the cells whose counts the tree holds: the octants of the leaves, or the leaves
// themselves with pts_node.
int32_t finestCellDepth() {
    return runConfig.pts_node ? runConfig.treeDepth : runConfig.treeDepth + 1;
}

// The points counted in the cell of depth cellDepth that holds q; 0 where no node holds it
// or q lies outside the domain. Counts of slab-depth nodes are divided by how often they hold
// each point.
double cellCount(Vec3f q, int32_t cellDepth) {
    const Vec3f lo = runConfig.domainMin;
    const Vec3f hi = runConfig.domainMax;
    if (q.x < lo.x || q.y < lo.y || q.z < lo.z || q.x > hi.x || q.y > hi.y || q.z > hi.z) {
        return 0.0;
    }
    const int32_t countingDepth = runConfig.pts_node ? cellDepth : cellDepth - 1;
    const double multiple =
        countingDepth == runConfig.slabDepth ? static_cast<double>(slabDepthCountMultiple) : 1.0;
    OctNode* node = tree.root;
    Vec3f corner = lo;
    Vec3f extent = hi - lo;
    for (int32_t depth = 0;; ++depth) {
        const OctantStep step = octantOf(q, corner, extent);
        if (depth == countingDepth) {
            return (runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[step.index]) /
                   multiple;
        }
        node = children(node)[step.index];
        if (node == nullptr) {
            return 0.0;
        }
        corner = step.corner;
        extent = step.extent;
    }
}

// The counts of cells given by their integer coordinates at their depth, as cellCount gives
// them for the cells' centres: the domain is a cube whose edge and corner are powers of two
// or small integers and the tree is at most MaxCountingDepth deep, so every node's box and
// every centre are exact in single precision and the descent of a centre takes, at each
// depth, the bits of the cell's coordinates. The nodes along the path to the last cell
// counted are kept, and the next count descends only from the deepest node the two paths
// share: the cells a share reads lie around one point, so their paths mostly agree.
class CellCounter {
  public:
    static constexpr int32_t MaxCountingDepth = 62;

    CellCounter() { path[0] = tree.root; }

    // Whether the cells of cellDepth can be counted here: their counting depth lies in the tree.
    static bool counts(int32_t cellDepth) {
        const int32_t countingDepth = runConfig.pts_node ? cellDepth : cellDepth - 1;
        return countingDepth >= 0 && countingDepth <= MaxCountingDepth;
    }

    // The count of the cell at (x, y, z) of cellDepth; 0 outside the domain or where no node
    // holds it. Only for a cellDepth that counts() accepts.
    double count(const int64_t cell[3], int32_t cellDepth) {
        const int64_t cells = int64_t{1} << cellDepth;
        for (int a = 0; a < 3; ++a) {
            if (cell[a] < 0 || cell[a] >= cells) {
                return 0.0;
            }
        }
        const int32_t countingDepth = runConfig.pts_node ? cellDepth : cellDepth - 1;
        const int32_t toNode = cellDepth - countingDepth;
        const int64_t target[3] = {cell[0] >> toNode, cell[1] >> toNode, cell[2] >> toNode};
        // The deepest depth where the kept path and the target's path are at the same node.
        const int32_t common = std::min(countingDepth, depth);
        uint64_t parted = 0;
        for (int a = 0; a < 3; ++a) {
            parted |= static_cast<uint64_t>((target[a] >> (countingDepth - common)) ^
                                            (at[a] >> (depth - common)));
        }
        int32_t d = common - static_cast<int32_t>(std::bit_width(parted));
        OctNode* node = path[static_cast<size_t>(d)];
        for (; d < countingDepth; ++d) {
            const int32_t shift = countingDepth - d - 1;
            const int k =
                static_cast<int>(((target[0] >> shift) & 1) + 2 * ((target[1] >> shift) & 1) +
                                 4 * ((target[2] >> shift) & 1));
            OctNode* child = children(node)[k];
            if (child == nullptr) {
                keep(target, countingDepth, d);
                return 0.0;
            }
            node = child;
            path[static_cast<size_t>(d + 1)] = node;
        }
        keep(target, countingDepth, countingDepth);
        const double multiple = countingDepth == runConfig.slabDepth
                                    ? static_cast<double>(slabDepthCountMultiple)
                                    : 1.0;
        const int octant = static_cast<int>((cell[0] & 1) + 2 * (cell[1] & 1) + 4 * (cell[2] & 1));
        return (runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[octant]) / multiple;
    }

  private:
    // The path now ends at depth pathDepth on the way to target (at countingDepth).
    void keep(const int64_t target[3], int32_t countingDepth, int32_t pathDepth) {
        for (int a = 0; a < 3; ++a) {
            at[a] = target[a] >> (countingDepth - pathDepth);
        }
        depth = pathDepth;
    }

    std::array<OctNode*, MaxCountingDepth + 1> path{}; // path[0..depth] are non-null
    int32_t depth = 0;
    int64_t at[3] = {0, 0, 0}; // coordinates of path[depth] at depth
};

// The counts of the 2x2x2 blocks of cells that shares read, kept per depth level above the
// finest while one thread computes the shares of a run of nearby points: the points of a cell
// read the same blocks, so each block's cells are counted once for the run. A block is known by
// its lowest cell; its counts are those CellCounter gives, read while the tree does not change.
// Slots are direct-mapped; a slot belongs to the run whose stamp it carries.
class BlockMemo {
  public:
    struct Block {
        uint64_t stamp = 0;
        int64_t base[3] = {0, 0, 0};
        unsigned filled = 0; // bit c: counts[c] holds the count of corner c
        double counts[8] = {};
    };

    // A stamp no run has had.
    static uint64_t newStamp() { return nextStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Starts a new run: every slot kept so far is stale.
    void start() { use(newStamp()); }

    // Goes on with the run of the given stamp, or starts it.
    void use(uint64_t runStamp) {
        if (blocks.empty()) {
            blocks.resize(static_cast<size_t>(DensityLevels + 1) * Slots);
        }
        stamp = runStamp;
    }

    // The block whose lowest cell is base at the given level (0 the coarsest); its counts are
    // cleared when the slot held another block.
    Block& block(int32_t level, const int64_t base[3]) {
        const uint64_t hash = static_cast<uint64_t>(base[0]) * 0x9E3779B97F4A7C15ull ^
                              static_cast<uint64_t>(base[1]) * 0xC2B2AE3D27D4EB4Full ^
                              static_cast<uint64_t>(base[2]) * 0x165667B19E3779F9ull;
        Block& slot = blocks[static_cast<size_t>(level) * Slots + (hash >> (64 - SlotBits))];
        if (slot.stamp != stamp || slot.base[0] != base[0] || slot.base[1] != base[1] ||
            slot.base[2] != base[2]) {
            slot.stamp = stamp;
            slot.base[0] = base[0];
            slot.base[1] = base[1];
            slot.base[2] = base[2];
            slot.filled = 0;
        }
        return slot;
    }

  private:
    // Enough slots per level for the blocks of a thread's stretch of tiles at depth 9 and 10.
    static constexpr int SlotBits = 10;
    static constexpr size_t Slots = size_t{1} << SlotBits;
    inline static std::atomic<uint64_t> nextStamp{0};
    std::vector<Block> blocks;
    uint64_t stamp = 0;
};

// 2 to the power e, as std::ldexp(1.0, e) gives it.
double powerOfTwo(int32_t e) {
    if (e >= 0 && e < 63) {
        return static_cast<double>(uint64_t{1} << e);
    }
    return std::ldexp(1.0, e);
}

// std::floor(x), without a library call where x fits an integer.
double floorOf(double x) {
    if (std::fabs(x) < 0x1p52) {
        const auto whole = static_cast<double>(static_cast<int64_t>(x));
        if (whole == x) {
            return x; // keeps the sign of a zero
        }
        return whole > x ? whole - 1.0 : whole;
    }
    return std::floor(x);
}

// Index along z of the slab-depth cell that holds z.
int64_t slabIndex(float z) {
    const double edge = static_cast<double>(runConfig.domainMax.z - runConfig.domainMin.z);
    const double cells = powerOfTwo(std::max(runConfig.slabDepth, 0));
    return static_cast<int64_t>(
        floorOf((static_cast<double>(z) - runConfig.domainMin.z) / edge * cells));
}

// Point density around p at one cell depth, in points per finest-cell area: the counts of the
// 8 cells of that depth around p, averaged with trilinear weights over the cells of p's slab
// that hold points. Also gives the trilinear average of the counts themselves (empty cells
// included), which says how well the depth is sampled.
struct DepthDensity {
    double density = 0.0;
    double count = 0.0;
};

// ownSlab is slabIndex(p.z); memo, when given, keeps the blocks' counts at the given level.
DepthDensity densityAtDepth(Vec3f p, int32_t depth, int32_t finest, int64_t ownSlab,
                            CellCounter& counter, BlockMemo* memo, int32_t level) {
    const double edge =
        static_cast<double>(runConfig.domainMax.x - runConfig.domainMin.x) / powerOfTwo(depth);
    const double position[3] = {p.x, p.y, p.z};
    const double corner[3] = {runConfig.domainMin.x, runConfig.domainMin.y, runConfig.domainMin.z};
    double base[3];
    double fraction[3];
    for (int a = 0; a < 3; ++a) {
        const double cellCoordinate = (position[a] - corner[a]) / edge - 0.5;
        base[a] = floorOf(cellCoordinate);
        fraction[a] = cellCoordinate - base[a];
    }
    // Counted by coordinates, a cell's slab is its z coordinate shifted down to the slab depth,
    // as slabIndex gives it for the (exact) centre.
    const int32_t slabDepth = std::max(runConfig.slabDepth, 0);
    const bool counted = CellCounter::counts(depth) && depth >= slabDepth;
    BlockMemo::Block* block = nullptr;
    if (counted && memo != nullptr) {
        const int64_t lowest[3] = {static_cast<int64_t>(base[0]), static_cast<int64_t>(base[1]),
                                   static_cast<int64_t>(base[2])};
        block = &memo->block(level, lowest);
    }
    double countSum = 0.0;
    double occupiedWeight = 0.0;
    for (int corner8 = 0; corner8 < 8; ++corner8) {
        double weight = 1.0;
        for (int a = 0; a < 3; ++a) {
            weight *= ((corner8 >> a) & 1) == 1 ? fraction[a] : 1.0 - fraction[a];
        }
        if (weight == 0.0) {
            continue;
        }
        double count = 0.0;
        if (counted) {
            int64_t cell[3];
            for (int a = 0; a < 3; ++a) {
                cell[a] = static_cast<int64_t>(base[a]) + ((corner8 >> a) & 1);
            }
            if ((cell[2] >> (depth - slabDepth)) != ownSlab) {
                continue;
            }
            if (block == nullptr) {
                count = counter.count(cell, depth);
            } else if ((block->filled >> corner8 & 1u) != 0) {
                count = block->counts[corner8];
            } else {
                count = counter.count(cell, depth);
                block->counts[corner8] = count;
                block->filled |= 1u << corner8;
            }
        } else {
            double centre[3];
            for (int a = 0; a < 3; ++a) {
                centre[a] = corner[a] + (base[a] + ((corner8 >> a) & 1) + 0.5) * edge;
            }
            const Vec3f q{static_cast<float>(centre[0]), static_cast<float>(centre[1]),
                          static_cast<float>(centre[2])};
            if (slabIndex(q.z) != ownSlab) {
                continue;
            }
            count = cellCount(q, depth);
        }
        countSum += weight * count;
        if (count > 0.0) {
            occupiedWeight += weight;
        }
    }
    if (countSum == 0.0) {
        // Rounding put every weighted centre outside p's own cell, which counts p.
        countSum = std::max(cellCount(p, depth), 1.0);
        occupiedWeight = 1.0;
    }
    const double finestPerCell = 1.0 / powerOfTwo(2 * (finest - depth));
    return {countSum / occupiedWeight * finestPerCell, countSum};
}

// counter and memo may be kept from point to point while the tree does not change.
float densityFactor(const StreamPoint& point, CellCounter& counter, BlockMemo* memo) {
    const Vec3f& n = point.normal;
    const double length =
        std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                  static_cast<double>(n.z) * n.z);
    if (length == 0.0) {
        return 0.0f;
    }
    const int32_t finest = finestCellDepth();
    // Nodes above the slab depth span several slabs, so their counts are incomplete while a
    // slab is accumulated; the estimate also rises at most DensityLevels above the finest.
    const int32_t slabCells = runConfig.pts_node ? runConfig.slabDepth : runConfig.slabDepth + 1;
    const int32_t coarsest = std::min(finest, std::max(slabCells, finest - DensityLevels));
    // From the coarsest depth down, each finer depth takes over as its cells fill: fully once
    // they hold DensityCellPoints on average, not at all below half of that. Every step is
    // continuous in p, so the share changes smoothly where the sampling changes.
    // A depth that takes over fully leaves nothing of the coarser ones: its step gives
    // 1 * finer + 0 * coarser, and every density is finite and not negative, so the depths are
    // read from the finest up to the first that takes over fully, then blended in that order.
    const int64_t ownSlab = slabIndex(point.position.z);
    const double full = DensityCellPoints;
    DepthDensity finer[DensityLevels + 1];
    double blend[DensityLevels + 1];
    int32_t from = coarsest; // the coarsest depth the share depends on
    for (int32_t depth = finest; depth > coarsest; --depth) {
        const int32_t level = depth - coarsest;
        finer[level] = densityAtDepth(point.position, depth, finest, ownSlab, counter, memo, level);
        blend[level] = std::clamp((finer[level].count - 0.5 * full) / (0.5 * full), 0.0, 1.0);
        if (blend[level] == 1.0) {
            from = depth;
            break;
        }
    }
    double density =
        from == coarsest
            ? densityAtDepth(point.position, coarsest, finest, ownSlab, counter, memo, 0).density
            : finer[from - coarsest].density;
    for (int32_t depth = from + 1; depth <= finest; ++depth) {
        const int32_t level = depth - coarsest;
        density = blend[level] * finer[level].density + (1.0 - blend[level]) * density;
    }
    return static_cast<float>(1.0 / (density * length));
}

// The density factors of a batch computed ahead by prepareShareFactors.
struct PreparedShares {
    const StreamPoint* points = nullptr;
    size_t count = 0;
    std::vector<float> factors; // by point
};
PreparedShares prepared;

// A batch's points by the columns of x and y that hold them.
struct TileOrder {
    const StreamPoint* points = nullptr; // null when it orders no batch
    size_t count = 0;
    std::vector<uint32_t> order;     // the points by tile, in point order within a tile
    std::vector<uint32_t> tileOf;    // by point
    std::vector<uint32_t> tileStart; // per tile, its first place in order
};
// The orders of the batch being prepared and of the one read after it.
TileOrder tileOrders[2];

// Each thread's memo, kept from batch to batch for its storage.
thread_local BlockMemo threadMemo;

// The stamp of the run of fixed counts that a FixedShareCounts opened, or 0.
uint64_t fixedCountsStamp = 0;

// The columns of one depth that order a batch by where its points lie in x and y.
struct TileGrid {
    float lo[2];
    float perUnit; // columns per unit of x and y
    float last;    // the last column's index
};

TileGrid tileGrid(int32_t tileDepth) {
    const float columns = static_cast<float>(powerOfTwo(tileDepth));
    return {{runConfig.domainMin.x, runConfig.domainMin.y},
            columns / (runConfig.domainMax.x - runConfig.domainMin.x),
            columns - 1.0f};
}

// The bits of v moved to the even places.
uint32_t spreadBits(uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// Index of the column that holds p: the bits of its x and y interleaved, so that neighbouring
// columns mostly have near indices.
uint32_t tileIndex(Vec3f p, const TileGrid& grid) {
    const float x = std::max(0.0f, std::min((p.x - grid.lo[0]) * grid.perUnit, grid.last));
    const float y = std::max(0.0f, std::min((p.y - grid.lo[1]) * grid.perUnit, grid.last));
    return spreadBits(static_cast<uint32_t>(x)) | spreadBits(static_cast<uint32_t>(y)) << 1;
}

} // namespace

float pointShareFactor(const StreamPoint& point) {
    if (runConfig.weights == Weights::Area) {
        const double perCell = static_cast<double>(normalisation.scale) / runConfig.cellSize;
        return static_cast<float>(perCell * perCell);
    }
    if (prepared.count > 0) {
        const auto at = reinterpret_cast<uintptr_t>(&point);
        const auto first = reinterpret_cast<uintptr_t>(prepared.points);
        if (at >= first && at < first + prepared.count * sizeof(StreamPoint)) {
            return prepared.factors[(at - first) / sizeof(StreamPoint)];
        }
    }
    CellCounter counter;
    if (fixedCountsStamp != 0) {
        BlockMemo& memo = threadMemo;
        memo.use(fixedCountsStamp);
        return densityFactor(point, counter, &memo);
    }
    return densityFactor(point, counter, nullptr);
}

FixedShareCounts::FixedShareCounts() {
    fixedCountsStamp = BlockMemo::newStamp();
}

FixedShareCounts::~FixedShareCounts() {
    fixedCountsStamp = 0;
    for (TileOrder& ordered : tileOrders) {
        ordered.points = nullptr;
    }
}

void orderShareBatch(const StreamPoint* points, size_t n) {
    if (runConfig.weights != Weights::Density) {
        return;
    }
    TileOrder& ordered = tileOrders[tileOrders[0].points == nullptr ? 0 : 1];
    // The batch lies in a thin layer along z: its points go to the threads by columns a few
    // levels above the finest cells, in runs of whole neighbourhoods, so that the points of a
    // block of cells mostly share one thread's memo.
    constexpr int32_t TileLevels = 4;
    constexpr int32_t MaxTileDepth = 6;
    const int32_t tileDepth = std::clamp(finestCellDepth() - TileLevels, 0, MaxTileDepth);
    const size_t tiles = size_t{1} << (2 * tileDepth);
    ordered.order.resize(n);
    ordered.tileOf.resize(n);
    ordered.tileStart.assign(tiles + 1, 0);
    const TileGrid grid = tileGrid(tileDepth);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t tile = tileIndex(points[i].position, grid);
        ordered.tileOf[i] = tile;
        ++ordered.tileStart[tile + 1];
    }
    for (size_t t = 0; t < tiles; ++t) {
        ordered.tileStart[t + 1] += ordered.tileStart[t];
    }
    for (size_t i = 0; i < n; ++i) {
        ordered.order[ordered.tileStart[ordered.tileOf[i]]++] = static_cast<uint32_t>(i);
    }
    ordered.points = points;
    ordered.count = n;
}

void prepareShareFactors(const StreamPoint* points, size_t n, WorkThreads& threads) {
    clearPreparedShares();
    if (runConfig.weights != Weights::Density || n == 0) {
        for (TileOrder& ordered : tileOrders) {
            ordered.points = nullptr;
        }
        return;
    }
    auto matches = [&](const TileOrder& ordered) {
        return ordered.points == points && ordered.count == n;
    };
    if (!matches(tileOrders[0]) && !matches(tileOrders[1])) {
        tileOrders[0].points = nullptr;
        tileOrders[1].points = nullptr;
        orderShareBatch(points, n);
    }
    TileOrder& ordered = matches(tileOrders[0]) ? tileOrders[0] : tileOrders[1];
    prepared.factors.resize(n);
    const int parts = threads.count() * 2;
    const uint64_t fixedStamp = fixedCountsStamp;
    threads.forEachTask(parts, [&](int64_t part) {
        // Counts held fixed stay good from batch to batch; otherwise each part starts afresh.
        BlockMemo& memo = threadMemo;
        if (fixedStamp != 0) {
            memo.use(fixedStamp);
        } else {
            memo.start();
        }
        CellCounter counter;
        const auto begin =
            static_cast<size_t>(partBegin(static_cast<int64_t>(n), static_cast<int>(part), parts));
        const auto end = static_cast<size_t>(
            partBegin(static_cast<int64_t>(n), static_cast<int>(part) + 1, parts));
        // The points are taken out of their order in the batch: each is fetched a few ahead.
        constexpr size_t Ahead = 8;
        for (size_t k = begin; k < end; ++k) {
            if (k + Ahead < end) {
                __builtin_prefetch(&points[ordered.order[k + Ahead]]);
            }
            const uint32_t i = ordered.order[k];
            prepared.factors[i] = densityFactor(points[i], counter, &memo);
        }
    });
    // The order is used up: its slot takes the batch after next.
    ordered.points = nullptr;
    prepared.points = points;
    prepared.count = n;
}

void clearPreparedShares() {
    prepared.points = nullptr;
    prepared.count = 0;
}

bool pointsNear(Vec3f q, int32_t levels) {
    const int32_t depth = finestCellDepth() - levels;
    if (depth <= 0) {
        return true;
    }
    const double edge =
        static_cast<double>(runConfig.domainMax.x - runConfig.domainMin.x) / powerOfTwo(depth);
    const double position[3] = {q.x, q.y, q.z};
    const double corner[3] = {runConfig.domainMin.x, runConfig.domainMin.y, runConfig.domainMin.z};
    double base[3];
    for (int a = 0; a < 3; ++a) {
        base[a] = floorOf((position[a] - corner[a]) / edge - 0.5);
    }
    const bool representable =
        std::fabs(base[0]) < 0x1p62 && std::fabs(base[1]) < 0x1p62 && std::fabs(base[2]) < 0x1p62;
    if (CellCounter::counts(depth) && representable) {
        // The cells by their coordinates, as the descents of their (exact) centres find them.
        CellCounter counter;
        for (int corner8 = 0; corner8 < 8; ++corner8) {
            int64_t cell[3];
            for (int a = 0; a < 3; ++a) {
                cell[a] = static_cast<int64_t>(base[a]) + ((corner8 >> a) & 1);
            }
            if (counter.count(cell, depth) > 0.0) {
                return true;
            }
        }
        return false;
    }
    for (int corner8 = 0; corner8 < 8; ++corner8) {
        double centre[3];
        for (int a = 0; a < 3; ++a) {
            centre[a] = corner[a] + (base[a] + ((corner8 >> a) & 1) + 0.5) * edge;
        }
        const Vec3f c{static_cast<float>(centre[0]), static_cast<float>(centre[1]),
                      static_cast<float>(centre[2])};
        if (cellCount(c, depth) > 0.0) {
            return true;
        }
    }
    return false;
}
