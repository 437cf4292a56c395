#include "slabwave/octree/neighbour_links.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "slabwave/wavelet/d4_evaluation.h"
#include "tests/slabwave/wavelet/d4_run.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

class D4Evaluation : public testing::Test {
  protected:
    void TearDown() override { endWaveletRun(); }
};

int windowIndex(int p, int q, int r) {
    return p * 16 + q * 4 + r;
}

TEST_F(D4Evaluation, StencilLandsShiftedByTwoPerNeighbourStep) {
    std::array<float, 64> block{};
    for (int e = 0; e < 64; ++e) {
        block[e] = 0.5f * static_cast<float>(e + 1);
    }
    struct Case {
        int dx, dy, dz;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 1}, {1, 1, 1}, {-1, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy << " " << c.dz);
        std::array<float, 64> window;
        window.fill(1.0f);
        addStencil(window.data(), block.data(), c.dx, c.dy, c.dz, 2.0f);
        for (int p = 0; p < 4; ++p) {
            for (int q = 0; q < 4; ++q) {
                for (int r = 0; r < 4; ++r) {
                    // The tap of the neighbour's stencil that lands on (p, q, r), if any.
                    const int tp = p - 2 * c.dx, tq = q - 2 * c.dy, tr = r - 2 * c.dz;
                    const bool lands = tp >= 0 && tp < 4 && tq >= 0 && tq < 4 && tr >= 0 && tr < 4;
                    const float expected =
                        lands ? 1.0f + 2.0f * block[windowIndex(tp, tq, tr)] : 1.0f;
                    EXPECT_EQ(window[windowIndex(p, q, r)], expected) << p << q << r;
                }
            }
        }
    }
}

// Low-pass tap that carries window position a to fine position X: h[X - 2a + 2] when that
// index is 0..3, else nothing.
float tap(int fine, int coarse) {
    const int i = fine - 2 * coarse + 2;
    return i >= 0 && i < 4 ? d4Low[i] : 0.0f;
}

// A single 1 in the window refines into the product of the three one-dimensional taps, each
// pass multiplying once (the other term of every two-tap sum is a zero).
TEST_F(D4Evaluation, UpsamplingOfAnImpulseIsTheProductOfTheTaps) {
    struct Case {
        int p, q, r;
    };
    const Case cases[] = {{0, 0, 0}, {1, 2, 3}, {3, 3, 0}, {2, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p << c.q << c.r);
        std::array<float, 64> window{};
        window[windowIndex(c.p, c.q, c.r)] = 1.0f;
        std::array<float, 216> fine;
        fine.fill(std::numeric_limits<float>::quiet_NaN());
        upsampleWindow(window.data(), fine.data());
        for (int x = 0; x < 6; ++x) {
            for (int y = 0; y < 6; ++y) {
                for (int z = 0; z < 6; ++z) {
                    const float expected = tap(x, c.p) * tap(y, c.q) * tap(z, c.r);
                    EXPECT_EQ(fine[x * 36 + y * 6 + z], expected) << x << y << z;
                }
            }
        }
    }
}

// Puts 8 points in the unit-cube node (depth 2), one per octant, so that it has all children.
OctNode* unitCubeNodeWithChildren() {
    for (int i = 0; i < 8; ++i) {
        insertNormalised({(i & 1) != 0 ? 0.75f : 0.25f, (i & 2) != 0 ? 0.75f : 0.25f,
                          (i & 4) != 0 ? 0.75f : 0.25f});
    }
    linkNeighboursAll();
    return unitCubeNode();
}

void fillValues(OctNode* node, float value) {
    for (int i = 0; i < 8; ++i) {
        functionValues(node)[i] = value;
    }
}

TEST_F(D4Evaluation, ZeroCoefficientsGiveZeroValuesEverywhere) {
    startD4Run(3);
    unitCubeNodeWithChildren();
    const TreeIndex index;
    for (const auto& entry : index.placeOf) {
        fillValues(entry.first, 42.0f);
    }
    testing::internal::CaptureStdout();
    evalSlabD4(0, runConfig.cellsPerAxis);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eval slab 0/32\n");
    for (const auto& [node, place] : index.placeOf) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(functionValues(node)[i], 0.0f) << "depth " << place.depth;
        }
    }
}

