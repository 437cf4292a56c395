/*
 * Checks how the options of a run become its settled configuration: the consistency rules, the
 * byte layout of a tree node, the derived grid sizes, and the final verdict with its message on
 * standard error. The functions under test take no arguments here and work on the shared globals
 * runConfig and nodeLayout, so a case resets the configuration, sets its options, runs the steps
 * and reads the globals back. Tests of the whole sequence go through settleRun(), while those of
 * the rules, the layout and the coarse node count call a single function to feed it a state of
 * their own.
 */
#include "slabwave/config/run_config.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

// Expected offsets are written in terms of P, so the tables hold for 4-byte and 8-byte pointers
// alike.
constexpr int32_t P = static_cast<int32_t>(sizeof(void*)); // bytes of one node pointer
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();

// The steps the driver takes before the first pass, in its order (the root node aside).
void settleRun() {
    // The rules must come first: they may clear above_below or force eval_pass, and both decide
    // which blocks computeNodeLayout() places in a node.
    applyConsistencyRules();
    computeNodeLayout();
    deriveRunParameters();
}

// checkRunParameters() and what it printed on standard error.
struct Checked {
    bool isAccepted;
    std::string standardError;
};

// The capture has to start before the call and be collected once after it, as GoogleTest allows
// only one capture of standard error at a time. Verdict and text therefore come from the same
// call.
Checked check() {
    testing::internal::CaptureStderr();
    const bool isAccepted = checkRunParameters();
    return {isAccepted, testing::internal::GetCapturedStderr()};
}

const char* nameOf(Wavelet wavelet) {
    return wavelet == Wavelet::Daub4 ? "daub4" : "haar";
}

// Gives the trace text of a case, such as "haar depth 7 stream on". The first operand is made a
// std::string because two C strings cannot be joined with +.
std::string describe(Wavelet wavelet, int32_t depth, bool stream) {
    return std::string(nameOf(wavelet)) + " depth " + std::to_string(depth) + " stream " +
           (stream ? "on" : "off");
}

// The configuration is global, so it is reset on both sides of a test to keep options from leaking
// into the next one. SetUp() runs once per test, not per table row, which is why the loops reset
// it again themselves.
class RunParameters : public testing::Test {
  protected:
    void SetUp() override { resetRunConfig(); }
    void TearDown() override { resetRunConfig(); }
};

} // namespace

