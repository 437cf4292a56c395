#include "common/work_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "tests/slabwave/wavelet/d4_run.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <vector>

namespace {

class D4Coefficients : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

using Coefficients = std::array<float, 8>;

void clearAllCoefficients(const TreeIndex& index) {
    for (const auto& entry : index.placeOf) {
        for (int n = 0; n < 8; ++n) {
            coeffs(entry.first)[n] = 0.0f;
        }
    }
}

float component(Vec3f v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// What one point adds to the neighbour at offset (i, j, k) of a node at the given depth, the
// point having node-relative coordinate t there, written out from the rule: per axis and
// offset o the samples at t - o, then the eight slot formulas added onto the coefficients c.
// Slots 1, 2 and 4 are summed in float; slots 0, 3, 5, 6 and 7 in double, rounded once per
// addition.
void addRuleIncrement(Coefficients& c, Vec3f t, Vec3f normal, float scaledWeight, int depth,
                      const int (&offset)[3]) {
    float p[3], q[3], r[3], s[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float x = component(t, axis) - static_cast<float>(offset[axis]);
        const float n = component(normal, axis);
        p[axis] = sampleTable(phiTable, x);
        q[axis] = sampleTable(psiTable, x);
        r[axis] = sampleTable(psiInt2Table, x) * n * scaledWeight;
        s[axis] =
            depth == 2
                ? static_cast<float>(sampleTable(phiIntTable, x) * n * scaledWeight * (1.0 / 3.0))
                : 0.0f;
    }
    const double third = 1.0 / 3.0;
    if (depth == 2) {
        const float sum = s[0] * p[1] * p[2] + p[0] * s[1] * p[2] + p[0] * p[1] * s[2];
        c[0] = static_cast<float>(c[0] + third * sum);
    }
    c[1] = c[1] + r[0] * p[1] * p[2];
    c[2] = c[2] + p[0] * r[1] * p[2];
    c[4] = c[4] + p[0] * p[1] * r[2];
    c[3] = static_cast<float>(c[3] + 0.5 * (r[0] * q[1] + q[0] * r[1]) * p[2]);
    c[5] = static_cast<float>(c[5] + 0.5 * (r[0] * q[2] + q[0] * r[2]) * p[1]);
    c[6] = static_cast<float>(c[6] + 0.5 * (r[1] * q[2] + q[1] * r[2]) * p[0]);
    c[7] = static_cast<float>(
        c[7] + third * (r[0] * q[1] * q[2] + q[0] * r[1] * q[2] + q[0] * q[1] * r[2]));
}

struct PathNode {
    Place place;
    OctNode* node;
    int octant; // child index of the point's octant in this node
};

// The point's path from the root through existing children, by the strict centre rule.
std::vector<PathNode> pathOf(const TreeIndex& index, Vec3f p) {
    std::vector<PathNode> path;
    Place place{0, 0, 0, 0};
    while (OctNode* node = index.at(place)) {
        const Vec3f corner = cornerOf(place);
        const float half = edgeOf(place) * 0.5f;
        const int xBit = p.x > corner.x + half ? 1 : 0;
        const int yBit = p.y > corner.y + half ? 1 : 0;
        const int zBit = p.z > corner.z + half ? 1 : 0;
        path.push_back({place, node, xBit + 2 * yBit + 4 * zBit});
        place = {place.depth + 1, 2 * place.x + xBit, 2 * place.y + yBit, 2 * place.z + zBit};
    }
    return path;
}

// Adds what accumulating the point gives every node onto expected, keyed by node (absent = all
// zero); also the point's expected weight.
void addExpectedOfPoint(const TreeIndex& index, const StreamPoint& point, int32_t threshold,
                        int32_t maxDepth, float& weight,
                        std::map<OctNode*, Coefficients>& expected) {
    const std::vector<PathNode> path = pathOf(index, point.position);
    const PathNode& deepest = path.back();
    const int32_t localCount = runConfig.pts_node ? *nodePointCount(deepest.node)
                                                  : octantCounts(deepest.node)[deepest.octant];
    const float leafScale = std::ldexp(1.0f, 2 * deepest.place.depth);
    weight =
        static_cast<float>(0.25 / static_cast<double>(leafScale * static_cast<float>(localCount)));
    for (const PathNode& step : path) {
        const int depth = step.place.depth;
        if (depth <= threshold || depth > maxDepth) {
            continue;
        }
        const Vec3f corner = cornerOf(step.place);
        const float edge = edgeOf(step.place);
        const Vec3f t{(point.position.x - corner.x) / edge, (point.position.y - corner.y) / edge,
                      (point.position.z - corner.z) / edge};
        const float scaledWeight = std::ldexp(1.0f, 2 * depth) * weight;
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    OctNode* target =
                        index.at({depth, step.place.x + i, step.place.y + j, step.place.z + k});
                    if (target != nullptr) {
                        addRuleIncrement(expected[target], t, point.normal, scaledWeight, depth,
                                         {i, j, k});
                    }
                }
            }
        }
    }
}

