#include "slabwave/wavelet/d4_basis.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The test's own φ, independent of the library's exact build: the refinement relation
// φ(t) = Σ h_i φ(2t − i) in long double, from φ(1) = (1+√3)/2 and φ(2) = (1−√3)/2, on the
// grid of step 2^-level over [0, 3]. Entry k is φ(k / 2^level).
std::vector<long double> referencePhi(int level) {
    const long double sqrt3 = std::sqrt(3.0L);
    const long double h[4] = {(1 + sqrt3) / 4, (3 + sqrt3) / 4, (3 - sqrt3) / 4, (1 - sqrt3) / 4};
    const int perUnit = 1 << level;
    std::vector<long double> phi(3 * perUnit + 1, 0.0L);
    phi[perUnit] = (1 + sqrt3) / 2;
    phi[2 * perUnit] = (1 - sqrt3) / 2;
    for (int step = perUnit / 2; step >= 1; step /= 2) {
        for (int k = step; k < 3 * perUnit; k += 2 * step) {
            long double sum = 0;
            for (int i = 0; i < 4; ++i) {
                const int coarse = 2 * k - i * perUnit;
                if (coarse >= 0 && coarse <= 3 * perUnit) {
                    sum += h[i] * phi[coarse];
                }
            }
            phi[k] = sum;
        }
    }
    return phi;
}

// ψ(t) = Σ g_i φ(2t − i) on the same grid as phi, g = (−h3, h2, −h1, h0).
std::vector<long double> referencePsi(const std::vector<long double>& phi, int level) {
    const long double sqrt3 = std::sqrt(3.0L);
    const long double g[4] = {(sqrt3 - 1) / 4, (3 - sqrt3) / 4, -(3 + sqrt3) / 4, (1 + sqrt3) / 4};
    const int perUnit = 1 << level;
    std::vector<long double> psi(phi.size(), 0.0L);
    for (int k = 0; k <= 3 * perUnit; ++k) {
        for (int i = 0; i < 4; ++i) {
            const int inner = 2 * k - i * perUnit;
            if (inner >= 0 && inner <= 3 * perUnit) {
                psi[k] += g[i] * phi[inner];
            }
        }
    }
    return psi;
}

// Trapezoid rule for ∫₀^{j/64} f, j = 0..192, using only every `stride`-th sample of f
// (samples of step 2^-level), so the rule's step is stride · 2^-level. The running sum is
// compensated, which keeps its rounding relative to the partial sum: the integrals of ψ
// near t = 3 are sums of terms near 1 that cancel to about 1e-7.
std::vector<long double> trapezoidAtSamples(const std::vector<long double>& f, int level,
                                            int stride) {
    const int perUnit = 1 << level;
    const long double step = static_cast<long double>(stride) / perUnit;
    const int samplesPerEntry = perUnit / SamplesPerUnit / stride;
    std::vector<long double> integral(SampleCount, 0.0L);
    long double sum = 0;
    long double lost = 0;
    for (int j = 1; j < SampleCount; ++j) {
        for (int k = 0; k < samplesPerEntry; ++k) {
            const int left = ((j - 1) * samplesPerEntry + k) * stride;
            const long double term = (f[left] + f[left + stride]) / 2 - lost;
            const long double next = sum + term;
            lost = (next - sum) - term;
            sum = next;
        }
        integral[j] = sum * step;
    }
    return integral;
}

// ∫₀^{j/64} f by the trapezoid rule on the steps 2^-n, 2^-(n+1), 2^-(n+2), extrapolated.
// For a refinable function on a dyadic grid the trapezoid error at a fixed dyadic point is
// exactly c1·2^-n + c2·4^-n (the error obeys the same two-scale relation as the integral,
// whose matrix at the integers has eigenvalues 1/2 and 1/4), so the combination
// (8·T(n+2) − 6·T(n+1) + T(n)) / 3 is exact up to the long double rounding of the sums.
std::vector<long double> extrapolatedIntegral(const std::vector<long double>& f, int level, int n) {
    const std::vector<long double> coarse = trapezoidAtSamples(f, level, 1 << (level - n));
    const std::vector<long double> middle = trapezoidAtSamples(f, level, 1 << (level - n - 1));
    const std::vector<long double> fine = trapezoidAtSamples(f, level, 1 << (level - n - 2));
    std::vector<long double> result(SampleCount);
    for (int j = 0; j < SampleCount; ++j) {
        result[j] = (8 * fine[j] - 6 * middle[j] + coarse[j]) / 3;
    }
    return result;
}