TEST_F(RunParameters, DerivedParametersForDepthWaveletAndStream) {
    // Haar at depth 7 has a tree of depth 6 and 2 << 6 = 128 cells per axis; slabDepth 4 cuts them
    // into 2^4 = 16 slabs of 8 cells. Daub4 at the same depth keeps the cell size 1/128 but spans
    // four units instead of one, so it has 512 cells and a tree two levels deeper. Its gridOffset
    // is 1 plus half a cell, here 1 + 1/256.
    struct Case {
        Wavelet wavelet;
        int32_t depth;
        bool stream;
        int32_t treeDepth, slabDepth, cellsPerAxis, slabCount, cellsPerSlab;
        float cellSize, gridOffset;
    };
    const Wavelet H = Wavelet::Haar;
    const Wavelet D = Wavelet::Daub4;
    // With stream off, Haar has slabDepth -1 and still one slab, the whole grid, whereas Daub4 has
    // slabDepth 1 and two slabs.
    const Case cases[] = {
        {H, 7, true, 6, 4, 128, 16, 8, 1.0f / 128, 0.0f},
        {H, 8, true, 7, 4, 256, 16, 16, 1.0f / 256, 0.0f},
        {H, 10, true, 9, 5, 1024, 32, 32, 1.0f / 1024, 0.0f},
        {H, 7, false, 6, -1, 128, 1, 128, 1.0f / 128, 0.0f},
        {D, 7, true, 8, 6, 512, 64, 8, 1.0f / 128, 1.0f + 1.0f / 256},
        {D, 5, true, 6, 4, 128, 16, 8, 1.0f / 32, 1.0f + 1.0f / 64},
        {D, 7, false, 8, 1, 512, 2, 256, 1.0f / 128, 1.0f + 1.0f / 256},
        // The smallest and largest depths a run accepts, and a few in between.
        {H, 1, true, 0, 0, 2, 1, 2, 0.5f, 0.0f},
        {H, 1, false, 0, -1, 2, 1, 2, 0.5f, 0.0f},
        {H, 2, true, 1, 1, 4, 2, 2, 0.25f, 0.0f},
        {H, 6, true, 5, 3, 64, 8, 8, 1.0f / 64, 0.0f},
        {H, 14, true, 13, 8, 16384, 256, 64, 1.0f / 16384, 0.0f},
        {D, 0, true, 1, 1, 4, 2, 2, 1.0f, 1.5f},
        {D, 0, false, 1, 1, 4, 2, 2, 1.0f, 1.5f},
        {D, 1, true, 2, 2, 8, 4, 2, 0.5f, 1.25f},
        {D, 5, false, 6, 1, 128, 2, 64, 1.0f / 32, 1.0f + 1.0f / 64},
        {D, 12, true, 13, 9, 16384, 512, 32, 1.0f / 4096, 1.0f + 1.0f / 8192},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        // The trace lives until the end of the iteration, so a failed expectation below names the
        // case it belongs to.
        SCOPED_TRACE(describe(c.wavelet, c.depth, c.stream));
        runConfig.wavelet = c.wavelet;
        runConfig.depth = c.depth;
        runConfig.stream = c.stream;
        settleRun();
        const RunConfig& rc = runConfig;
        EXPECT_EQ(rc.treeDepth, c.treeDepth);
        EXPECT_EQ(rc.slabDepth, c.slabDepth);
        EXPECT_EQ(rc.cellsPerAxis, c.cellsPerAxis);
        EXPECT_EQ(rc.slabCount, c.slabCount);
        EXPECT_EQ(rc.cellsPerSlab, c.cellsPerSlab);
        // Exact float comparison is sound here: the cell sizes are powers of two and the offsets
        // are 1 plus a power of two no smaller than 1/8192, all of which a float holds without
        // rounding.
        EXPECT_EQ(rc.cellSize, c.cellSize);
        EXPECT_EQ(rc.gridOffset, c.gridOffset);
        // The Daub4 domain reaches one unit below and two units above Haar's unit cube, which is
        // where its factor of four in cells per axis comes from.
        const float low = c.wavelet == D ? -1.0f : 0.0f;
        const float high = c.wavelet == D ? 3.0f : 1.0f;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(rc.domainMin[axis], low);
            EXPECT_EQ(rc.domainMax[axis], high);
        }
        EXPECT_TRUE(check().isAccepted);
    }
}

// Settles each case twice, without and with centred, and compares the two results. The cell size
// and the cell count must not change; only gridOffset may, and for Haar not even that.
TEST_F(RunParameters, CentredMovesDaub4CellPositionsOnlyByTheValueOffset) {
    struct Case {
        Wavelet wavelet;
        int32_t depth;
    };
    for (const Case& c :
         {Case{Wavelet::Daub4, 7}, Case{Wavelet::Daub4, 0}, Case{Wavelet::Haar, 7}}) {
        SCOPED_TRACE(describe(c.wavelet, c.depth, true));
        resetRunConfig();
        runConfig.wavelet = c.wavelet;
        runConfig.depth = c.depth;
        settleRun();
        // This has to be a copy, not a reference as in the other tests, because the global is
        // reset and settled again before the two are compared.
        const RunConfig plain = runConfig;
        resetRunConfig();
        runConfig.wavelet = c.wavelet;
        runConfig.depth = c.depth;
        runConfig.centred = true;
        settleRun();
        // The shift is measured in cells, so it is scaled by the cell size of the case. The
        // comparison allows 1e-6 because gridOffset is near 1 for Daub4, where neighbouring floats
        // are about 1e-7 apart.
        const double shift = c.wavelet == Wavelet::Daub4
                                 ? CentredValueOffset * static_cast<double>(plain.cellSize)
                                 : 0.0;
        // gridOffset is subtracted from positions: a smaller one moves cells up.
        EXPECT_NEAR(plain.gridOffset - runConfig.gridOffset, shift, 1e-6);
        EXPECT_EQ(runConfig.cellSize, plain.cellSize);
        EXPECT_EQ(runConfig.cellsPerAxis, plain.cellsPerAxis);
    }
}