// Every node's coefficients equal expected (absent = all zero), bit for bit.
void expectCoefficients(const TreeIndex& index, const std::map<OctNode*, Coefficients>& expected) {
    for (const auto& [node, place] : index.placeOf) {
        const auto found = expected.find(node);
        const Coefficients want = found == expected.end() ? Coefficients{} : found->second;
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(coeffs(node)[n], want[n])
                << "depth " << place.depth << " at " << place.x << "," << place.y << "," << place.z
                << " slot " << n;
        }
    }
}

const Vec3f SomePositions[] = {
    {0.5f, 0.3f, 0.7f},    // x on the depth-2 centre: t = 1 in the depth-3 node below it
    {0.37f, 0.81f, 0.12f}, // shares its finest octant with the next point (n_L = 2)
    {0.36f, 0.80f, 0.11f},
    {1.0f, 0.0f, 0.25f}, // on the faces of the unit cube, z on a depth-3 centre
    {0.9f, 0.55f, 0.42f},
};
const Vec3f SomeNormals[] = {{0.3f, -0.8f, 0.5f},
                             {-0.6f, 0.1f, 0.7f},
                             {0.2f, 0.2f, -0.9f},
                             {1.5f, -0.25f, 0.05f},
                             {-0.4f, -0.4f, 0.3f}};

TEST_F(D4Coefficients, EachPointAddsTheRuleValueToItsNodesAndTheirNeighbours) {
    struct Case {
        const char* name;
        bool ptsNode;
        bool link;
        int pointCount;
        int32_t threshold, maxDepth;
    };
    const Case cases[] = {
        {"one pass: every depth from 2", false, true, 5, 1, 100},
        {"first pass: down to the slab depth", false, true, 5, 1, 3},
        {"second pass: below the slab depth", false, true, 5, 2, 100},
        {"pts_node", true, true, 5, 1, 100},
        {"no links: only the path nodes", false, false, 1, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startD4Run(3, c.ptsNode); // leaves at depth 4, edge 1/4
        for (int i = 0; i < c.pointCount; ++i) {
            insertNormalised(SomePositions[i]);
        }
        if (c.link) {
            linkNeighboursAll();
        }
        const TreeIndex index;
        for (int i = 0; i < c.pointCount; ++i) {
            SCOPED_TRACE(i);
            clearAllCoefficients(index);
            StreamPoint point = streamPoint(SomePositions[i], SomeNormals[i]);
            float expectedWeight = 0.0f;
            std::map<OctNode*, Coefficients> expected;
            addExpectedOfPoint(index, point, c.threshold, c.maxDepth, expectedWeight, expected);
            addPointD4(point, c.threshold, c.maxDepth);
            EXPECT_EQ(point.weight, expectedWeight);
            expectCoefficients(index, expected);
            int touched = 0;
            for (const auto& [node, place] : index.placeOf) {
                touched += coeffs(node)[1] != 0.0f ? 1 : 0;
                // The scaling coefficient lives at depth 2 only.
                if (place.depth != 2) {
                    EXPECT_EQ(coeffs(node)[0], 0.0f);
                }
            }
            EXPECT_GT(touched, 0);
        }
    }
}

// Points one after another onto the same nodes: each addition onto a coefficient that is no
// longer zero rounds as the rule says (float sums in slots 1, 2 and 4, double sums rounded
// once in the others), which a first addition onto zero cannot show.
TEST_F(D4Coefficients, PointsOneAfterAnotherAddOntoTheSumsByTheRule) {
    struct Case {
        const char* name;
        bool ptsNode;
        int32_t threshold, maxDepth;
    };
    const Case cases[] = {
        {"every depth from 2", false, 1, 100},
        {"pts_node, below depth 2", true, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startD4Run(3, c.ptsNode);
        for (const Vec3f& position : SomePositions) {
            insertNormalised(position);
        }
        linkNeighboursAll();
        const TreeIndex index;
        std::map<OctNode*, Coefficients> expected;
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < std::size(SomePositions); ++i) {
                StreamPoint point = streamPoint(SomePositions[i], SomeNormals[i]);
                float expectedWeight = 0.0f;
                addExpectedOfPoint(index, point, c.threshold, c.maxDepth, expectedWeight, expected);
                addPointD4(point, c.threshold, c.maxDepth);
            }
        }
        expectCoefficients(index, expected);
    }
}