// Every entry must be the float nearest to the reference value, known to within `error`.
// Where 0 lies within the error the entry must be within it too (the exact zeros). Where
// another rounding boundary lies within the error the entry may be either neighbour; such
// cases are rare at this precision and are bounded so the check cannot pass vacuously.
void expectNearestFloats(const SampledFunction& table, const std::vector<long double>& exact,
                         const std::vector<long double>& error) {
    int inconclusive = 0;
    for (int j = 0; j < SampleCount; ++j) {
        SCOPED_TRACE(j);
        const float low = static_cast<float>(exact[j] - error[j]);
        const float high = static_cast<float>(exact[j] + error[j]);
        if (low == high) {
            EXPECT_EQ(table[j], low);
        } else if (std::fabs(exact[j]) <= error[j]) {
            EXPECT_LE(std::fabs(table[j]), error[j]);
        } else {
            ++inconclusive;
            EXPECT_TRUE(table[j] == low || table[j] == high);
        }
    }
    EXPECT_LE(inconclusive, 2);
}

// The reference φ grid: step 2^-13, fine enough for the extrapolations from n = 8 and 11.
constexpr int ReferenceLevel = 13;

// The integral of f at every table point, with an error bound: the extrapolations from two
// different grids must agree (which confirms the error model), and their spread plus the
// summation rounding bounds the error.
void expectIntegralTable(const SampledFunction& table, const std::vector<long double>& f,
                         long double scale) {
    const std::vector<long double> first = extrapolatedIntegral(f, ReferenceLevel, 8);
    const std::vector<long double> second = extrapolatedIntegral(f, ReferenceLevel, 11);
    std::vector<long double> exact(SampleCount);
    std::vector<long double> error(SampleCount);
    for (int j = 0; j < SampleCount; ++j) {
        const long double spread = std::fabs(first[j] - second[j]) * scale;
        EXPECT_LT(spread, 1e-16L) << "extrapolations disagree at entry " << j;
        exact[j] = second[j] * scale;
        // The samples of φ are good to a few long double units, which moves a trapezoid
        // sum over [0, 3] by well under 1e-17.
        error[j] = 4 * spread + 1e-17L * std::fabs(exact[j]) + 2e-17L;
    }
    expectNearestFloats(table, exact, error);
}

const SampledFunction* const AllTables[4] = {&phiTable, &psiTable, &phiIntTable, &psiInt2Table};

TEST(D4Filters, AreTheRoundedDoubleValues) {
    const double sqrt3 = std::sqrt(3.0);
    const float low[4] = {static_cast<float>((1 + sqrt3) / 4), static_cast<float>((3 + sqrt3) / 4),
                          static_cast<float>((3 - sqrt3) / 4), static_cast<float>((1 - sqrt3) / 4)};
    const float printed[4] = {0.683012724f, 1.18301272f, 0.316987306f, -0.183012709f};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d4Low[i], low[i]);
        EXPECT_FLOAT_EQ(d4Low[i], printed[i]);
    }
    EXPECT_EQ(d4High[0], -low[3]);
    EXPECT_EQ(d4High[1], low[2]);
    EXPECT_EQ(d4High[2], -low[1]);
    EXPECT_EQ(d4High[3], low[0]);
    // Four float roundings of at most 6e-8 each.
    EXPECT_NEAR(double{d4Low[0]} + d4Low[1] + d4Low[2] + d4Low[3], 2.0, 3e-7);
    EXPECT_NEAR(double{d4High[0]} + d4High[1] + d4High[2] + d4High[3], 0.0, 3e-7);
}