TEST_F(RunParameters, GridInvariantsHoldForEveryAcceptedDepth) {
    for (Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        for (bool stream : {true, false}) {
            // Both upper bounds meet at 16384 cells per axis: 2^14 for Haar, and 2^(12 + 2) for
            // Daub4, whose grid is four times as wide. The lower bounds are the depths at which
            // treeDepth is still 0 or more, as the shift by treeDepth below requires, and
            // slabDepth does not exceed it.
            const int32_t smallest = wavelet == Wavelet::Daub4 ? 0 : 1;
            const int32_t largest = wavelet == Wavelet::Daub4 ? 12 : 14;
            for (int32_t depth = smallest; depth <= largest; ++depth) {
                resetRunConfig();
                SCOPED_TRACE(describe(wavelet, depth, stream));
                runConfig.wavelet = wavelet;
                runConfig.depth = depth;
                runConfig.stream = stream;
                settleRun();
                const RunConfig& rc = runConfig;
                // A leaf is two cells wide and the slabs tile the grid along z.
                EXPECT_EQ(rc.cellsPerAxis, int32_t{2} << rc.treeDepth);
                // The product must be exact: a remainder would leave cells at the top of the grid
                // outside every slab.
                EXPECT_EQ(rc.slabCount * rc.cellsPerSlab, rc.cellsPerAxis);
                EXPECT_LE(rc.slabDepth, rc.treeDepth);
                // A slab is never thinner than one leaf, so a slab boundary does not cut through a
                // leaf.
                EXPECT_GE(rc.cellsPerSlab, 2);
                // The cell size is Haar's at equal depth, whatever the basis.
                EXPECT_EQ(rc.cellSize, static_cast<float>(1.0 / (int32_t{1} << depth)));
                // Multiplying a power of two by a cell count of at most 16384 does not round, so
                // equality can be demanded. Daub4 at depth 0 gives 1.0 * 4 = 3 - (-1).
                EXPECT_EQ(rc.cellSize * static_cast<float>(rc.cellsPerAxis),
                          rc.domainMax.x - rc.domainMin.x);
                EXPECT_TRUE(check().isAccepted);
            }
        }
    }
}

