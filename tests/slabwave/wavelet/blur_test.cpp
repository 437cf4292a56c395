#include "slabwave/wavelet/blur.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

class BlurTest : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

// Gives node every child down to the given number of further levels.
void completeBelow(OctNode* node, int levels) {
    if (levels == 0) {
        return;
    }
    for (int k = 0; k < 8; ++k) {
        children(node)[k] = createNode();
        completeBelow(children(node)[k], levels - 1);
    }
}

void setAllFunctionValues(OctNode* node, float value) {
    for (int i = 0; i < 8; ++i) {
        functionValues(node)[i] = value;
    }
    for (int k = 0; k < 8; ++k) {
        if (OctNode* child = children(node)[k]) {
            setAllFunctionValues(child, value);
        }
    }
}

// One octant cell of a node: its depth, its index per axis on that depth's grid (2^depth
// cells per axis) and its blurred value.
struct BlurredCell {
    int depth;
    int index[3];
    float blurred;
};

void collectCells(OctNode* node, int depth, const int (&corner)[3], std::vector<BlurredCell>& out) {
    for (int e = 0; e < 8; ++e) {
        const int bits[3] = {e & 1, (e >> 1) & 1, (e >> 2) & 1};
        const int index[3] = {2 * corner[0] + bits[0], 2 * corner[1] + bits[1],
                              2 * corner[2] + bits[2]};
        out.push_back({depth + 1, {index[0], index[1], index[2]}, blurValues(node)[e]});
        if (OctNode* child = children(node)[e]) {
            collectCells(child, depth + 1, index, out);
        }
    }
}

std::vector<BlurredCell> allCells() {
    std::vector<BlurredCell> cells;
    collectCells(tree.root, 0, {0, 0, 0}, cells);
    return cells;
}

// What the (1/4, 1/2, 1/4) kernel gives a cell of a uniform region of value v that fills the
// whole grid of its depth: each axis on which the cell touches the domain boundary loses its
// outer 1/4.
float uniformRegionBlur(const BlurredCell& cell, float v) {
    double weight = 1.0;
    const int last = (1 << cell.depth) - 1;
    for (int index : cell.index) {
        if (index == 0 || index == last) {
            weight *= 0.75;
        }
    }
    return static_cast<float>(weight * v);
}

std::string cellName(const BlurredCell& cell) {
    return "depth " + std::to_string(cell.depth) + " cell (" + std::to_string(cell.index[0]) +
           ", " + std::to_string(cell.index[1]) + ", " + std::to_string(cell.index[2]) + ")";
}

// Cells for the visitor operations, side by side along x at z = 0 inside the grid.
DualCell cellOf(int depth, float value, float* slot, bool standIn = false) {
    DualCell cell;
    cell.depth = static_cast<uint8_t>(depth);
    cell.size = static_cast<int16_t>(8 >> depth);
    cell.value = value;
    cell.blurSlot = slot;
    cell.standIn = standIn ? 1 : 0;
    return cell;
}

} // namespace

TEST_F(BlurTest, UniformRegionKeepsItsValueWhereAllNeighboursShareTheDepth) {
    // Depth 3: 8 cells per axis. Complete tree with nodes down to depth 2, so its cells form
    // full grids of 2, 4 and 8 cells per axis.
    startWaveletRun(3, [](RunConfig& c) {
        c.eval_pass = true;
        c.blur = true;
    });
    completeBelow(tree.root, 2);
    const float v = 0.75f;
    setAllFunctionValues(tree.root, v);

    testing::internal::CaptureStdout();
    blurAll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "blur in memory\n");

    const std::vector<BlurredCell> cells = allCells();
    ASSERT_EQ(cells.size(), 8u + 64u + 512u);
    int interior = 0;
    for (const BlurredCell& cell : cells) {
        const float expected = uniformRegionBlur(cell, v);
        interior += expected == v ? 1 : 0;
        EXPECT_FLOAT_EQ(cell.blurred, expected) << cellName(cell);
    }
    EXPECT_EQ(interior, 2 * 2 * 2 + 6 * 6 * 6); // depth 2 and depth 3 interiors
}

