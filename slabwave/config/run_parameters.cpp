// Consistency rules between options, the node layout, the derived grid and slab parameters,
// and the check that a run with them can go ahead.
#include "slabwave/config/run_config.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, Int32Min, Int32Max));
}

// Truncation toward zero, saturating where the double lies beyond the int32 range.
int32_t truncateToInt32(double value) {
    if (value >= 2147483648.0) {
        return Int32Max;
    }
    if (value <= -2147483649.0) {
        return Int32Min;
    }
    return static_cast<int32_t>(value);
}

// 2^exponent as an integer shift: 0 (the integer part) for a negative exponent, INT32_MAX
// where the power does not fit 32 bits.
int32_t powerOfTwo(int64_t exponent) {
    if (exponent < 0) {
        return 0;
    }
    if (exponent > 30) {
        return Int32Max;
    }
    return int32_t{1} << exponent;
}

const char* waveletName(Wavelet wavelet) {
    return wavelet == Wavelet::Daub4 ? "daub4" : "haar";
}

// Gives a block of the node its offset and moves the running offset past it.
void placeBlock(int32_t& blockOffset, int32_t& offset, int32_t blockBytes) {
    blockOffset = offset;
    offset += blockBytes;
}

} // namespace

void applyConsistencyRules() {
    // Rule 1 reads eval_pass as the options set it, before rule 3 forces it for daub4.
    if (!runConfig.eval_pass) {
        runConfig.above_below = runConfig.above_below && runConfig.blur;
    }
    if (!runConfig.stream) {
        runConfig.above_below = runConfig.above_below && runConfig.blur;
    }
    if (runConfig.wavelet == Wavelet::Daub4) {
        runConfig.eval_pass = true;
    }
    runConfig.load_plane = runConfig.load_plane && !runConfig.stream && runConfig.to_screen &&
                           (runConfig.eval_pass || runConfig.blur);
}

void computeNodeLayout() {
    const int32_t pointerBytes = static_cast<int32_t>(sizeof(void*));
    nodeLayout = NodeLayout{};
    int32_t offset = 0;
    placeBlock(nodeLayout.children, offset, 8 * pointerBytes);
    placeBlock(nodeLayout.coeffs, offset, 8 * 4);
    if (runConfig.pts_node) {
        placeBlock(nodeLayout.nodePointCount, offset, 4);
    } else {
        placeBlock(nodeLayout.octantCounts, offset, 8 * 4);
    }
    if (runConfig.eval_pass) {
        placeBlock(nodeLayout.functionValues, offset, 8 * 4);
    }
    if (runConfig.blur) {
        placeBlock(nodeLayout.blurValues, offset, 8 * 4);
    }
    if (runConfig.prune) {
        placeBlock(nodeLayout.pruneData, offset, 8);
    }
    if (runConfig.wavelet == Wavelet::Daub4) {
        placeBlock(nodeLayout.neighbours, offset, 6 * pointerBytes);
    }
    if (runConfig.above_below) {
        placeBlock(nodeLayout.sideFlags, offset, 1);
    }
    nodeLayout.nodeSize = offset;
}