TEST_F(RunParameters, ConsistencyRulesInTheirOrder) {
    // The rows pin down three rules. First, above_below survives only if it was set and either
    // blur is on or eval_pass and stream both are. Second, daub4 turns eval_pass on. Third,
    // load_plane survives only if it was set, stream is off, to_screen is on, and eval_pass or
    // blur is on.
    struct Case {
        const char* name;
        Wavelet wavelet;
        bool eval_pass, stream, blur, above_below, to_screen, load_plane;
        // After the rules:
        bool expectedAboveBelow, expectedEvalPass, expectedLoadPlane;
    };
    const Wavelet H = Wavelet::Haar;
    const Wavelet D = Wavelet::Daub4;
    // Order shows in the daub4 rows. Without eval_pass or blur, above_below is cleared before
    // eval_pass is forced, so the forced value comes too late to save it; load_plane is judged
    // afterwards and does benefit from it.
    const Case cases[] = {
        {"defaults", H, false, true, false, true, true, false, false, false, false},
        {"eval_pass and stream keep above_below", H, true, true, false, true, true, false, true,
         true, false},
        {"stream off clears it without blur", H, true, false, false, true, true, false, false, true,
         false},
        {"blur keeps it without eval_pass and stream", H, false, false, true, true, true, false,
         true, false, false},
        {"blur keeps it with eval_pass", H, true, true, true, true, true, false, true, true, false},
        {"an above_below set false stays false", H, true, true, true, false, true, false, false,
         true, false},
        {"daub4 forces eval_pass after rule 1 cleared above_below", D, false, true, false, true,
         true, false, false, true, false},
        {"daub4 with eval_pass given keeps above_below", D, true, true, false, true, true, false,
         true, true, false},
        {"daub4 with blur keeps above_below", D, false, true, true, true, true, false, true, true,
         false},
        {"load_plane with stream off, to_screen and eval_pass", H, true, false, false, true, true,
         true, false, true, true},
        {"load_plane with stream off, to_screen and blur", H, false, false, true, true, true, true,
         true, false, true},
        {"load_plane sees the eval_pass that daub4 forced", D, false, false, false, true, true,
         true, false, true, true},
        {"load_plane without eval_pass or blur", H, false, false, false, true, true, true, false,
         false, false},
        {"load_plane with stream on", H, true, true, false, true, true, true, true, true, false},
        {"load_plane without to_screen", H, true, false, false, true, false, true, false, true,
         false},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.name);
        RunConfig& rc = runConfig;
        rc.wavelet = c.wavelet;
        rc.eval_pass = c.eval_pass;
        rc.stream = c.stream;
        rc.blur = c.blur;
        rc.above_below = c.above_below;
        rc.to_screen = c.to_screen;
        rc.load_plane = c.load_plane;
        rc.prune = true; // any field the rules do not own stays as set
        // Called alone, without the layout and derivation steps, so that the fields read below
        // show the effect of the rules and nothing else.
        applyConsistencyRules();
        EXPECT_EQ(rc.above_below, c.expectedAboveBelow);
        EXPECT_EQ(rc.eval_pass, c.expectedEvalPass);
        EXPECT_EQ(rc.load_plane, c.expectedLoadPlane);
        EXPECT_EQ(rc.wavelet, c.wavelet);
        EXPECT_EQ(rc.stream, c.stream);
        EXPECT_EQ(rc.blur, c.blur);
        EXPECT_EQ(rc.to_screen, c.to_screen);
        EXPECT_TRUE(rc.prune);
        // The loop does not set these two, so they are expected to keep the values that the reset
        // gave them.
        EXPECT_TRUE(rc.fill_in_mem);
        EXPECT_FALSE(rc.pts_node);
    }
}