// At node-relative t = 1 the -1 neighbour reads the tables at x = 2, where the scaling
// function, the wavelet and its integral are 0: below depth 2 it receives nothing at all.
TEST_F(D4Coefficients, CoordinateOneGivesTheMinusNeighbourNothingBelowDepthTwo) {
    startD4Run(3);
    const Vec3f position{0.5f, 0.3f, 0.7f};
    insertNormalised(position);
    linkNeighboursAll();
    StreamPoint point = streamPoint(position, {0.3f, -0.8f, 0.5f});
    addPointD4(point, 1, 100);
    const TreeIndex index;
    OctNode* node = index.at({3, 2, 2, 3}); // x in [0, 0.5]: t.x = 1
    ASSERT_NE(node, nullptr);
    for (int j = -1; j <= 1; ++j) {
        for (int k = -1; k <= 1; ++k) {
            for (int n = 0; n < 8; ++n) {
                EXPECT_EQ(coeffs(neighbourAt(node, -1, j, k))[n], 0.0f);
            }
            EXPECT_NE(coeffs(neighbourAt(node, 0, j, k))[1], 0.0f);
        }
    }
}

TEST_F(D4Coefficients, OppositeNormalsAddOppositeAmounts) {
    startD4Run(3);
    const Vec3f position{0.37f, 0.81f, 0.12f};
    const Vec3f normal{0.3f, -0.8f, 0.5f};
    insertNormalised(position);
    insertNormalised(position);
    linkNeighboursAll();
    const TreeIndex index;
    auto accumulate = [](Vec3f n) {
        StreamPoint point = streamPoint({0.37f, 0.81f, 0.12f}, n);
        addPointD4(point, 1, 100);
    };
    accumulate(normal);
    std::map<OctNode*, Coefficients> first;
    float largest = 0.0f;
    for (const auto& entry : index.placeOf) {
        for (int n = 0; n < 8; ++n) {
            first[entry.first][n] = coeffs(entry.first)[n];
            largest = std::max(largest, std::fabs(coeffs(entry.first)[n]));
        }
    }
    ASSERT_GT(largest, 0.0f);
    clearAllCoefficients(index);
    accumulate({-normal.x, -normal.y, -normal.z});
    for (const auto& entry : index.placeOf) {
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(coeffs(entry.first)[n], -first[entry.first][n]) << "slot " << n;
        }
    }
    // Both on top of each other cancel up to the rounding of the double-precision slots.
    accumulate(normal);
    for (const auto& entry : index.placeOf) {
        for (int n = 0; n < 8; ++n) {
            EXPECT_NEAR(coeffs(entry.first)[n], 0.0f, largest * 1e-7f) << "slot " << n;
        }
    }
}

