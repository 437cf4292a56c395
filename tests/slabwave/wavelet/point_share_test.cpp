#include "slabwave/wavelet/point_share.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

class PointShareTest : public testing::Test {
  protected:
    void TearDown() override {
        slabDepthCountMultiple = 1;
        endWaveletRun();
    }
};

constexpr int32_t Depth = 8;
constexpr float Cell = 1.0f / 256.0f; // finest cell edge at depth 8, both bases

// A plane z = 0.5 + 0.3 cells sampled on a square grid of the given spacing (in finest cells)
// over x, y in [lo, hi), inserted as the reading stage does; spacing may differ left and right
// of x = split.
void insertPlane(float lo, float hi, float split, float leftSpacing, float rightSpacing) {
    const float z = 0.5f + 0.3f * Cell;
    for (float x = lo; x < hi;) {
        const float spacing = (x < split ? leftSpacing : rightSpacing) * Cell;
        for (float y = lo; y < hi; y += spacing) {
            insertNormalised({x, y, z});
        }
        x += spacing;
    }
}

// Doubles the counts of every node at the given depth, as a second pass of a streamed run
// leaves them.
void addSlabDepthCounts(int32_t slabDepth, OctNode* node = nullptr, int32_t depth = 0) {
    node = node == nullptr ? tree.root : node;
    if (depth == slabDepth) {
        for (int k = 0; k < 8; ++k) {
            octantCounts(node)[k] *= 2;
        }
        return;
    }
    for (int k = 0; k < 8; ++k) {
        if (OctNode* child = children(node)[k]) {
            addSlabDepthCounts(slabDepth, child, depth + 1);
        }
    }
}

float densityShare(Vec3f position) {
    StreamPoint point = streamPoint(position, {0.0f, 0.0f, 1.0f});
    return pointShareFactor(point);
}

TEST_F(PointShareTest, DensityShareIsTheAreaPerPointWhateverTheSampling) {
    // One point per spacing^2 finest cells: the share is spacing^2 cells, from 4 points per
    // cell to one point per 16 cells, in either pass.
    for (const Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        for (const float spacing : {0.5f, 1.0f, 2.0f, 4.0f}) {
            for (const int32_t multiple : {1, 2}) {
                SCOPED_TRACE(testing::Message()
                             << "daub4 " << (wavelet == Wavelet::Daub4) << ", spacing " << spacing
                             << ", inserted " << multiple << "x");
                startWaveletRun(Depth, [&](RunConfig& rc) {
                    rc.wavelet = wavelet;
                    rc.weights = Weights::Density;
                });
                insertPlane(0.375f, 0.625f, 1.0f, spacing, spacing);
                if (multiple == 2) {
                    // A second pass: the slab-depth nodes already hold the first pass's counts.
                    addSlabDepthCounts(runConfig.slabDepth);
                }
                slabDepthCountMultiple = multiple;
                const float expected = spacing * spacing;
                const Vec3f inside{0.5f + 0.25f * spacing * Cell, 0.5f + 0.25f * spacing * Cell,
                                   0.5f + 0.3f * Cell};
                EXPECT_NEAR(densityShare(inside), expected, 1e-4 * expected);
            }
        }
    }
}

TEST_F(PointShareTest, DensityShareChangesSmoothlyBetweenSparseAndDenseHalves) {
    // Left of x = 0.5 one point per 4 cells, right of it 4 points per cell: far from the
    // border the shares are 4 and 1/4, and across it they fall without a jump.
    startWaveletRun(Depth, [](RunConfig& rc) { rc.weights = Weights::Density; });
    insertPlane(0.375f, 0.625f, 0.5f, 2.0f, 0.5f);
    const float y = 0.5f + 0.5f * Cell;
    const float z = 0.5f + 0.3f * Cell;
    EXPECT_NEAR(densityShare({0.375f + 16 * Cell, y, z}), 4.0f, 4e-4f);
    EXPECT_NEAR(densityShare({0.625f - 16 * Cell, y, z}), 0.25f, 1e-4f);
    float previous = densityShare({0.5f - 12 * Cell, y, z});
    for (float x = 0.5f - 12 * Cell; x < 0.5f + 12 * Cell; x += 0.25f * Cell) {
        const float share = densityShare({x, y, z});
        SCOPED_TRACE(testing::Message() << "x - 0.5 = " << (x - 0.5f) / Cell << " cells");
        EXPECT_LE(share, previous * 1.0001f);
        EXPECT_GE(share, previous * 0.5f); // no step of more than half
        previous = share;
    }
}

TEST_F(PointShareTest, DensityShareIgnoresTheNormalsLengthAndCountsOnlyItsOwnSlab) {
    startWaveletRun(Depth, [](RunConfig& rc) { rc.weights = Weights::Density; });
    insertPlane(0.375f, 0.625f, 1.0f, 1.0f, 1.0f);
    // A second, denser plane just below z = 0.5 lies in the slab below: it changes nothing.
    for (float x = 0.375f; x < 0.625f; x += 0.25f * Cell) {
        for (float y = 0.375f; y < 0.625f; y += 0.25f * Cell) {
            insertNormalised({x, y, 0.5f - 0.3f * Cell});
        }
    }
    const Vec3f inside{0.5f + 0.25f * Cell, 0.5f + 0.25f * Cell, 0.5f + 0.3f * Cell};
    StreamPoint longNormal = streamPoint(inside, {0.0f, 3.0f, 4.0f});
    EXPECT_NEAR(pointShareFactor(longNormal) * 5.0f, 1.0f, 1e-4f);
}

} // namespace