TEST_F(BlurTest, SlabWalksBlurOnlyTheFineCellsAndEachAdjacencyOnce) {
    // Depth 3 streaming: slabDepth 1, two slabs of 4 cells; only cells deeper than 2 receive.
    startWaveletRun(3, [](RunConfig& c) {
        c.eval_pass = true;
        c.blur = true;
    });
    ASSERT_EQ(runConfig.slabDepth, 1);
    completeBelow(tree.root, 2);
    const float v = 0.75f;
    setAllFunctionValues(tree.root, v);

    testing::internal::CaptureStdout();
    blurSlabStage(0, 4);
    blurSlabStage(4, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "blur slab 0/8\nblur slab 4/8\n");

    for (const BlurredCell& cell : allCells()) {
        const float expected = cell.depth <= 2 ? 0.0f : uniformRegionBlur(cell, v);
        EXPECT_FLOAT_EQ(cell.blurred, expected) << cellName(cell);
    }
}

TEST_F(BlurTest, CoarseCellGivesToTheFinerCellAcrossAFaceAndTakesNothingBack) {
    // The root (8 cells) has only child 0. Its octant 1 is a node-less depth-1 cell of value
    // 64 beside child 0's four depth-2 cells with x bit 1; child 0's cells are all 64 too.
    startWaveletRun(3, [](RunConfig& c) {
        c.eval_pass = true;
        c.blur = true;
    });
    OctNode* child = createNode();
    children(tree.root)[0] = child;
    functionValues(tree.root)[1] = 64.0f;
    setAllFunctionValues(child, 64.0f);
    functionValues(tree.root)[0] = 0.0f; // the cell of child 0 itself

    testing::internal::CaptureStdout();
    blurAll();
    testing::internal::GetCapturedStdout();
    // Child 0's octant (1, 0, 0) is a corner of its own 2 x 2 x 2 block: 27/64 of 64. From the
    // coarse cell: 1/16 across the face, 1/32 across each of two edges, 1/64 across the vertex.
    EXPECT_FLOAT_EQ(blurValues(child)[1], 27.0f + 9.0f);
    // The coarse cell keeps its own 1/8 and takes nothing from the finer cells beside it.
    EXPECT_FLOAT_EQ(blurValues(tree.root)[1], 8.0f);
    // The same-depth cell of child 0 (value 0) takes 1/16 of the coarse cell across their face.
    EXPECT_FLOAT_EQ(blurValues(tree.root)[0], 4.0f);
}

TEST_F(BlurTest, WithoutEvaluationTheCellValuesComeFromTheHaarSynthesis) {
    // Root only, coefficients c0 = 0.5 and c1 = 0.25: octants with x bit 0 are worth 0.75,
    // with x bit 1 0.25. Each of the eight cells is a corner of the 2 x 2 x 2 grid: along x it
    // takes 1/2 of itself and 1/4 of the other, along y and z 3/4 of itself.
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "whole tree after the first pass" : "single slab stage");
        startWaveletRun(1, [stream](RunConfig& c) {
            c.blur = true;
            c.stream = stream;
        });
        coeffs(tree.root)[0] = 0.5f;
        coeffs(tree.root)[1] = 0.25f;
        testing::internal::CaptureStdout();
        if (stream) {
            blurAll();
        } else {
            blurSlabStage(0, runConfig.cellsPerAxis);
        }
        testing::internal::GetCapturedStdout();
        for (int i = 0; i < 8; ++i) {
            const float own = (i & 1) == 0 ? 0.75f : 0.25f;
            const float other = (i & 1) == 0 ? 0.25f : 0.75f;
            EXPECT_FLOAT_EQ(blurValues(tree.root)[i], (own / 2 + other / 4) * 9 / 16) << i;
        }
    }
}