TEST_F(RunParameters, NodeLayoutForOptionCombinations) {
    // Offsets are in bytes; -1 marks an absent block. Blocks follow one another in a fixed
    // order with no padding.
    struct Case {
        // Block sizes follow from the differences between rows: 32 bytes for coeffs, octantCounts,
        // functionValues and blurValues, 4 for nodePointCount, 8 for pruneData, 6 * P for
        // neighbours and 1 for sideFlags. The two kinds of count exclude each other: pts_node
        // replaces the eight counts by a single one, which moves all later blocks 28 bytes
        // forward.
        const char* name;
        bool pts_node, eval_pass, blur, prune, daub4, above_below;
        int32_t octantCounts, nodePointCount, functionValues, blurValues, pruneData, neighbours,
            sideFlags, nodeSize;
    };
    // Eight child pointers come first, so F is 64 with 8-byte pointers. In the row "every block"
    // the offsets then run F + 32, F + 64, F + 96, F + 128 and F + 136, and the node ends at 64 +
    // 137 + 48 = 249 bytes.
    const int32_t F = 8 * P; // end of the children block
    const Case cases[] = {
        {"fixed part only", false, false, false, false, false, false, F + 32, -1, -1, -1, -1, -1,
         -1, F + 64},
        {"pts_node", true, false, false, false, false, false, -1, F + 32, -1, -1, -1, -1, -1,
         F + 36},
        {"eval_pass", false, true, false, false, false, false, F + 32, -1, F + 64, -1, -1, -1, -1,
         F + 96},
        {"blur", false, false, true, false, false, false, F + 32, -1, -1, F + 64, -1, -1, -1,
         F + 96},
        {"prune", false, false, false, true, false, false, F + 32, -1, -1, -1, F + 64, -1, -1,
         F + 72},
        {"daub4", false, false, false, false, true, false, F + 32, -1, -1, -1, -1, F + 64, -1,
         F + 64 + 6 * P},
        {"above_below", false, false, false, false, false, true, F + 32, -1, -1, -1, -1, -1, F + 64,
         F + 65},
        {"blur and daub4", false, false, true, false, true, false, F + 32, -1, -1, F + 64, -1,
         F + 96, -1, F + 96 + 6 * P},
        {"pts_node, prune, above_below", true, false, false, true, false, true, -1, F + 32, -1, -1,
         F + 36, -1, F + 44, F + 45},
        {"eval_pass and above_below", false, true, false, false, false, true, F + 32, -1, F + 64,
         -1, -1, -1, F + 96, F + 97},
        {"every block", false, true, true, true, true, true, F + 32, -1, F + 64, F + 96, F + 128,
         F + 136, F + 136 + 6 * P, F + 137 + 6 * P},
        {"every block with pts_node", true, true, true, true, true, true, -1, F + 32, F + 36,
         F + 68, F + 100, F + 108, F + 108 + 6 * P, F + 109 + 6 * P},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.name);
        RunConfig& rc = runConfig;
        rc.pts_node = c.pts_node;
        rc.eval_pass = c.eval_pass;
        rc.blur = c.blur;
        rc.prune = c.prune;
        rc.wavelet = c.daub4 ? Wavelet::Daub4 : Wavelet::Haar;
        rc.above_below = c.above_below;
        // The rules are skipped on purpose of the table: they would turn eval_pass on for the
        // daub4 row and clear above_below where blur is off, and those combinations could not be
        // laid out on their own.
        computeNodeLayout();
        const NodeLayout& layout = nodeLayout;
        EXPECT_EQ(layout.children, 0);
        EXPECT_EQ(layout.coeffs, F);
        EXPECT_EQ(layout.octantCounts, c.octantCounts);
        EXPECT_EQ(layout.nodePointCount, c.nodePointCount);
        EXPECT_EQ(layout.functionValues, c.functionValues);
        EXPECT_EQ(layout.blurValues, c.blurValues);
        EXPECT_EQ(layout.pruneData, c.pruneData);
        EXPECT_EQ(layout.neighbours, c.neighbours);
        EXPECT_EQ(layout.sideFlags, c.sideFlags);
        EXPECT_EQ(layout.nodeSize, c.nodeSize);
    }
    // A second layout starts afresh: blocks of the first do not linger.
    resetRunConfig();
    // The option is on after a reset and the rules that could clear it are not run here; left on,
    // it would add the side flag and make the final size F + 65.
    runConfig.above_below = false;
    runConfig.prune = true;
    computeNodeLayout();
    runConfig.prune = false;
    computeNodeLayout();
    EXPECT_EQ(nodeLayout.pruneData, -1);
    EXPECT_EQ(nodeLayout.nodeSize, F + 64);
}

TEST_F(RunParameters, LayoutFollowsTheRulesFromTheOptions) {
    // Defaults: above_below is cleared, so nodes carry only the fixed part (96 bytes with
    // 4-byte pointers).
    settleRun();
    EXPECT_EQ(nodeLayout.sideFlags, -1);
    EXPECT_EQ(nodeLayout.nodeSize, 8 * P + 64);
    // The reset configuration is Haar at depth 7 with stream on: 128 cells in 16 slabs.
    EXPECT_EQ(runConfig.slabCount, 16);
    EXPECT_EQ(runConfig.cellsPerSlab, 8);

    // daub4 alone: function values and neighbours, still no side flags.
    resetRunConfig();
    // The rules clear above_below before daub4 forces eval_pass, hence function values without a
    // side flag. The size is 8 * P + 64 for the fixed part, 32 for the values and 6 * P for the
    // neighbours.
    runConfig.wavelet = Wavelet::Daub4;
    settleRun();
    EXPECT_EQ(nodeLayout.functionValues, 8 * P + 64);
    EXPECT_EQ(nodeLayout.neighbours, 8 * P + 96);
    EXPECT_EQ(nodeLayout.sideFlags, -1);
    EXPECT_EQ(nodeLayout.nodeSize, 14 * P + 96);

    // blur keeps the side flag, which makes the size odd.
    resetRunConfig();
    // Blur alone is enough to keep above_below, even with stream off. Its values fill bytes 8 * P
    // + 64 to 8 * P + 96, and the one-byte flag comes right after them.
    runConfig.blur = true;
    runConfig.stream = false;
    settleRun();
    EXPECT_EQ(nodeLayout.sideFlags, 8 * P + 96);
    EXPECT_EQ(nodeLayout.nodeSize % 2, 1);
}