TEST(D4Stencil, BlocksGoByXFactorFirstAndHoldFloatProducts) {
    // Slot bits: 1 = x wavelet, 2 = y wavelet, 4 = z wavelet; block = x·4 + y·2 + z.
    struct Case {
        int slot;
        int block;
    };
    const Case cases[] = {{0, 0}, {1, 4}, {2, 2}, {3, 6}, {4, 1}, {5, 5}, {6, 3}, {7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(d4StencilBlock(c.slot), D4Stencil.data() + c.block * 64);
        const std::array<float, 4>& fx = (c.slot & 1) ? d4High : d4Low;
        const std::array<float, 4>& fy = (c.slot & 2) ? d4High : d4Low;
        const std::array<float, 4>& fz = (c.slot & 4) ? d4High : d4Low;
        for (int p = 0; p < 4; ++p) {
            for (int q = 0; q < 4; ++q) {
                for (int r = 0; r < 4; ++r) {
                    const float product = fx[p] * fy[q] * fz[r];
                    EXPECT_EQ(D4Stencil[c.block * 64 + p * 16 + q * 4 + r], product);
                }
            }
        }
    }
}

TEST(D4Stencil, BlockSumsFollowFilterSums) {
    // Slot 0: (Σh)³ = 8. A wavelet factor along an axis makes every line of taps along that
    // axis sum to 0, as Σg = 0. Tolerances: float products and roundings of the filters.
    double total = 0;
    for (int e = 0; e < 64; ++e) {
        total += d4StencilBlock(0)[e];
    }
    EXPECT_NEAR(total, 8.0, 1e-5);

    const int axisStride[3] = {16, 4, 1};
    for (int slot = 1; slot < 8; ++slot) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!(slot & (1 << axis))) {
                continue;
            }
            for (int start = 0; start < 64; ++start) {
                if ((start / axisStride[axis]) % 4 != 0) {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << "slot " << slot << " axis " << axis << " start " << start);
                double line = 0;
                for (int tap = 0; tap < 4; ++tap) {
                    line += d4StencilBlock(slot)[start + tap * axisStride[axis]];
                }
                EXPECT_NEAR(line, 0.0, 2e-6);
            }
        }
    }
}

TEST(D4SampledFunctions, KnownValuesToSevenDigits) {
    struct Row {
        int j;
        double values[4]; // φ, ψ, Φ, 2∫ψ at t = j/64, to seven significant digits
    };
    const Row rows[] = {
        {0, {0, 0, 0, 0}},
        {16, {0.6372595, 0.1707532, 0.0990952, 0.05310496}},
        {32, {0.9330127, 0.25, 0.2901709, 0.1555021}},
        {64, {1.366025, 0.3660254, 0.8496794, 0.4553418}},
        {65, {1.104279, 0.03843381, 0.8684499, 0.4603965}},
        {96, {0, -1.732051, 1.07735, -0.5}},
        {128, {-0.3660254, 1.366025, 1.016346, -0.1220085}},
        {160, {0.0669873, -0.25, 0.9985042, 0.01116455}},
        {192, {0, 0, 1, 0}},
    };
    for (const Row& row : rows) {
        const float x = static_cast<float>(row.j) / 64.0f - 1.0f;
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(testing::Message() << "j " << row.j << " table " << t);
            const double expected = row.values[t];
            // Half a unit in the seventh significant digit, and a little for the float.
            const double tolerance =
                expected == 0
                    ? 0
                    : 0.51e-6 * std::pow(10.0, std::floor(std::log10(std::fabs(expected))));
            EXPECT_NEAR((*AllTables[t])[row.j], expected, tolerance);
            EXPECT_EQ(sampleTable(*AllTables[t], x), (*AllTables[t])[row.j]);
        }
    }
}

TEST(D4SampledFunctions, PhiAndPsiAreTheRefinedValuesRounded) {
    const std::vector<long double> phi = referencePhi(ReferenceLevel);
    const std::vector<long double> psi = referencePsi(phi, ReferenceLevel);
    const int stride = (1 << ReferenceLevel) / SamplesPerUnit;
    std::vector<long double> phiAtSamples(SampleCount);
    std::vector<long double> psiAtSamples(SampleCount);
    for (int j = 0; j < SampleCount; ++j) {
        phiAtSamples[j] = phi[j * stride];
        psiAtSamples[j] = psi[j * stride];
    }
    // A few long double roundings per refinement level, relative to the terms summed.
    std::vector<long double> error(SampleCount);
    for (int j = 0; j < SampleCount; ++j) {
        error[j] = 1e-17L * (std::fabs(phiAtSamples[j]) + std::fabs(psiAtSamples[j])) + 1e-18L;
    }
    expectNearestFloats(phiTable, phiAtSamples, error);
    expectNearestFloats(psiTable, psiAtSamples, error);
}

