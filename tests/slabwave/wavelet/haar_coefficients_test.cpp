#include "common/work_threads.h"
#include "slabwave/wavelet/haar_coefficients.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace {

class HaarCoefficientsTest : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

// The node at the given depth on a path of child indices from the root.
OctNode* nodeOnPath(const int* path, int depth) {
    OctNode* node = tree.root;
    for (int d = 0; d < depth; ++d) {
        node = children(node)[path[d]];
    }
    return node;
}

// One point at (0.3, 0.6, 0.85) with normal (1, 0, 0) alone in a tree with leaves at depth 3.
// Per depth: the node's x integral f.x and the y and z wavelet signs at the point, worked out
// by hand from the node boxes.
struct PathNode {
    int depth;
    double fx;
    double sigmaY;
    double sigmaZ;
};

constexpr PathNode SinglePointPath[] = {
    {0, 0.3, -1, -1}, // [0,1]^3: t = (0.3, 0.6, 0.85)
    {1, 0.4, +1, -1}, // [0,.5]x[.5,1]x[.5,1]: t = (0.6, 0.2, 0.7)
    {2, 0.2, +1, +1}, // [.25,.5]x[.5,.75]x[.75,1]: t = (0.2, 0.4, 0.4)
    {3, 0.4, -1, -1}, // [.25,.375]x[.5,.625]x[.75,.875]: t = (0.4, 0.8, 0.8)
};
constexpr int SinglePointChildren[] = {6, 5, 0};

TEST_F(HaarCoefficientsTest, SinglePointFillsTheSlotsOfEveryNodeAboveTheThreshold) {
    struct Case {
        int threshold;
        int copies; // the same point inserted this often: it then stands for 1/copies
    };
    for (const Case c : {Case{-1, 1}, Case{1, 1}, Case{-1, 2}}) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", copies " << c.copies);
        startWaveletRun(4); // leaves at depth 3
        const Vec3f position{0.3f, 0.6f, 0.85f};
        for (int i = 0; i < c.copies; ++i) {
            insertNormalised(position);
        }
        StreamPoint point = streamPoint(position, {1.0f, 0.0f, 0.0f});
        addPointHaar(point, c.threshold);

        for (const PathNode& row : SinglePointPath) {
            SCOPED_TRACE(testing::Message() << "depth " << row.depth);
            const float* slots = coeffs(nodeOnPath(SinglePointChildren, row.depth));
            const double lx = row.depth > c.threshold
                                  ? std::pow(0.25, 3 - row.depth + 1) * row.fx / c.copies
                                  : 0.0;
            const double expected[8] = {0.0, lx,
                                        0.0, 0.5 * row.sigmaY * lx,
                                        0.0, 0.5 * row.sigmaZ * lx,
                                        0.0, row.sigmaY * row.sigmaZ * lx / 3.0};
            for (int n = 0; n < 8; ++n) {
                EXPECT_NEAR(slots[n], expected[n], 1e-6 * std::abs(expected[n]) + 1e-12)
                    << "slot " << n;
            }
        }
        // The point's normal ends scaled by 0.25 per level of the path and 1 / copies.
        EXPECT_FLOAT_EQ(point.normal.x, static_cast<float>(std::pow(0.25, 4) / c.copies));
    }
}

TEST_F(HaarCoefficientsTest, PointOnTheCentrePlaneCountsAsLowerHalf) {
    startWaveletRun(2);                      // leaves at depth 1
    insertNormalised({0.5f, 0.25f, 0.25f});  // x exactly on the root's centre plane: child 0
    insertNormalised({0.75f, 0.25f, 0.25f}); // child 1
    ASSERT_NE(children(tree.root)[0], nullptr);
    ASSERT_NE(children(tree.root)[1], nullptr);

    StreamPoint point = streamPoint({0.5f, 0.25f, 0.25f}, {0.0f, 1.0f, 0.0f});
    addPointHaar(point, -1);

    // Child 0 ([0, 0.5]^3, t.y = 0.5): normal 0.25, f.y = 0.5.
    const float* lower = coeffs(children(tree.root)[0]);
    EXPECT_FLOAT_EQ(lower[2], 0.125f);
    const float* upper = coeffs(children(tree.root)[1]);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(upper[n], 0.0f) << "slot " << n;
    }
    // Root: t.x = 0.5 is not above the centre, so the x sign is +1 in slot 3.
    const float* root = coeffs(tree.root);
    EXPECT_FLOAT_EQ(root[2], 1.0f / 64);
    EXPECT_FLOAT_EQ(root[3], 1.0f / 128);
}

TEST_F(HaarCoefficientsTest, OppositeNormalsAtOnePositionAddOppositeAmounts) {
    startWaveletRun(3);
    const Vec3f position{0.7f, 0.2f, 0.4f};
    insertNormalised(position);
    insertNormalised(position);
    float added[2][8];
    const Vec3f normals[2] = {{0.6f, -0.3f, 0.8f}, {-0.6f, 0.3f, -0.8f}};
    for (int k = 0; k < 2; ++k) {
        for (int n = 0; n < 8; ++n) {
            coeffs(tree.root)[n] = 0.0f;
        }
        StreamPoint point = streamPoint(position, normals[k]);
        addPointHaar(point, -1);
        for (int n = 0; n < 8; ++n) {
            added[k][n] = coeffs(tree.root)[n];
        }
    }
    EXPECT_NE(added[0][7], 0.0f);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(added[1][n], -added[0][n]) << "slot " << n;
    }
}