// Every node's coefficients, as bits, in the order of their places.
std::vector<uint32_t> coefficientBits(const TreeIndex& index) {
    std::vector<uint32_t> bits;
    for (const auto& [place, node] : index.byPlace) {
        for (int n = 0; n < 8; ++n) {
            uint32_t b = 0;
            std::memcpy(&b, &coeffs(node)[n], sizeof b);
            bits.push_back(b);
        }
    }
    return bits;
}

// Batches shared over threads end with the bits of one point after another. Most points sit in
// a few columns near a corner, so that the columns' groups are uneven in size, a few lie
// anywhere, and one lies far from the rest at a place the column counting of its batch skips
// (the third batch takes every point but its third into the counts), so that its columns lie
// beyond all those counted. One batch is a single point. Every seventh point is left out of the
// tree, and points 2001 and 2002, one after the other at the same place, both: where their path
// meets a node that holds no point, the second finds it so too.
TEST_F(D4Coefficients, BatchesOnThreadsAddExactlyAsOnePointAfterAnother) {
    struct Case {
        int32_t depth;
        int32_t threshold, maxDepth;
        bool prune;
        int threads;
    };
    const Case cases[] = {
        {6, D4FromTheUnitCube, D4NoDepthLimit, false, 3},
        {6, D4FromTheUnitCube, 4, true, 13},
        {6, 4, D4NoDepthLimit, false, 13},
        {6, 3, 5, false, 2},
        {2, D4FromTheUnitCube, D4NoDepthLimit, false, 5},
        {7, D4FromTheUnitCube, D4NoDepthLimit, true, 1},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "depth " << c.depth << ", depths (" << c.threshold << ", " << c.maxDepth
                     << "], prune " << c.prune << ", threads " << c.threads);
        startWaveletRun(c.depth, [&](RunConfig& config) {
            config.wavelet = Wavelet::Daub4;
            config.stream = false;
            config.prune = c.prune;
        });
        std::vector<StreamPoint> points;
        uint32_t state = 4321;
        const auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        Vec3f uncounted{};
        for (int i = 0; i < 3000; ++i) {
            const float spread = i % 61 == 7 ? 1.0f : 0.15f;
            Vec3f position{spread * next(), spread * next(), next()};
            if (i == 1003) {
                position.x = 0.97f;
            }
            if (i == 2001) {
                uncounted = position;
            } else if (i == 2002) {
                position = uncounted;
            }
            points.push_back(streamPoint(position, {next() - 0.5f, next() - 0.5f, 1.0f}));
            if (i % 7 != 6 && i != 2002) {
                insertNormalised(position);
            }
        }
        linkNeighboursAll();

        std::vector<StreamPoint> alone = points;
        int32_t contributedAlone = 0;
        for (StreamPoint& point : alone) {
            contributedAlone += addPointD4(point, c.threshold, c.maxDepth) ? 1 : 0;
        }
        const TreeIndex index;
        const std::vector<uint32_t> expected = coefficientBits(index);
        clearAllCoefficients(index);

        WorkThreads threads(c.threads);
        std::vector<StreamPoint> batched = points;
        int32_t contributed = 0;
        int alongside = 0;
        const size_t batchEnds[] = {1000, 1001, 3000};
        size_t begin = 0;
        for (const size_t end : batchEnds) {
            contributed += addPointsD4(batched.data() + begin, end - begin, c.threshold, c.maxDepth,
                                       threads, [&] { ++alongside; });
            begin = end;
        }
        finishPointsD4(threads);

        EXPECT_EQ(alongside, 3);
        EXPECT_EQ(contributed, contributedAlone);
        EXPECT_EQ(coefficientBits(index), expected);
        for (size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(std::memcmp(&batched[i].weight, &alone[i].weight, sizeof(float)), 0)
                << "point " << i;
        }
    }
}

} // namespace