TEST(D4SampledFunctions, IntegralsAreTheExactIntegralsRounded) {
    const std::vector<long double> phi = referencePhi(ReferenceLevel);
    const std::vector<long double> psi = referencePsi(phi, ReferenceLevel);
    expectIntegralTable(phiIntTable, phi, 1);
    expectIntegralTable(psiInt2Table, psi, 2);
}

TEST(D4SampledFunctions, ShiftedPhiIsAPartitionOfUnity) {
    // Σ_k φ(t − k) = 1: at t = j/64, j = 0..64, the entries j, j + 64, j + 128. Three float
    // roundings of at most 8e-8 each.
    for (int j = 0; j <= SamplesPerUnit; ++j) {
        SCOPED_TRACE(j);
        const double sum =
            double{phiTable[j]} + phiTable[j + SamplesPerUnit] + phiTable[j + 2 * SamplesPerUnit];
        EXPECT_NEAR(sum, 1.0, 2.5e-7);
    }
}

TEST(SampleTable, EndsOfTheSupport) {
    const float atLower[4] = {0, 0, 0, 0};
    const float atUpper[4] = {0, 0, 1, 0};
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(sampleTable(*AllTables[t], -1.0f), atLower[t]);
        EXPECT_EQ(sampleTable(*AllTables[t], 2.0f), atUpper[t]);
    }
}

TEST(SampleTable, IntegerPointsGiveTheIntegerValues) {
    const double sqrt3 = std::sqrt(3.0);
    struct Case {
        float x;
        double phi;
        double psi;
    };
    const Case cases[] = {{0.0f, (1 + sqrt3) / 2, (sqrt3 - 1) / 2},
                          {1.0f, (1 - sqrt3) / 2, (1 + sqrt3) / 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_FLOAT_EQ(sampleTable(phiTable, c.x), static_cast<float>(c.phi));
        EXPECT_FLOAT_EQ(sampleTable(psiTable, c.x), static_cast<float>(c.psi));
    }
}

TEST(SampleTable, AHairBelowTheLowerEndReadsEntryZero) {
    // −1 − 1e−7 rounds to the float just below −1; u = (x + 1)·64 is then a tiny negative
    // number that truncates to 0, so the result is table[0] less a tiny fraction of table[1].
    const float x = -1.0f - 1e-7f;
    ASSERT_LT(x, -1.0f);
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(sampleTable(*AllTables[t], x), 0.0f, 1e-5f);
    }
}

TEST(SampleTable, InterpolatesLinearlyBetweenEntries) {
    struct Case {
        float x;
        int j;
        float f;
    };
    // x = (j + f)/64 − 1 with j + f exact in float.
    const Case cases[] = {{-0.75f + 0.5f / 64, 16, 0.5f},
                          {0.25f / 64, 64, 0.25f},
                          {1.0f + 0.75f / 64, 128, 0.75f},
                          {2.0f - 0.5f / 64, 191, 0.5f}};
    for (const Case& c : cases) {
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(testing::Message() << "x " << c.x << " table " << t);
            const SampledFunction& table = *AllTables[t];
            EXPECT_FLOAT_EQ(sampleTable(table, c.x), (1 - c.f) * table[c.j] + c.f * table[c.j + 1]);
        }
    }
}

// The four functions sampled at once give sampleTable's bits for each, at the ends of the
// support (x = 2 through the guard row), a hair below the lower end, on both sides of φ's
// cusp at x = 0, and at arguments off the grid of every size of fraction.
TEST(SampleTable, AllFourAtOnceGiveEachTablesBits) {
    std::vector<float> xs = {
        -1.0f, -1.0f - 1e-7f,      2.0f,        0.0f, 0.015625f, 0.0f - 1e-7f, 1.0f,
        0.5f,  -0.75f + 0.5f / 64, 2.0f - 1e-7f};
    for (int k = 0; k <= 3000; ++k) {
        xs.push_back(-1.0f + 3.0f * static_cast<float>(k) / 3000.0f * 0.999999f);
    }
    const auto bits = [](float v) {
        uint32_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (const float x : xs) {
        SCOPED_TRACE(testing::Message() << "x " << x);
        const SampleRow row = sampleAllAt(x);
        const float lanes[4] = {row.phi, row.psi, row.psiInt2, row.phiInt};
        const SampledFunction* tables[4] = {&phiTable, &psiTable, &psiInt2Table, &phiIntTable};
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ(bits(lanes[t]), bits(sampleTable(*tables[t], x))) << "table " << t;
        }
    }
}

} // namespace