// Every node's coefficients, as bits, in the order of their places.
std::vector<uint32_t> coefficientBits() {
    std::vector<uint32_t> bits;
    for (const auto& [place, node] : TreeIndex().byPlace) {
        for (int n = 0; n < 8; ++n) {
            uint32_t b = 0;
            std::memcpy(&b, &coeffs(node)[n], sizeof b);
            bits.push_back(b);
        }
    }
    return bits;
}

void clearCoefficients() {
    for (const auto& [place, node] : TreeIndex().byPlace) {
        for (int n = 0; n < 8; ++n) {
            coeffs(node)[n] = 0.0f;
        }
    }
}

// The shared-out additions in batches end every coefficient with the bits of the points added
// one after another, and leave the batches' points as they were. Points lie both in the tree and
// off it (their paths end above the leaves: pruned away with prune), clustered so that some tiles
// of columns get many points and others none; batches follow one another with the coarse additions
// of each still pending while the next descends, one batch a single point, each batch sorted by
// tile on its own or beside the descents of the batch before. A tree shallower than the tiles
// and thresholds above the tile depth are among the cases.
TEST_F(HaarCoefficientsTest, BatchesOnThreadsAddExactlyAsOnePointAfterAnother) {
    struct Case {
        int depth;
        int threshold;
        bool prune;
        int threads;
        Weights weights = Weights::Count;
        bool ptsNode = false;
    };
    const Case cases[] = {
        {7, HaarFromTheRoot, false, 3},
        {7, HaarFromTheRoot, true, 13},
        {7, 2, false, 13},
        {7, 5, true, 2},
        {3, HaarFromTheRoot, false, 13},
        {8, 1, false, 1},
        {7, HaarFromTheRoot, false, 13, Weights::Area},
        {7, HaarFromTheRoot, true, 6, Weights::Density},
        {7, 1, false, 13, Weights::Count, true},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << c.depth << ", threshold " << c.threshold << ", prune "
                     << c.prune << ", threads " << c.threads << ", weights "
                     << static_cast<int>(c.weights) << ", pts_node " << c.ptsNode);
        startWaveletRun(c.depth, [&](RunConfig& config) {
            config.prune = c.prune;
            config.weights = c.weights;
            config.pts_node = c.ptsNode;
        });
        std::vector<StreamPoint> points;
        uint32_t state = 12345;
        const auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 3000; ++i) {
            // Two in three points near a corner, the rest anywhere; one in seven on a border
            // between columns of depth 5 along x or y (it belongs to the lower column).
            const float spread = i % 3 == 2 ? 1.0f : 0.2f;
            Vec3f position{spread * next(), spread * next(), next()};
            if (i % 7 == 1) {
                position.x = std::ceil(position.x * 32.0f) / 32.0f;
            } else if (i % 7 == 5) {
                position.y = std::ceil(position.y * 32.0f) / 32.0f;
            }
            points.push_back(streamPoint(position, {next() - 0.5f, next() - 0.5f, 1.0f}));
            if (i % 5 != 4) {
                insertNormalised(position);
            }
        }

        std::vector<StreamPoint> alone = points;
        int32_t contributedAlone = 0;
        for (StreamPoint& point : alone) {
            contributedAlone += addPointHaar(point, c.threshold) ? 1 : 0;
        }
        const std::vector<uint32_t> expected = coefficientBits();
        clearCoefficients();

        WorkThreads threads(c.threads);
        // Each batch sorted by tile in a step of its own, or handed on ahead to be sorted
        // beside the descents of the batch before.
        for (const bool handedAhead : {false, true}) {
            SCOPED_TRACE(handedAhead ? "handed ahead" : "sorted on its own");
            clearCoefficients();
            std::vector<StreamPoint> batched = points;
            int32_t contributed = 0;
            int alongside = 0;
            const size_t batchEnds[] = {1000, 1001, 2500, 3000};
            if (handedAhead) {
                prepareHaarBatch(batched.data(), batchEnds[0], threads, [&] { ++alongside; });
            }
            size_t begin = 0;
            for (size_t b = 0; b < std::size(batchEnds); ++b) {
                const size_t end = batchEnds[b];
                const size_t nextEnd = b + 1 < std::size(batchEnds) ? batchEnds[b + 1] : end;
                if (handedAhead) {
                    contributed +=
                        addPointsHaar(batched.data() + begin, end - begin, batched.data() + end,
                                      nextEnd - end, c.threshold, threads, [&] { ++alongside; });
                } else {
                    contributed += addPointsHaar(batched.data() + begin, end - begin, c.threshold,
                                                 threads, [&] { ++alongside; });
                }
                begin = end;
            }
            finishPointsHaar(threads);

            EXPECT_EQ(alongside, handedAhead ? 5 : 4);
            EXPECT_EQ(contributed, contributedAlone);
            // The off-tree points are pruned away with prune and give terms without.
            EXPECT_EQ(contributedAlone < 3000, c.prune);
            EXPECT_EQ(coefficientBits(), expected);
            // The batches are only read: their descents rescale copies of the points.
            for (size_t i = 0; i < points.size(); ++i) {
                ASSERT_EQ(std::memcmp(&batched[i], &points[i], sizeof(StreamPoint)), 0)
                    << "point " << i;
            }
        }
    }
}

} // namespace