// Refinement keeps constants (h0 + h2 = h1 + h3 = 1) up to float rounding: three passes of a
// two-term sum, so a few ulps.
constexpr float ConstantTolerance = 4e-7f;

TEST_F(D4Evaluation, ConstantWindowStaysConstantAndIsHandedDown) {
    startD4Run(3);
    OctNode* node = unitCubeNodeWithChildren();
    const float v = 0.75f;
    std::array<float, 64> window;
    window.fill(v);
    const int32_t edge = runConfig.cellsPerAxis / 4;
    evalD4(0, runConfig.cellsPerAxis, node, edge, edge, window.data());
    // The node and every node below it (all with zero coefficients, as are their neighbours).
    std::vector<OctNode*> subtree{node};
    for (size_t i = 0; i < subtree.size(); ++i) {
        for (int k = 0; k < 8; ++k) {
            if (OctNode* child = children(subtree[i])[k]) {
                subtree.push_back(child);
            }
        }
    }
    EXPECT_GT(subtree.size(), 1u + 8u + 8u);
    for (OctNode* n : subtree) {
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(functionValues(n)[i], v, ConstantTolerance);
        }
    }
    // The buffer ends as the last leaf's window for its octant 7: still all v.
    for (float entry : window) {
        EXPECT_NEAR(entry, v, ConstantTolerance);
    }
}

// The basis reproduces linear functions, so a window holding the scaling coefficients of one
// shows where a cell value lies: each coefficient weighs the function around its scaling
// function's centre of mass, (3 - sqrt 3)/2 after the start of its support, and a cell value
// averages eight of them one level finer. The value of a linear function is its value at
// CentredValueOffset of a cell above the cell's lower corner on every axis, where centred
// places it.
TEST_F(D4Evaluation, ValuesOfALinearFunctionLieAtTheCentredOffsetAboveTheLowerCorner) {
    startD4Run(3);
    OctNode* node = unitCubeNodeWithChildren();
    // f = u + 2v + 4w in cells of depth 3 from the root's corner. The unit-cube node is number
    // 1 of depth 2 on each axis, so its window entry p is the coefficient of number 1 + p at
    // depth 3, whose support starts at cell p: it holds f at p + (3 - sqrt 3)/2 on each axis.
    const double centreOfMass = (3.0 - std::sqrt(3.0)) / 2.0;
    const double axisWeight[3] = {1.0, 2.0, 4.0};
    std::array<float, 64> window;
    for (int p = 0; p < 4; ++p) {
        for (int q = 0; q < 4; ++q) {
            for (int r = 0; r < 4; ++r) {
                window[windowIndex(p, q, r)] = static_cast<float>(
                    (p + centreOfMass) + 2.0 * (q + centreOfMass) + 4.0 * (r + centreOfMass));
            }
        }
    }
    const int32_t edge = runConfig.cellsPerAxis / 4;
    evalD4(0, runConfig.cellsPerAxis, node, edge, edge, window.data());
    for (int i = 0; i < 8; ++i) {
        // Octant i is cell 2 + bit of depth 3 on each axis.
        double expected = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            expected += axisWeight[axis] * (2 + ((i >> axis) & 1) + CentredValueOffset);
        }
        EXPECT_NEAR(functionValues(node)[i], expected, 2e-5) << "octant " << i;
    }
}

