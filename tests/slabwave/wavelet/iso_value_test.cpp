/*
 * Checks the average function value at the points, which becomes the iso-value. The tests place
 * coefficients or stored values and point counts straight into the nodes, then compare the average
 * with one worked out independently. They cover both sources of the values, synthesis from
 * coefficients and values stored by an evaluation, and both ways of counting, per octant and per
 * node. With stored values the evaluation has to run after the coefficients are set and before the
 * average is taken.
 */
#include "slabwave/wavelet/evaluation.h"
#include "slabwave/wavelet/iso_value.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

class IsoValueTest : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

// Multiples of 1/16, so the octant sums are exact in float and double.
constexpr float RootCoeffs[8] = {0.5f, 0.25f, -0.125f, 0.0625f, 1.0f, -0.5f, 0.75f, 0.375f};

// Octant value of the root from RootCoeffs, as the Haar synthesis defines it.
double rootOctantValue(int octant) {
    double value = 0.0;
    for (int n = 0; n < 8; ++n) {
        // Each bit set in both octant and n flips the sign once. For octant 3, n = 1 shares one
        // bit and is subtracted, while n = 3 shares two and is added.
        const bool odd = (__builtin_popcount(static_cast<unsigned>(octant & n)) & 1) != 0;
        value += odd ? -RootCoeffs[n] : RootCoeffs[n];
    }
    return value;
}

// Capturing keeps the progress line out of the test log and checks it on every call. The capture
// must be closed before the next one starts.
double averageQuietly() {
    testing::internal::CaptureStdout();
    const double value = averageValueAtPoints();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "calc average func val at pts\n");
    return value;
}

TEST_F(IsoValueTest, RootOnlyOctantCountsWeighTheSynthesisedOrStoredOctantValues) {
    const int32_t counts[8] = {1, 0, 2, 0, 0, 3, 0, 4};
    double expectedSum = 0.0;
    for (int i = 0; i < 8; ++i) {
        expectedSum += counts[i] * rootOctantValue(i);
    }
    // The counts add up to 10. Octants 0, 2, 5 and 7 are worth 2.3125, 0.1875, -1.8125 and
    // -0.6875, so the weighted sum is -5.5 and the average -0.55.
    const double expected = expectedSum / 10.0;
    for (const bool evalPass : {false, true}) {
        SCOPED_TRACE(evalPass ? "stored values" : "Haar synthesis");
        startWaveletRun(1, [&](RunConfig& c) { c.eval_pass = evalPass; });
        for (int n = 0; n < 8; ++n) {
            coeffs(tree.root)[n] = RootCoeffs[n];
        }
        for (int i = 0; i < 8; ++i) {
            octantCounts(tree.root)[i] = counts[i];
        }
        if (evalPass) {
            evalHaar(0, runConfig.cellsPerAxis, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
        }
        EXPECT_NEAR(averageQuietly(), expected, 1e-6);
    }
}

TEST_F(IsoValueTest, OctantsWithoutPointsDoNotChangeTheAverageWhateverTheirValue) {
    startWaveletRun(1, [](RunConfig& c) { c.eval_pass = true; });
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero times infinity or NaN is NaN, so merely multiplying by an empty octant's count would
    // spoil the sum. The values are written directly, with no evaluation that would replace them.
    const float values[8] = {1.0f, inf, 3.0f, nan, -1e30f, 5.0f, 7.0f, -inf};
    const int32_t counts[8] = {2, 0, 1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 8; ++i) {
        functionValues(tree.root)[i] = values[i];
        octantCounts(tree.root)[i] = counts[i];
    }
    EXPECT_EQ(averageQuietly(), 2.5); // (2 * 1 + 3 + 5) / 4
}

TEST_F(IsoValueTest, NodeCountsWeighEachLeafWithItsOctantValueInItsParent) {
    for (const bool evalPass : {false, true}) {
        SCOPED_TRACE(evalPass ? "stored values" : "Haar synthesis");
        startWaveletRun(2, [&](RunConfig& c) {
            c.pts_node = true;
            c.eval_pass = evalPass;
        });
        // A root without children that holds points gives its passed value, 0.
        *nodePointCount(tree.root) = 7;
        for (int n = 0; n < 8; ++n) {
            coeffs(tree.root)[n] = RootCoeffs[n];
        }
        if (evalPass) {
            evalHaar(0, runConfig.cellsPerAxis, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
        }
        // The 7 points do give a weight, so the result is 0 and not NaN as for a tree without
        // points.
        EXPECT_EQ(averageQuietly(), 0.0);

        // Two leaves: octants 3 and 5 of the root, holding 2 and 6 points.
        children(tree.root)[3] = createNode();
        children(tree.root)[5] = createNode();
        *nodePointCount(children(tree.root)[3]) = 2;
        *nodePointCount(children(tree.root)[5]) = 6;
        // Repeated because the tree has gained two nodes since the first evaluation.
        if (evalPass) {
            evalHaar(0, runConfig.cellsPerAxis, tree.root, runConfig.cellsPerAxis, 0, 0.0f);
        }
        // Octants 3 and 5 are worth 1.5625 and -1.8125, giving -7.75 / 8 = -0.96875. The root's
        // own count of 7 no longer enters once it has children: the divisor is 8, not 15.
        EXPECT_NEAR(averageQuietly(), (2 * rootOctantValue(3) + 6 * rootOctantValue(5)) / 8, 1e-6);
    }
}

TEST_F(IsoValueTest, BlurReadsTheBlurredValues) {
    for (const bool ptsNode : {false, true}) {
        SCOPED_TRACE(ptsNode ? "node counts" : "octant counts");
        startWaveletRun(2, [&](RunConfig& c) {
            c.eval_pass = true;
            c.blur = true;
            c.pts_node = ptsNode;
        });
        OctNode* leaf = createNode();
        children(tree.root)[6] = leaf;
        // Both nodes are filled because node counts take the leaf's value from octant 6 of the
        // root, while octant counts read the leaf itself. An average of 1 would mean that the
        // unblurred values were used.
        for (OctNode* node : {tree.root, leaf}) {
            for (int i = 0; i < 8; ++i) {
                functionValues(node)[i] = 1.0f;
                blurValues(node)[i] = 2.0f;
            }
        }
        if (ptsNode) {
            *nodePointCount(leaf) = 3;
        } else {
            octantCounts(leaf)[1] = 3;
        }
        EXPECT_EQ(averageQuietly(), 2.0);
    }
}

TEST_F(IsoValueTest, NoPointsGiveAValueThatIsNotANumber) {
    for (const bool ptsNode : {false, true}) {
        SCOPED_TRACE(ptsNode ? "node counts" : "octant counts");
        startWaveletRun(3, [&](RunConfig& c) { c.pts_node = ptsNode; });
        // Gives the root nonzero octant values, so only the absence of points can make the average
        // undefined.
        coeffs(tree.root)[1] = 0.5f;
        EXPECT_TRUE(std::isnan(averageQuietly()));
    }
}

TEST_F(IsoValueTest, StageSetsTheIsoValue) {
    startWaveletRun(1);
    // Slot 0 alone makes every octant 0.25, so the average is exactly 0.25 whichever octant holds
    // the points.
    coeffs(tree.root)[0] = 0.25f;
    octantCounts(tree.root)[2] = 4;
    testing::internal::CaptureStdout();
    isoValueStage(0, runConfig.cellsPerAxis);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "calc average func val at pts\n");
    // The stage returns its result through the process-wide isoValue, which startWaveletRun() had
    // reset.
    EXPECT_EQ(isoValue, 0.25);
}

} // namespace
