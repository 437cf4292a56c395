#include "common/work_threads.h"
#include "slabwave/wavelet/point_share.h"
#include "tests/slabwave/wavelet/wavelet_run.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

class PointShareTest : public testing::Test {
  protected:
    void TearDown() override {
        slabDepthCountMultiple = 1;
        clearPreparedShares();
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
        if (runConfig.pts_node) {
            *nodePointCount(node) *= 2;
            return;
        }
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

// A plane z = 0.5 + 0.3 cells over [lo, hi)^2, points at cell centres: spacing (in finest
// cells) `below` where the coordinate along axis (0 x, 1 y) is under split, `above` elsewhere.
void insertSplitPlane(float lo, float hi, int axis, float split, float below, float above) {
    const float z = 0.5f + 0.3f * Cell;
    for (float u = lo + 0.5f * Cell; u < hi;) {
        const float spacing = (u < split ? below : above) * Cell;
        for (float v = lo + 0.5f * Cell; v < hi; v += spacing) {
            insertNormalised(axis == 0 ? Vec3f{u, v, z} : Vec3f{v, u, z});
        }
        u += spacing;
    }
}

TEST_F(PointShareTest, DensityShareReadsTheCellsAroundThePointWhereverTheirPathsPart) {
    // The cells a share counts lie on both sides of planes where the tree's paths part: the
    // root's centre, a plane a few levels down, the domain's lower faces. Each query lies far
    // enough (16 cells) from the split that every cell it reads is sampled evenly, so its share
    // is the spacing squared of its own side (in finest cells); reading a cell of the other side,
    // or of the wrong octant, shows as a share of the other side's.
    struct Case {
        int axis;        // 0: sampling changes along x, 1: along y
        float lo, split; // the sampled square [lo, lo + 0.5)^2 and where the spacing changes
        float across;    // the other coordinate of the queries
    };
    const Case cases[] = {
        {0, 0.25f, 0.5f, 0.5f + 0.3f * Cell},     // split and queries on the root's centre planes
        {1, 0.25f, 0.5f, 0.5f + 0.3f * Cell},     // the same along y
        {0, 0.25f, 0.375f, 0.625f - 0.2f * Cell}, // split three levels down
        {1, 0.25f, 0.375f, 0.25f + 20 * Cell},    // the same along y, near a depth-2 plane
        {0, 0.0f, 0.25f, 0.5f * Cell},            // queries against the domain's lower faces
        {1, 0.0f, 0.25f, 0.0f},                   // on the lower face itself
    };
    for (const Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        for (const bool ptsNode : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "daub4 " << (wavelet == Wavelet::Daub4) << ", pts_node " << ptsNode
                             << ", axis " << c.axis << ", split " << c.split << ", across "
                             << c.across);
                startWaveletRun(Depth, [&](RunConfig& rc) {
                    rc.wavelet = wavelet;
                    rc.pts_node = ptsNode;
                    rc.weights = Weights::Density;
                });
                insertSplitPlane(c.lo, c.lo + 0.5f, c.axis, c.split, 1.0f, 2.0f);
                const float z = 0.5f + 0.3f * Cell;
                for (const float offset : {-16.5f * Cell, 16.5f * Cell}) {
                    const float along = c.split + offset;
                    const Vec3f query =
                        c.axis == 0 ? Vec3f{along, c.across, z} : Vec3f{c.across, along, z};
                    // With pts_node the finest counted cell is the leaf, twice as wide.
                    const float expected = (offset < 0.0f ? 1.0f : 4.0f) * (ptsNode ? 0.25f : 1.0f);
                    EXPECT_NEAR(densityShare(query), expected, 1e-4f * expected)
                        << "offset " << offset / Cell << " cells";
                }
            }
        }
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

TEST_F(PointShareTest, FactorsPreparedForABatchAreThoseOfEachPointAlone) {
    // A batch whose points read the same blocks of cells at some depths and not at others, in
    // a scrambled order: the sampling changes across the root's centre plane and from cell to
    // cell, the queries lie
    // on cell planes, the domain's lower faces, the slab's planes and in the slab below, some
    // repeated, one with a zero normal. Computed ahead on the threads, or one after another
    // while the counts are held fixed, every factor is the one the point gets alone, bit for bit.
    std::vector<Vec3f> positions;
    const float zs[] = {0.5f + 0.3f * Cell, 0.5f, 0.5f + 0.9f * Cell, 0.5f - 0.2f * Cell};
    for (int i = 0; i < 48; ++i) {
        for (int j = 0; j < 48; ++j) {
            const float x = 0.5f + (static_cast<float>(i) - 24.0f) * 0.75f * Cell;
            const float y = 0.5f + (static_cast<float>(j) - 24.0f) * 0.5f * Cell;
            positions.push_back({x, y, zs[(i + 3 * j) % 4]});
        }
    }
    for (const Vec3f extra :
         {Vec3f{0.0f, 0.5f, 0.5f + 0.3f * Cell}, Vec3f{0.5f, 0.0f, 0.5f}, Vec3f{0.0f, 0.0f, 0.5f},
          Vec3f{0.5f, 0.5f, 0.5f}, Vec3f{0.5f, 0.5f, 0.5f}}) {
        positions.push_back(extra);
    }
    // Scrambled: each step jumps across the square.
    std::vector<StreamPoint> batch;
    const size_t n = positions.size();
    for (size_t k = 0, i = 0; k < n; ++k, i = (i + 1237) % n) {
        batch.push_back(streamPoint(positions[i], {0.0f, 0.6f, 0.8f}));
    }
    batch[7].normal = {0.0f, 0.0f, 0.0f};
    for (const Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        for (const bool ptsNode : {false, true}) {
            for (const int32_t multiple : {1, 2}) {
                SCOPED_TRACE(testing::Message()
                             << "daub4 " << (wavelet == Wavelet::Daub4) << ", pts_node " << ptsNode
                             << ", inserted " << multiple << "x");
                startWaveletRun(Depth, [&](RunConfig& rc) {
                    rc.wavelet = wavelet;
                    rc.pts_node = ptsNode;
                    rc.weights = Weights::Density;
                });
                insertSplitPlane(0.0f, 0.75f, 0, 0.5f, 1.0f, 2.0f);
                insertSplitPlane(0.375f, 0.625f, 1, 0.5f, 0.5f, 4.0f);
                // Scattered points, so that neighbouring cells hold different counts.
                uint32_t state = 12345;
                const auto next = [&state] {
                    state = state * 1664525u + 1013904223u;
                    return static_cast<float>(state >> 8) / 16777216.0f;
                };
                for (int i = 0; i < 4000; ++i) {
                    const float x = 0.375f + 0.25f * next();
                    insertNormalised({x, 0.375f + 0.25f * next(), 0.5f + 0.6f * next() * Cell});
                }
                if (multiple == 2) {
                    addSlabDepthCounts(runConfig.slabDepth);
                }
                slabDepthCountMultiple = multiple;
                std::vector<uint32_t> alone;
                for (const StreamPoint& point : batch) {
                    alone.push_back(std::bit_cast<uint32_t>(pointShareFactor(point)));
                }
                for (const int threadCount : {1, 3}) {
                    WorkThreads threads(threadCount);
                    if (threadCount > 1) {
                        // Ordered ahead, as beside the additions of the batch before.
                        orderShareBatch(batch.data(), batch.size());
                    }
                    prepareShareFactors(batch.data(), batch.size(), threads);
                    for (size_t i = 0; i < batch.size(); ++i) {
                        ASSERT_EQ(std::bit_cast<uint32_t>(pointShareFactor(batch[i])), alone[i])
                            << threadCount << " threads, point " << i << " at "
                            << batch[i].position.x << " " << batch[i].position.y << " "
                            << batch[i].position.z;
                    }
                    // A point outside the batch is computed as before, also after the batch.
                    const StreamPoint copy = batch[3];
                    EXPECT_EQ(std::bit_cast<uint32_t>(pointShareFactor(copy)), alone[3]);
                    clearPreparedShares();
                    EXPECT_EQ(std::bit_cast<uint32_t>(pointShareFactor(batch[5])), alone[5]);
                }
                // With the counts held fixed, one point after another keeps the counts read.
                const FixedShareCounts fixed;
                for (size_t i = 0; i < batch.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(pointShareFactor(batch[i])), alone[i])
                        << "counts held fixed, point " << i;
                }
            }
        }
    }
}

// How many queries get another share when computed one after another while the counts are
// held fixed (so through the thread's memo of blocks) than alone; the first few are reported.
int sharesChangedByTheMemo(const std::vector<Vec3f>& queries) {
    std::vector<uint32_t> alone;
    for (const Vec3f q : queries) {
        alone.push_back(std::bit_cast<uint32_t>(densityShare(q)));
    }
    int changed = 0;
    const FixedShareCounts fixed;
    for (size_t i = 0; i < queries.size(); ++i) {
        const float share = densityShare(queries[i]);
        if (std::bit_cast<uint32_t>(share) != alone[i] && ++changed <= 3) {
            ADD_FAILURE() << "query " << i << " at " << queries[i].x << " " << queries[i].y << " "
                          << queries[i].z << ": " << share << " through the memo, "
                          << std::bit_cast<float>(alone[i]) << " alone";
        }
    }
    return changed;
}

TEST_F(PointShareTest, MemoKeepsApartBlocksThatDifferInOneCoordinateOnly) {
    // A line of cells along one axis, cell i holding 64 + i % 7 points, and queries on the
    // planes between its cells: each query reads one block of the finest depth (full, so no
    // coarser one), the blocks differing only in their coordinate along the line. There are
    // more of them than the memo has slots per depth, so some share a slot whatever the slots'
    // hash: a block taken for another there gives the counts of other cells.
    constexpr int32_t RunDepth = 11; // finest cells 1/2048
    constexpr double Finest = 1.0 / 2048.0;
    constexpr int Cells = 1040;                                // 1039 blocks along the line
    const float across = static_cast<float>(1032.5 * Finest);  // the line's cell across it
    const float between = static_cast<float>(1032.0 * Finest); // queries: cells 1031 and 1032
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << "line along axis " << axis);
        startWaveletRun(RunDepth, [](RunConfig& rc) { rc.weights = Weights::Density; });
        const auto at = [&](float along, float other) {
            Vec3f p{other, other, other};
            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = along;
            return p;
        };
        for (int i = 0; i < Cells; ++i) {
            for (int k = 0; k < 64 + i % 7; ++k) {
                insertNormalised(at(static_cast<float>((i + 0.5) * Finest), across));
            }
        }
        std::vector<Vec3f> queries;
        for (int i = 1; i < Cells; ++i) {
            queries.push_back(at(static_cast<float>(i * Finest), between));
        }
        EXPECT_EQ(sharesChangedByTheMemo(queries), 0);
    }
}