TEST_F(D4Evaluation, SlabRangePicksTheLowerAndUpperChildren) {
    startD4Run(3);
    OctNode* node = unitCubeNodeWithChildren();
    const int32_t edge = runConfig.cellsPerAxis / 4; // 8 cells, z from 8
    const int32_t z = edge;
    const int32_t half = edge / 2;
    struct Case {
        int32_t start, end;
        bool lower, upper;
    };
    const Case cases[] = {
        {z, z + edge, true, true},
        {z + half, z + edge, false, true}, // start on the middle: lower children left alone
        {z, z + half, true, false},        // end on the middle: upper children left alone
        {z + half - 1, z + half + 1, true, true},
        {0, z, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
        for (int i = 0; i < 8; ++i) {
            fillValues(children(node)[i], 42.0f);
        }
        std::array<float, 64> window{};
        evalD4(c.start, c.end, node, edge, z, window.data());
        for (int i = 0; i < 8; ++i) {
            const bool visited = i < 4 ? c.lower : c.upper;
            EXPECT_EQ(functionValues(children(node)[i])[0], visited ? 0.0f : 42.0f) << i;
        }
    }
}

// The evaluation below a node written out step by step from the public pieces: one
// addStencil per nonzero coefficient of each neighbour (dx, then dy, then dz, slots in
// order), the upsampling, then per octant the sub-block copy and the mean of its centre,
// checked against the stored values, and the recursion with that copy.
void expectEvaluatedAsComposed(OctNode* node, std::array<float, 64> window) {
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                OctNode* other = neighbourAt(node, dx, dy, dz);
                for (int n = 0; other != nullptr && n < 8; ++n) {
                    if (coeffs(other)[n] != 0.0f) {
                        addStencil(window.data(), d4StencilBlock(n), dx, dy, dz, coeffs(other)[n]);
                    }
                }
            }
        }
    }
    std::array<float, 216> fine;
    upsampleWindow(window.data(), fine.data());
    for (int i = 0; i < 8; ++i) {
        const int cx = i & 1, cy = (i >> 1) & 1, cz = (i >> 2) & 1;
        std::array<float, 64> childWindow;
        for (int p = 0; p < 4; ++p) {
            for (int q = 0; q < 4; ++q) {
                for (int r = 0; r < 4; ++r) {
                    childWindow[windowIndex(p, q, r)] =
                        fine[(2 * cx + p) * 36 + (2 * cy + q) * 6 + (2 * cz + r)];
                }
            }
        }
        float mean = 0.0f;
        for (int p = 1; p <= 2; ++p) {
            for (int q = 1; q <= 2; ++q) {
                for (int r = 1; r <= 2; ++r) {
                    mean = static_cast<float>(mean +
                                              childWindow[windowIndex(p, q, r)] * 0.5 * 0.5 * 0.5);
                }
            }
        }
        ASSERT_EQ(functionValues(node)[i], mean) << "octant " << i;
        if (OctNode* child = children(node)[i]) {
            expectEvaluatedAsComposed(child, childWindow);
        }
    }
}

TEST_F(D4Evaluation, ValuesComposeNeighbourStencilsUpsamplingAndOctantMeans) {
    startD4Run(3);
    OctNode* node = unitCubeNodeWithChildren();
    const TreeIndex index;
    uint32_t state = 99u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state >> 9) - (1 << 22)) / 4194304.0f;
    };
    for (const auto& [n, place] : index.placeOf) {
        for (int slot = 0; slot < 8; ++slot) {
            const float value = next();
            // Leave about a quarter of the slots exactly 0, as many real coefficients are.
            coeffs(n)[slot] = place.depth >= 2 && value > -0.5f ? value : 0.0f;
        }
    }
    std::array<float, 64> window;
    for (float& entry : window) {
        entry = next();
    }
    const int32_t edge = runConfig.cellsPerAxis / 4;
    std::array<float, 64> buffer = window;
    evalD4(0, runConfig.cellsPerAxis, node, edge, edge, buffer.data());
    expectEvaluatedAsComposed(node, window);
}

// Value of the finest octant that holds p, found by descending from the root.
float valueAt(Vec3f p) {
    OctNode* node = tree.root;
    Place place{0, 0, 0, 0};
    while (true) {
        const Vec3f corner = cornerOf(place);
        const float half = edgeOf(place) * 0.5f;
        const int xBit = p.x > corner.x + half ? 1 : 0;
        const int yBit = p.y > corner.y + half ? 1 : 0;
        const int zBit = p.z > corner.z + half ? 1 : 0;
        const int octant = xBit + 2 * yBit + 4 * zBit;
        OctNode* child = children(node)[octant];
        if (child == nullptr) {
            return functionValues(node)[octant];
        }
        node = child;
        place = {place.depth + 1, 2 * place.x + xBit, 2 * place.y + yBit, 2 * place.z + zBit};
    }
}