void deriveRunParameters() {
    RunConfig& rc = runConfig;
    const int64_t depth = rc.depth;
    const bool isDaub4 = rc.wavelet == Wavelet::Daub4;

    rc.treeDepth = clampToInt32(isDaub4 ? depth + 1 : depth - 1);
    if (rc.stream) {
        const double depthBelowRoot = static_cast<double>(depth) - 1.0;
        rc.slabDepth = truncateToInt32(depthBelowRoot * 0.6 + (isDaub4 ? 2.5 : 0.5));
    } else {
        rc.slabDepth = isDaub4 ? 1 : -1;
    }
    rc.cellsPerAxis = powerOfTwo(isDaub4 ? depth + 2 : depth);
    rc.slabCount = powerOfTwo(std::max(rc.slabDepth, 0));
    rc.cellsPerSlab = rc.cellsPerAxis / rc.slabCount;

    const double domainEdge = isDaub4 ? 4.0 : 1.0;
    rc.cellSize = rc.cellsPerAxis > 0 ? static_cast<float>(domainEdge / rc.cellsPerAxis) : 0.0f;
    // A Daubechies-4 cell value is the mean of the eight scaling coefficients one level finer
    // inside the cell. Such a coefficient weighs the function with its scaling function, whose
    // centre of mass lies (3 - sqrt 3)/2 of a finer cell above the start of its support, one
    // finer cell below the coefficient's own cell; so the mean weighs it around
    // (2 - sqrt 3)/4 of a cell above the cell's lower corner along each axis. The design places
    // the value at the lower corner; centred places it at that centre.
    const double placement = rc.centred ? 0.5 - CentredValueOffset : 0.5;
    rc.gridOffset =
        isDaub4 ? static_cast<float>(static_cast<double>(rc.cellSize) * placement + 1.0) : 0.0f;
    rc.domainMin = isDaub4 ? Vec3f{-1.0f, -1.0f, -1.0f} : Vec3f{0.0f, 0.0f, 0.0f};
    rc.domainMax = isDaub4 ? Vec3f{3.0f, 3.0f, 3.0f} : Vec3f{1.0f, 1.0f, 1.0f};
}

int64_t coarseTreeNodeCount() {
    const int64_t startDepth = runConfig.wavelet == Wavelet::Daub4 ? UnitCubeDepth : 0;
    const int64_t levels = int64_t{runConfig.slabDepth} - startDepth + 1;
    if (levels <= 0) {
        return 0;
    }
    // A complete tree of L levels has 1 + 8 + ... + 8^(L-1) nodes. Twenty levels already
    // hold about 1.6e17 nodes, far past any memory; deeper trees saturate rather than let the
    // sum (or the next level's 8^L) overflow 64 bits.
    if (levels > 20) {
        return Int64Max;
    }
    int64_t count = 0;
    int64_t levelNodes = 1;
    for (int64_t level = 0; level < levels; ++level) {
        count += levelNodes;
        levelNodes *= 8;
    }
    return count;
}

bool checkRunParameters() {
    const RunConfig& rc = runConfig;
    const bool isDaub4 = rc.wavelet == Wavelet::Daub4;
    const char* basis = waveletName(rc.wavelet);

    if (rc.treeDepth < 0 || rc.slabDepth > rc.treeDepth) {
        std::fprintf(stderr, "depth %d is too small for %s: the smallest depth is %d\n", rc.depth,
                     basis, isDaub4 ? 0 : 1);
        return false;
    }
    if (rc.cellsPerAxis > MaxCellsPerAxis) {
        std::fprintf(stderr,
                     "depth %d is too large for %s: the grid may have at most %d cells per "
                     "axis (largest depth %d)\n",
                     rc.depth, basis, MaxCellsPerAxis, isDaub4 ? 12 : 14);
        return false;
    }
    if (rc.stream && rc.fill_in_mem) {
        const int64_t nodeCount = coarseTreeNodeCount();
        const int64_t nodeBytes = std::max<int64_t>(nodeLayout.nodeSize, 1);
        const int64_t treeBytes =
            nodeCount > Int64Max / nodeBytes ? Int64Max : nodeCount * nodeLayout.nodeSize;
        if (treeBytes > MaxCoarseTreeBytes) {
            std::fprintf(stderr,
                         "depth %d with %s needs %" PRId64
                         " bytes for the coarse tree that fill_in_mem completes; the limit is "
                         "%" PRId64 " bytes\n",
                         rc.depth, basis, treeBytes, MaxCoarseTreeBytes);
            return false;
        }
    }
    if (rc.threads < 0 || rc.threads > MaxThreads) {
        std::fprintf(stderr, "threads %d is out of range: give 1 to %d, or 0 for every core\n",
                     rc.threads, MaxThreads);
        return false;
    }
    return true;
}