TEST_F(PointShareTest, MemoKeepsApartBlocksOfTwoDepthsWithTheSameCoordinates) {
    // Two points in each finest cell of the domain's lowest 4^3 corner: at the query 1.25 cells
    // from the corner along each axis the finest depth is sparse (2 points a cell), the next
    // coarser one full (16), and the lowest blocks of both depths are at (0, 0, 0). Taking the
    // finest block's counts for the coarser one would make the share read coarser depths still.
    startWaveletRun(11, [](RunConfig& rc) { rc.weights = Weights::Density; });
    const double finest = 1.0 / 2048.0;
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            for (int z = 0; z < 4; ++z) {
                const Vec3f centre{static_cast<float>((x + 0.5) * finest),
                                   static_cast<float>((y + 0.5) * finest),
                                   static_cast<float>((z + 0.5) * finest)};
                insertNormalised(centre);
                insertNormalised(centre);
            }
        }
    }
    const auto corner = static_cast<float>(1.25 * finest);
    EXPECT_EQ(sharesChangedByTheMemo({{corner, corner, corner}}), 0);
}

// The cell that holds coordinate u along one axis, for cells of the given edge from lo, as
// insertion puts a point: one exactly on a plane between two cells goes to the lower one.
int64_t cellHolding(double u, double lo, double edge) {
    return std::max<int64_t>(0, static_cast<int64_t>(std::ceil((u - lo) / edge)) - 1);
}

