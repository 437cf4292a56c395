/*
 * Checks that Haar evaluation turns node coefficients into octant values and sets side flags by
 * comparing those values with the iso-value. Each test starts a run with eval_pass on, fills
 * coefficients by hand or from points, evaluates, and reads the results back from the nodes.
 * Options, tree and iso-value are process-wide, so starting the run has to come first: it resets
 * whatever was set before it.
 */
#include "slabwave/wavelet/evaluation.h"
#include "slabwave/wavelet/haar_coefficients.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

class HaarEvaluationTest : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

void setCoeffs(OctNode* node, const float (&values)[8]) {
    for (int n = 0; n < 8; ++n) {
        coeffs(node)[n] = values[n];
    }
}

// The range takes in every z cell, so no child is left out, and the starting value 0 leaves the
// results to the coefficients alone.
void evaluateWholeGrid() {
    evalHaar(0, runConfig.cellsPerAxis, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
}

TEST_F(HaarEvaluationTest, RootOnlyOctantsAreSignedSumsOfTheCoefficients) {
    startWaveletRun(1, [](RunConfig& c) { c.eval_pass = true; });
    // Distinct powers of two keep the sums exact in float and make a wrong sign traceable:
    // flipping coefficient n moves a result by 2 * 2^n.
    setCoeffs(tree.root, {1, 2, 4, 8, 16, 32, 64, 128});
    evaluateWholeGrid();
    struct Case {
        int octant;
        float value;
    };
    // Coefficient n is subtracted where octant & n has an odd number of set bits. For octant 7
    // those are n = 1, 2, 4 and 7, which gives -45.
    const Case cases[] = {
        {0, 1 + 2 + 4 + 8 + 16 + 32 + 64 + 128},
        {1, 1 - 2 + 4 - 8 + 16 - 32 + 64 - 128}, // octant (1, 0, 0)
        {2, 1 + 2 - 4 - 8 + 16 + 32 - 64 - 128},
        {4, 1 + 2 + 4 + 8 - 16 - 32 - 64 - 128},
        {7, 1 - 2 - 4 + 8 - 16 + 32 + 64 - 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(functionValues(tree.root)[c.octant], c.value) << "octant " << c.octant;
    }
}

// Over the eight octants every coefficient but slot 0 cancels, so the mean equals slot 0, which
// accumulation leaves at 0.
TEST_F(HaarEvaluationTest, AccumulatedRootHasMeanZeroAndTheStagePrintsItsSlab) {
    startWaveletRun(1, [](RunConfig& c) { c.eval_pass = true; });
    const Vec3f positions[] = {{0.2f, 0.3f, 0.9f}, {0.8f, 0.6f, 0.1f}, {0.45f, 0.7f, 0.55f}};
    const Vec3f normals[] = {{0.3f, -0.9f, 0.1f}, {-0.5f, 0.5f, 0.7f}, {0.9f, 0.2f, -0.4f}};
    for (const Vec3f& p : positions) {
        insertNormalised(p);
    }
    // Adding starts only once all points are in the tree, because a point's amount depends on how
    // many points were inserted around it. Threshold -1 lets the root, at depth 0, receive its
    // share.
    for (int i = 0; i < 3; ++i) {
        StreamPoint point = streamPoint(positions[i], normals[i]);
        addPointHaar(point, -1);
    }
    testing::internal::CaptureStdout();
    evalSlabHaar(0, runConfig.cellsPerAxis);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eval slab 0/2\n");

    double sum = 0.0;
    double magnitude = 0.0;
    for (int i = 0; i < 8; ++i) {
        sum += functionValues(tree.root)[i];
        magnitude += std::abs(functionValues(tree.root)[i]);
    }
    // Without this check an evaluation that wrote nothing would pass, as eight zeros also have
    // mean zero.
    EXPECT_GT(magnitude, 0.0);
    EXPECT_NEAR(sum / 8, 0.0, 1e-6 * magnitude);
}

TEST_F(HaarEvaluationTest, SlabRangeChoosesTheHalvesOfZ) {
    struct Case {
        int32_t start;
        int32_t end;
        bool lowerVisited;
        bool upperVisited;
    };
    // The root spans [0, 8) in cells; its lower children [0, 4), its upper ones [4, 8).
    const Case cases[] = {
        {0, 8, true, true}, {0, 4, true, false}, {4, 8, false, true}, {3, 5, true, true}};
    // Every case starts a new run, so values written by the previous range cannot pass for a
    // visit.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range [" << c.start << ", " << c.end << ")");
        startWaveletRun(3, [](RunConfig& r) { r.eval_pass = true; });
        insertNormalised({0.3f, 0.3f, 0.2f}); // child 0
        insertNormalised({0.3f, 0.3f, 0.7f}); // child 4
        OctNode* lower = children(tree.root)[0];
        OctNode* upper = children(tree.root)[4];
        ASSERT_NE(lower, nullptr);
        ASSERT_NE(upper, nullptr);
        // Slot 0 alone makes every root octant 1, and a visited child with zero coefficients
        // inherits that 1. The 99 written below survives only where the child was skipped. Range
        // [3, 5) reaches cell 3 of the lower child and cell 4 of the upper one, so both change.
        coeffs(tree.root)[0] = 1.0f;
        functionValues(lower)[0] = 99.0f;
        functionValues(upper)[0] = 99.0f;
        evalHaar(c.start, c.end, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
        EXPECT_EQ(functionValues(tree.root)[0], 1.0f);
        EXPECT_EQ(functionValues(lower)[0], c.lowerVisited ? 1.0f : 99.0f);
        EXPECT_EQ(functionValues(upper)[0], c.upperVisited ? 1.0f : 99.0f);
    }
}

TEST_F(HaarEvaluationTest, SideFlagsOfALeafNodeCompareItsOctantsWithTheIsoValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        float c0;
        float c1; // octants with x bit 0 get c0 + c1, with x bit 1 c0 - c1
        double iso;
        int flags;
    };
    // Flag 1 means some octant is at or above the iso-value, 2 that some octant is below, 3 both.
    // In "both sides" the octants are 0.75 and 0.25 around 0.5. A NaN iso-value fails every
    // comparison, so all octants count as below.
    const Case cases[] = {
        {"all above", 1.0f, 0.0f, 0.5, 1},           {"all below", 0.0f, 0.0f, 0.5, 2},
        {"both sides", 0.5f, 0.25f, 0.5, 3},         {"equal counts as above", 0.5f, 0.0f, 0.5, 1},
        {"undefined iso-value", 1.0f, 0.0f, nan, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWaveletRun(1, [](RunConfig& r) { r.eval_pass = true; });
        ASSERT_GE(nodeLayout.sideFlags, 0);
        // Has to follow startWaveletRun(), which resets the iso-value.
        isoValue = c.iso;
        coeffs(tree.root)[0] = c.c0;
        coeffs(tree.root)[1] = c.c1;
        evaluateWholeGrid();
        EXPECT_EQ(*sideFlags(tree.root), c.flags);
    }
}

TEST_F(HaarEvaluationTest, SideFlagsTakeAnExistingChildsFlagsInsteadOfItsOctantValue) {
    startWaveletRun(2, [](RunConfig& r) { r.eval_pass = true; });
    insertNormalised({0.2f, 0.2f, 0.2f});
    OctNode* child = children(tree.root)[0];
    ASSERT_NE(child, nullptr);
    isoValue = 0.5;
    coeffs(tree.root)[0] = 1.0f; // every root octant 1: at or above
    coeffs(child)[0] = -1.0f;    // every child octant 0: below
    evaluateWholeGrid();
    EXPECT_EQ(*sideFlags(child), 2);
    // The root's own octants are all 1 and would give flag 1 alone. Octant 0 contributes the
    // child's 2 instead, and the seven childless octants contribute 1.
    EXPECT_EQ(*sideFlags(tree.root), 3);
}

TEST_F(HaarEvaluationTest, SideFlagsStayAsTheyWereWithBlur) {
    startWaveletRun(1, [](RunConfig& r) {
        r.eval_pass = true;
        r.blur = true;
        r.above_below = true;
    });
    // The 5 stored next is a value the flag rule cannot produce, so any write to the field would
    // show.
    ASSERT_GE(nodeLayout.sideFlags, 0);
    *sideFlags(tree.root) = 5;
    coeffs(tree.root)[0] = 1.0f;
    evaluateWholeGrid();
    // Proves that the evaluation did run, so the untouched flags are not due to a skipped node.
    EXPECT_EQ(functionValues(tree.root)[3], 1.0f);
    EXPECT_EQ(*sideFlags(tree.root), 5);
}

} // namespace