TEST_F(RunParameters, DepthsOutsideTheGridAreRefused) {
    struct Case {
        Wavelet wavelet;
        int32_t depth;
        bool stream;
        const char* expectedError;
    };
    const Wavelet H = Wavelet::Haar;
    const Wavelet D = Wavelet::Daub4;
    // The texts are compared in full, final newline included, so a change of wording in
    // checkRunParameters() has to be repeated here.
    const char* const tooSmallHaar = "is too small for haar: the smallest depth is 1\n";
    const char* const tooSmallDaub4 = "is too small for daub4: the smallest depth is 0\n";
    const char* const tooLargeHaar = "is too large for haar: the grid may have at most 16384 "
                                     "cells per axis (largest depth 14)\n";
    const char* const tooLargeDaub4 = "is too large for daub4: the grid may have at most 16384 "
                                      "cells per axis (largest depth 12)\n";
    // Besides the depths right next to the accepted range, the rows include those where the cell
    // count would reach 2^31 and no longer fit an int32_t, Haar 31 and Daub4 29, and the extremes
    // of the type.
    const Case cases[] = {
        {H, 0, true, tooSmallHaar}, // treeDepth -1
        {H, 0, false, tooSmallHaar},
        {H, -3, true, tooSmallHaar},
        {H, Int32Min, true, tooSmallHaar},
        {D, -1, true, tooSmallDaub4}, // treeDepth 0 but slabDepth 1
        {D, -1, false, tooSmallDaub4},
        {D, -2, true, tooSmallDaub4}, // treeDepth -1
        {D, Int32Min, false, tooSmallDaub4},
        {H, 15, true, tooLargeHaar}, // 32768 cells
        {H, 15, false, tooLargeHaar},
        {H, 31, true, tooLargeHaar},
        {H, Int32Max, true, tooLargeHaar},
        {D, 13, true, tooLargeDaub4},
        {D, 29, false, tooLargeDaub4},
        {D, Int32Max, true, tooLargeDaub4},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(describe(c.wavelet, c.depth, c.stream));
        runConfig.wavelet = c.wavelet;
        runConfig.depth = c.depth;
        runConfig.stream = c.stream;
        // The steps run before the check even for refused depths, so they too must get through
        // values such as Int32Min and leave the verdict to checkRunParameters().
        settleRun();
        const Checked checked = check();
        EXPECT_FALSE(checked.isAccepted);
        // The message quotes the depth as it was requested, not the treeDepth derived from it.
        EXPECT_EQ(checked.standardError,
                  "depth " + std::to_string(c.depth) + " " + c.expectedError);
    }
}

TEST_F(RunParameters, CoarseTreeNodeCount) {
    // For Haar the count is that of a complete octree down to slabDepth, (8^(slabDepth + 1) - 1) /
    // 7, and 0 when slabDepth is -1. Daub4 starts two levels lower, so its slabDepth 6 gives the
    // same 4681 nodes as Haar's 4.
    struct Case {
        Wavelet wavelet;
        int32_t slabDepth;
        int64_t expected;
    };
    // At Haar slabDepth 20 the power 8^21 is 2^63, one more than an int64_t holds; from there on
    // the expected result is the largest int64_t, a ceiling rather than a count.
    const Case cases[] = {
        {Wavelet::Haar, -1, 0},
        {Wavelet::Haar, 0, 1},
        {Wavelet::Haar, 4, 4681}, // 1 + 8 + 64 + 512 + 4096
        {Wavelet::Haar, 8, 19173961},
        {Wavelet::Haar, 19, 164703072086692425}, // (8^20 - 1) / 7
        {Wavelet::Haar, 20, std::numeric_limits<int64_t>::max()},
        {Wavelet::Haar, Int32Max, std::numeric_limits<int64_t>::max()},
        {Wavelet::Daub4, 1, 0}, // the fill starts at depth 2, below slabDepth
        {Wavelet::Daub4, 2, 1},
        {Wavelet::Daub4, 6, 4681},
        {Wavelet::Daub4, 9, 2396745},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(std::string(nameOf(c.wavelet)) + " slabDepth " + std::to_string(c.slabDepth));
        runConfig.wavelet = c.wavelet;
        // Set by hand and not followed by settleRun(), which would derive slabDepth from the depth
        // and overwrite it.
        runConfig.slabDepth = c.slabDepth;
        EXPECT_EQ(coarseTreeNodeCount(), c.expected);
    }
}