TEST_F(PointShareTest, PointsNearFindsThePointsInTheCellsAroundWhereverTheirPathsPart) {
    // One point on planes where the tree's paths part (the root's centre, a plane three levels
    // down, the domain's lower faces, off every plane), queries around it on a grid of quarter
    // cells: points are near exactly when the point's cell is one of the 8 cells whose centres
    // surround the query, at each number of levels above the finest.
    const Vec3f points[] = {
        {0.5f, 0.5f, 0.5f + 0.3f * Cell},
        {0.375f, 0.5f + 0.5f * Cell, 0.5f + 0.3f * Cell},
        {0.0f, 0.0f, 0.5f + 0.3f * Cell},
        {0.5f - 0.25f * Cell, 0.625f, 0.5f + 0.3f * Cell},
    };
    for (const Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
        for (const bool ptsNode : {false, true}) {
            for (const Vec3f point : points) {
                startWaveletRun(Depth, [&](RunConfig& rc) {
                    rc.wavelet = wavelet;
                    rc.pts_node = ptsNode;
                });
                insertNormalised(point);
                const int32_t finest = ptsNode ? runConfig.treeDepth : runConfig.treeDepth + 1;
                for (const int32_t levels : {1, 2, 3}) {
                    const int32_t depth = finest - levels;
                    const double lo[3] = {runConfig.domainMin.x, runConfig.domainMin.y,
                                          runConfig.domainMin.z};
                    const double edge =
                        (runConfig.domainMax.x - runConfig.domainMin.x) * std::ldexp(1.0, -depth);
                    const double at[3] = {point.x, point.y, point.z};
                    for (int i = -8; i <= 8; ++i) {
                        for (int j = -8; j <= 8; ++j) {
                            const Vec3f q{static_cast<float>(at[0] + 0.25 * i * edge),
                                          static_cast<float>(at[1] + 0.25 * j * edge),
                                          static_cast<float>(at[2] + 0.5 * edge)};
                            const double query[3] = {q.x, q.y, q.z};
                            bool expected = true;
                            for (int a = 0; a < 3; ++a) {
                                const auto lowest = static_cast<int64_t>(
                                    std::floor((query[a] - lo[a]) / edge - 0.5));
                                const int64_t cell = cellHolding(at[a], lo[a], edge);
                                expected = expected && (cell == lowest || cell == lowest + 1);
                            }
                            ASSERT_EQ(pointsNear(q, levels), expected)
                                << "daub4 " << (wavelet == Wavelet::Daub4) << ", pts_node "
                                << ptsNode << ", point " << point.x << " " << point.y << " "
                                << point.z << ", levels " << levels << ", query " << i << " " << j
                                << " quarter cells off";
                        }
                    }
                }
            }
        }
    }
}

} // namespace