// Points on the sphere of radius 0.3 about the centre of the unit cube, outward unit normals,
// reconstructed in one pass: the indicator comes out near 1 inside and near 0 outside, and the
// average at the points lies between.
// In the eight-point tree the support (the node and its same-depth neighbours) of the
// unit-cube node and of its children, one point each and all neighbours of one another, holds
// all 8 points. With coefficients on those nodes only, shrink 8 must weigh every wavelet
// coefficient by 8 / 16 and leave the scaling coefficient alone.
TEST_F(D4Evaluation, ShrinkWeighsWaveletCoefficientsByThePointsOfTheirSupport) {
    auto evaluate = [](int32_t shrink, float waveletScale) {
        startD4Run(3);
        unitCubeNodeWithChildren();
        runConfig.shrink = shrink;
        const TreeIndex index;
        for (const auto& [n, place] : index.placeOf) {
            for (int slot = 0; slot < 8; ++slot) {
                const float value = 0.25f + 0.125f * static_cast<float>(slot) -
                                    0.0625f * static_cast<float>(place.depth + place.x);
                coeffs(n)[slot] = (place.depth == 2 || place.depth == 3) && pointsInNode(n) > 0
                                      ? (slot == 0 ? value : value * waveletScale)
                                      : 0.0f;
            }
        }
        testing::internal::CaptureStdout();
        evalSlabD4(0, runConfig.cellsPerAxis);
        testing::internal::GetCapturedStdout();
        std::vector<float> values;
        for (const auto& entry : index.placeOf) {
            OctNode* n = entry.first;
            values.insert(values.end(), functionValues(n), functionValues(n) + 8);
        }
        endWaveletRun();
        return values;
    };
    const std::vector<float> shrunk = evaluate(8, 1.0f);
    const std::vector<float> halved = evaluate(0, 0.5f);
    const std::vector<float> plain = evaluate(0, 1.0f);
    ASSERT_EQ(shrunk.size(), halved.size());
    EXPECT_EQ(shrunk, halved);
    EXPECT_NE(shrunk, plain);
}

TEST_F(D4Evaluation, SphereIndicatorIsHighInsideAndLowOutside) {
    startD4Run(4); // leaves at depth 5, edge 1/8
    const Vec3f centre{0.5f, 0.5f, 0.5f};
    const float radius = 0.3f;
    std::vector<StreamPoint> points;
    const int count = 4000;
    const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / count;
        const double ring = std::sqrt(1.0 - y * y);
        const Vec3f normal{static_cast<float>(ring * std::cos(golden * i)), static_cast<float>(y),
                           static_cast<float>(ring * std::sin(golden * i))};
        const Vec3f position = centre + normal * radius;
        points.push_back(streamPoint(position, normal));
        insertNormalised(position);
    }
    linkNeighboursAll();
    for (StreamPoint& point : points) {
        point.weight = 0.0f;
        addPointD4(point, 1, 100);
    }
    testing::internal::CaptureStdout();
    evalSlabD4(0, runConfig.cellsPerAxis);
    const double iso = averageValueAtPoints();
    testing::internal::GetCapturedStdout();

    // With unit normals the indicator comes out scaled by a constant (about 2.6 here); what
    // matters is a flat level inside, about 0 outside, and the iso-value between. Measured:
    // inside within 5% of the centre value, outside below 5% of it, the iso-value about 0.4
    // of it; the bounds leave a margin of about two.
    const float inner = valueAt(centre);
    EXPECT_GT(inner, 0.0f);
    EXPECT_GT(iso, 0.25 * inner);
    EXPECT_LT(iso, 0.75 * inner);
    struct Case {
        const char* name;
        Vec3f position;
        bool inside;
    };
    const Case cases[] = {
        {"off centre", {0.62f, 0.45f, 0.5f}, true},
        {"below centre", {0.5f, 0.5f, 0.32f}, true},
        {"cube corner", {0.02f, 0.02f, 0.02f}, false},
        {"beside the sphere", {0.5f, 0.95f, 0.5f}, false},
        {"outside the cube", {-0.5f, 1.5f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float value = valueAt(c.position);
        if (c.inside) {
            EXPECT_NEAR(value, inner, 0.12f * inner);
            EXPECT_GT(value, iso);
        } else {
            EXPECT_NEAR(value, 0.0f, 0.1f * inner);
            EXPECT_LT(value, iso);
        }
    }
}

} // namespace