TEST_F(RunParameters, CoarseTreeBeyondTheMemoryLimitIsRefusedUpFront) {
    // The deepest Haar grid: 19173961 coarse nodes. Real nodes stay below the limit, so the
    // node size is raised by hand to put the tree just inside and just beyond it.
    const int64_t nodeCount = 19173961;
    // Rounding down gives the largest size that still fits. With the 4294967296 bytes quoted in
    // the message it is 224: 224 nodes' worth is 4294967264 bytes, 32 under the limit, while 225
    // needs 4314141225.
    const int32_t largestFitting = static_cast<int32_t>(MaxCoarseTreeBytes / nodeCount);
    struct Case {
        bool stream, fill_in_mem;
        int32_t nodeSize;
        bool isAccepted;
    };
    const Case cases[] = {
        {true, true, largestFitting, true},
        {true, true, largestFitting + 1, false},
        {true, true, Int32Max, false},
        {true, false, Int32Max, true}, // no fill, no complete coarse tree
        {false, true, Int32Max, true}, // one pass: fill_in_mem is not used
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(std::to_string(c.nodeSize) + (c.stream ? " stream" : "") +
                     (c.fill_in_mem ? " fill_in_mem" : ""));
        runConfig.depth = 14;
        runConfig.stream = c.stream;
        runConfig.fill_in_mem = c.fill_in_mem;
        settleRun();
        // This must stand between settleRun(), which computes the real node size, and check(),
        // which has to see the raised one.
        nodeLayout.nodeSize = c.nodeSize;
        const Checked checked = check();
        EXPECT_EQ(checked.isAccepted, c.isAccepted);
        if (c.isAccepted) {
            EXPECT_EQ(checked.standardError, "");
        } else {
            // nodeCount is 64 bits wide, so the product is too; even Int32Max bytes per node does
            // not overflow it.
            EXPECT_EQ(checked.standardError,
                      "depth 14 with haar needs " + std::to_string(nodeCount * c.nodeSize) +
                          " bytes for the coarse tree that fill_in_mem completes; the limit is "
                          "4294967296 bytes\n");
        }
    }
}

TEST_F(RunParameters, EveryRealLayoutOfTheDeepestGridsFits) {
    // With every optional block present the complete coarse tree of the deepest accepted
    // grids still fits the limit.
    for (Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        resetRunConfig();
        SCOPED_TRACE(nameOf(wavelet));
        runConfig.wavelet = wavelet;
        runConfig.depth = wavelet == Wavelet::Daub4 ? 12 : 14;
        // pts_node stays off because eight counts take more room than one, and blur keeps
        // above_below on. With 8-byte pointers a Haar node then has 201 bytes. A Daub4 node has
        // 249 with its neighbours, but its coarse tree holds only 2396745 nodes against Haar's
        // 19173961.
        runConfig.eval_pass = true;
        runConfig.blur = true;
        runConfig.prune = true;
        settleRun();
        EXPECT_LE(coarseTreeNodeCount() * nodeLayout.nodeSize, MaxCoarseTreeBytes);
        const Checked checked = check();
        EXPECT_TRUE(checked.isAccepted);
        EXPECT_EQ(checked.standardError, "");
    }
}
