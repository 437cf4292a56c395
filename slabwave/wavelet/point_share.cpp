#include "slabwave/wavelet/point_share.h"

#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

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

// Index along z of the slab-depth cell that holds z.
int64_t slabIndex(float z) {
    const double edge = static_cast<double>(runConfig.domainMax.z - runConfig.domainMin.z);
    const double cells = std::ldexp(1.0, std::max(runConfig.slabDepth, 0));
    return static_cast<int64_t>(
        std::floor((static_cast<double>(z) - runConfig.domainMin.z) / edge * cells));
}

// Point density around p at one cell depth, in points per finest-cell area: the counts of the
// 8 cells of that depth around p, averaged with trilinear weights over the cells of p's slab
// that hold points. Also gives the trilinear average of the counts themselves (empty cells
// included), which says how well the depth is sampled.
struct DepthDensity {
    double density = 0.0;
    double count = 0.0;
};

DepthDensity densityAtDepth(Vec3f p, int32_t depth, int32_t finest, CellCounter& counter) {
    const double edge =
        static_cast<double>(runConfig.domainMax.x - runConfig.domainMin.x) / std::ldexp(1.0, depth);
    const int64_t ownSlab = slabIndex(p.z);
    const double position[3] = {p.x, p.y, p.z};
    const double corner[3] = {runConfig.domainMin.x, runConfig.domainMin.y, runConfig.domainMin.z};
    double base[3];
    double fraction[3];
    for (int a = 0; a < 3; ++a) {
        const double cellCoordinate = (position[a] - corner[a]) / edge - 0.5;
        base[a] = std::floor(cellCoordinate);
        fraction[a] = cellCoordinate - base[a];
    }
    // Counted by coordinates, a cell's slab is its z coordinate shifted down to the slab depth,
    // as slabIndex gives it for the (exact) centre.
    const int32_t slabDepth = std::max(runConfig.slabDepth, 0);
    const bool counted = CellCounter::counts(depth) && depth >= slabDepth;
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
            count = counter.count(cell, depth);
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
    const double finestPerCell = std::ldexp(1.0, 2 * (depth - finest));
    return {countSum / occupiedWeight * finestPerCell, countSum};
}

float densityFactor(const StreamPoint& point) {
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
    CellCounter counter;
    double density = densityAtDepth(point.position, coarsest, finest, counter).density;
    const double full = DensityCellPoints;
    for (int32_t depth = coarsest + 1; depth <= finest; ++depth) {
        const DepthDensity finer = densityAtDepth(point.position, depth, finest, counter);
        const double blend = std::clamp((finer.count - 0.5 * full) / (0.5 * full), 0.0, 1.0);
        density = blend * finer.density + (1.0 - blend) * density;
    }
    return static_cast<float>(1.0 / (density * length));
}

} // namespace

float pointShareFactor(const StreamPoint& point) {
    if (runConfig.weights == Weights::Area) {
        const double perCell = static_cast<double>(normalisation.scale) / runConfig.cellSize;
        return static_cast<float>(perCell * perCell);
    }
    return densityFactor(point);
}

bool pointsNear(Vec3f q, int32_t levels) {
    const int32_t depth = finestCellDepth() - levels;
    if (depth <= 0) {
        return true;
    }
    const double edge =
        static_cast<double>(runConfig.domainMax.x - runConfig.domainMin.x) / std::ldexp(1.0, depth);
    const double position[3] = {q.x, q.y, q.z};
    const double corner[3] = {runConfig.domainMin.x, runConfig.domainMin.y, runConfig.domainMin.z};
    double base[3];
    for (int a = 0; a < 3; ++a) {
        base[a] = std::floor((position[a] - corner[a]) / edge - 0.5);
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