TEST_F(BlurTest, ReceiversFollowTheDepthAndStandInRules) {
    // Depth 3 streaming: slabDepth 1, so the slab visitor lets only depth 3 and deeper receive.
    startWaveletRun(3, [](RunConfig& c) { c.blur = true; });
    ASSERT_EQ(runConfig.slabDepth, 1);
    struct Case {
        const char* name;
        bool slabVisitor;
        int count; // 1 cell, 2 face, 4 edge, 8 vertex
        int depth[8];
        bool standIn[8];
        float expected[8]; // what each cell's slot holds afterwards, value of cell m = 2^m
    };
    const Case cases[] = {
        {"cell", false, 1, {2}, {}, {0.125f}},
        {"cell at slabDepth + 1, slab", true, 1, {2}, {}, {0.0f}},
        {"cell deeper, slab", true, 1, {3}, {}, {0.125f}},
        {"face, same depth", false, 2, {2, 2}, {}, {2 / 16.0f, 1 / 16.0f}},
        {"face, coarse then fine", false, 2, {1, 2}, {}, {0.0f, 1 / 16.0f}},
        {"face, fine then coarse", false, 2, {2, 1}, {}, {2 / 16.0f, 0.0f}},
        {"face at slabDepth + 1, slab", true, 2, {2, 2}, {}, {0.0f, 0.0f}},
        {"face, coarse at slabDepth + 1, slab", true, 2, {2, 3}, {}, {0.0f, 1 / 16.0f}},
        {"face, deeper, slab", true, 2, {3, 3}, {}, {2 / 16.0f, 1 / 16.0f}},
        {"edge, standIn at 2",
         false,
         4,
         {2, 2, 2, 2},
         {false, false, true, false},
         {8 / 32.0f, 4 / 32.0f, 0.0f, 1 / 32.0f}},
        {"edge, coarse cell at 2",
         false,
         4,
         {2, 2, 1, 2},
         {},
         {8 / 32.0f, 4 / 32.0f, 0.0f, 1 / 32.0f}},
        {"edge, mixed depths, slab",
         true,
         4,
         {3, 2, 3, 3},
         {},
         {8 / 32.0f, 0.0f, 2 / 32.0f, 1 / 32.0f}},
        {"vertex, standIn at 5, coarse at 6",
         false,
         8,
         {3, 3, 3, 3, 3, 3, 2, 3},
         {false, false, false, false, false, true, false, false},
         {128 / 64.0f, 64 / 64.0f, 32 / 64.0f, 16 / 64.0f, 8 / 64.0f, 0.0f, 0.0f, 1 / 64.0f}},
        {"vertex, at slabDepth + 1 at 0, slab",
         true,
         8,
         {2, 3, 3, 3, 3, 3, 3, 3},
         {},
         {0.0f, 64 / 64.0f, 32 / 64.0f, 16 / 64.0f, 8 / 64.0f, 4 / 64.0f, 2 / 64.0f, 1 / 64.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float slots[8] = {};
        DualCell cells[8];
        for (int m = 0; m < c.count; ++m) {
            cells[m] = cellOf(c.depth[m], static_cast<float>(1 << m), &slots[m], c.standIn[m]);
        }
        BlurVisitor whole;
        SlabBlurVisitor slab(0, 8);
        DualVisitor& visitor = c.slabVisitor ? static_cast<DualVisitor&>(slab) : whole;
        EXPECT_TRUE(visitByCount(visitor, cells, c.count));
        for (int m = 0; m < c.count; ++m) {
            EXPECT_FLOAT_EQ(slots[m], c.expected[m]) << "cell " << m;
        }
    }
}

TEST_F(BlurTest, SlabVisitorRefusesElementsOutsideItsSlabAndAddsNothing) {
    startWaveletRun(3, [](RunConfig& c) { c.blur = true; });
    float slots[8] = {};
    DualCell cells[8];
    for (int m = 0; m < 8; ++m) {
        cells[m] = cellOf(3, 1.0f, &slots[m]); // z = 0, size 1
    }
    SlabBlurVisitor visitor(4, 8);
    EXPECT_FALSE(visitor.visitCell(cells[0]));
    EXPECT_FALSE(visitor.visitFace(cells, 0));
    EXPECT_FALSE(visitor.visitEdge(cells, 2));
    EXPECT_FALSE(visitor.visitVertex(cells));
    for (int m = 0; m < 8; ++m) {
        EXPECT_EQ(slots[m], 0.0f) << m;
    }
}

TEST_F(BlurTest, SideFlagsCompareTheBlurredValuesWithTheIsoValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        float low;  // blurred value of octants 0 to 3
        float high; // blurred value of octants 4 to 7
        double iso;
        int flags;
    };
    const Case cases[] = {
        {"all equal to the iso-value", 0.25f, 0.25f, 0.25, 1},
        {"all below", 0.125f, 0.125f, 0.25, 2},
        {"both sides", 0.125f, 0.5f, 0.25, 3},
        {"undefined iso-value", 0.5f, 0.5f, nan, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWaveletRun(1, [](RunConfig& r) { r.blur = true; });
        ASSERT_TRUE(runConfig.above_below);
        for (int i = 0; i < 8; ++i) {
            blurValues(tree.root)[i] = i < 4 ? c.low : c.high;
        }
        isoValue = c.iso;
        sideFlagsFromBlur(0, runConfig.cellsPerAxis, tree.root, runConfig.cellsPerAxis, 0);
        EXPECT_EQ(*sideFlags(tree.root), c.flags);
    }
}

TEST_F(BlurTest, ChildOutsideTheSlabKeepsItsFlagsAndItsParentStillUsesThem) {
    struct Case {
        int32_t start;
        int32_t end;
        int lowerChild; // flags of child 0 (z from 0 to 4) afterwards
        int upperChild; // flags of child 4 (z from 4 to 8) afterwards
        int root;
    };
    // Both children start with the stale flag 2 although all their values are above.
    const Case cases[] = {{0, 4, 1, 2, 3}, {4, 8, 2, 1, 3}, {0, 8, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slab [" << c.start << ", " << c.end << ")");
        startWaveletRun(3, [](RunConfig& r) { r.blur = true; });
        OctNode* lower = createNode();
        OctNode* upper = createNode();
        children(tree.root)[0] = lower;
        children(tree.root)[4] = upper;
        for (OctNode* node : {tree.root, lower, upper}) {
            for (int i = 0; i < 8; ++i) {
                blurValues(node)[i] = 1.0f;
            }
        }
        *sideFlags(lower) = 2;
        *sideFlags(upper) = 2;
        isoValue = 0.5;
        sideFlagsFromBlur(c.start, c.end, tree.root, runConfig.cellsPerAxis, 0);
        EXPECT_EQ(*sideFlags(lower), c.lowerChild);
        EXPECT_EQ(*sideFlags(upper), c.upperChild);
        EXPECT_EQ(*sideFlags(tree.root), c.root);
    }
}

TEST_F(BlurTest, SingleSlabStageRecomputesTheIsoValueBeforeTheSideFlags) {
    // Haar depth 1 without streaming: the root is the only node, slabDepth is -1, so the
    // root's eight cells (depth 1) are blurred. Each is a corner of the 2 x 2 x 2 grid.
    startWaveletRun(1, [](RunConfig& c) {
        c.stream = false;
        c.eval_pass = true;
        c.blur = true;
    });
    insertNormalised({0.25f, 0.25f, 0.25f}); // one point in octant 0
    for (int i = 0; i < 8; ++i) {
        functionValues(tree.root)[i] = 0.5f;
    }
    testing::internal::CaptureStdout();
    blurSlabStage(0, runConfig.cellsPerAxis);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "blur slab 0/2\ncalc average func val at pts\n");
    const float blurred = 0.5f * 27.0f / 64.0f;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(blurValues(tree.root)[i], blurred) << i;
    }
    // The one point weighs with its octant's blurred value; every octant equals it: flag 1.
    EXPECT_EQ(isoValue, static_cast<double>(blurred));
    EXPECT_EQ(*sideFlags(tree.root), 1);
}
