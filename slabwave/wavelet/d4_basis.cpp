#include "slabwave/wavelet/d4_basis.h"

#include <cstdint>

// Everything here is evaluated by the compiler: the tables are constant-initialised data, and
// a failed check below makes the build stop instead of producing a wrong table.

namespace {

// √3 rounded to double, the value std::sqrt(3.0) returns (std::sqrt is not constexpr).
constexpr double Sqrt3 = 1.7320508075688772;

constexpr std::array<float, 4> LowFilter = {
    static_cast<float>((1.0 + Sqrt3) / 4.0), static_cast<float>((3.0 + Sqrt3) / 4.0),
    static_cast<float>((3.0 - Sqrt3) / 4.0), static_cast<float>((1.0 - Sqrt3) / 4.0)};
constexpr std::array<float, 4> HighFilter = {-LowFilter[3], LowFilter[2], -LowFilter[1],
                                             LowFilter[0]};

consteval std::array<float, 8 * D4StencilBlockSize> buildStencil() {
    const std::array<float, 4>* const factors[2] = {&LowFilter, &HighFilter};
    std::array<float, 8 * D4StencilBlockSize> stencil{};
    int entry = 0;
    for (const std::array<float, 4>* fx : factors) {
        for (const std::array<float, 4>* fy : factors) {
            for (const std::array<float, 4>* fz : factors) {
                for (int p = 0; p < 4; ++p) {
                    for (int q = 0; q < 4; ++q) {
                        for (int r = 0; r < 4; ++r) {
                            stencil[entry++] = (*fx)[p] * (*fy)[q] * (*fz)[r];
                        }
                    }
                }
            }
        }
    }
    return stencil;
}

// Reaching this from a constant evaluation is a compile error, as it is not constexpr.
void compileTimeCheckFailed() {}

constexpr void require(bool condition) {
    if (!condition) {
        compileTimeCheckFailed();
    }
}

// The exact number (a + b·√3) / ExactScale of the field Q(√3). Every sample of the four
// functions is such a number with a, b integers: φ and ψ have denominators dividing 2^15,
// the integrals dividing 3·2^20 (from Φ(1) = (5+3√3)/12 and six halvings by the factor
// h_i/2), so 3·2^30 holds them all, with |a|, |b| < 2^33.
constexpr int64_t ExactScale = int64_t{3} << 30;

struct ExactValue {
    int64_t a = 0;
    int64_t b = 0;
};

constexpr ExactValue exactRatio(int64_t aOverTwelve, int64_t bOverTwelve) {
    return {aOverTwelve * (ExactScale / 12), bOverTwelve * (ExactScale / 12)};
}

// The filters exactly, in quarters: h_i = (a + b·√3)/4.
constexpr ExactValue LowQuarters[4] = {{1, 1}, {3, 1}, {3, -1}, {1, -1}};
constexpr ExactValue HighQuarters[4] = {{-1, 1}, {3, -1}, {-3, -1}, {1, 1}};

using ExactSamples = std::array<ExactValue, SampleCount>;

// f(k/64) for any integer k: the samples inside [0, 192], `below` left of 0 and `above`
// right of 192 (0 for φ and ψ; 0 and 1 for the integral of φ).
struct ExtendedSamples {
    ExactSamples inside{};
    ExactValue below;
    ExactValue above;

    constexpr ExactValue at(int k) const {
        return k < 0 ? below : (k >= SampleCount ? above : inside[k]);
    }
};

// Σ_i filter_i · f((2j − 64i)/64), that is at t = j/64 the sum Σ_i filter_i f(2t − i), with
// the filter in quarters and the result divided exactly by `divisor` (4 undoes the quarters).
constexpr ExactValue filterAt(const ExactValue (&quarters)[4], const ExtendedSamples& f, int j,
                              int64_t divisor) {
    int64_t a = 0;
    int64_t b = 0;
    for (int i = 0; i < 4; ++i) {
        const ExactValue value = f.at(2 * j - SamplesPerUnit * i);
        a += quarters[i].a * value.a + 3 * quarters[i].b * value.b;
        b += quarters[i].a * value.b + quarters[i].b * value.a;
    }
    require(a % divisor == 0 && b % divisor == 0);
    return {a / divisor, b / divisor};
}

// Starting from f at t = 0, 1, 2, 3 (which must be a fixed point of the relation), fills
// the dyadic points of steps 1/2 … 1/64 by f(t) = Σ_i h_i f(2t − i) / (divisor/4): each new
// point needs f on the grid twice as coarse, built one level before.
constexpr void refine(ExtendedSamples& f, int64_t divisor) {
    for (int j = 0; j < SampleCount; j += SamplesPerUnit) {
        const ExactValue again = filterAt(LowQuarters, f, j, divisor);
        require(again.a == f.inside[j].a && again.b == f.inside[j].b);
    }
    for (int step = SamplesPerUnit / 2; step >= 1; step /= 2) {
        for (int j = step; j < SampleCount; j += 2 * step) {
            f.inside[j] = filterAt(LowQuarters, f, j, divisor);
        }
    }
}

constexpr int64_t magnitude(int64_t x) {
    return x < 0 ? -x : x;
}
constexpr double magnitude(double x) {
    return x < 0.0 ? -x : x;
}

// The float nearest to the exact value, with the rounding proven. The double approximation
// v is off by less than (|b|·2^-51 + |a + b·√3|·2^-52) / ExactScale (√3's rounding, the
// product's, the sum's and the quotient's); widening that bound four times over covers the
// rounding of v ± bound too, and when both ends round to the same float, so does the exact
// value between them.
constexpr float nearestFloat(ExactValue x) {
    require(magnitude(x.a) < (int64_t{1} << 53) && magnitude(x.b) < (int64_t{1} << 53));
    const double sum = static_cast<double>(x.a) + static_cast<double>(x.b) * Sqrt3;
    const double scale = static_cast<double>(ExactScale);
    const double value = sum / scale;
    const double bound = (static_cast<double>(magnitude(x.b)) + magnitude(sum)) * 0x1p-50 / scale;
    const float low = static_cast<float>(value - bound);
    const float high = static_cast<float>(value + bound);
    require(low == high);
    return low;
}

constexpr SampledFunction roundSamples(const ExactSamples& exact) {
    SampledFunction table{};
    for (int j = 0; j < SampleCount; ++j) {
        table[j] = nearestFloat(exact[j]);
    }
    table[SampleCount] = table[SampleCount - 1];
    return table;
}

struct SampledFunctions {
    SampledFunction phi;
    SampledFunction psi;
    SampledFunction phiInt;
    SampledFunction psiInt2;
};

// φ from its integer values 0, (1+√3)/2, (1−√3)/2, 0. Its integral Φ obeys
// Φ(t) = ½ Σ h_i Φ(2t − i) with Φ = 0 left of 0 and 1 right of 3; at t = 1 and 2 that is
// the linear system Φ(1) = ½(h0 Φ(2) + h1 Φ(1)), Φ(2) = ½(h0 + h1 + h2 Φ(2) + h3 Φ(1)),
// solved by Φ(1) = (5+3√3)/12 and Φ(2) = (7+3√3)/12. Then ψ(t) = Σ g_i φ(2t − i), and
// 2·∫₀^t ψ = 2 Σ g_i ½ Φ(2t − i) = Σ g_i Φ(2t − i).
consteval SampledFunctions buildSampledFunctions() {
    const ExactValue zero = {0, 0};
    const ExactValue one = {ExactScale, 0};

    ExtendedSamples phi{{}, zero, zero};
    phi.inside[SamplesPerUnit] = exactRatio(6, 6);
    phi.inside[2 * SamplesPerUnit] = exactRatio(6, -6);
    refine(phi, 4);

    ExtendedSamples phiInt{{}, zero, one};
    phiInt.inside[SamplesPerUnit] = exactRatio(5, 3);
    phiInt.inside[2 * SamplesPerUnit] = exactRatio(7, 3);
    phiInt.inside[3 * SamplesPerUnit] = one;
    refine(phiInt, 8);

    ExactSamples psi{};
    ExactSamples psiInt2{};
    for (int j = 0; j < SampleCount; ++j) {
        psi[j] = filterAt(HighQuarters, phi, j, 4);
        psiInt2[j] = filterAt(HighQuarters, phiInt, j, 4);
    }
    return {roundSamples(phi.inside), roundSamples(psi), roundSamples(phiInt.inside),
            roundSamples(psiInt2)};
}

constexpr SampledFunctions Sampled = buildSampledFunctions();

constexpr std::array<SampleRow, SampleCount + 1> interleave(const SampledFunctions& sampled) {
    std::array<SampleRow, SampleCount + 1> rows{};
    for (int j = 0; j <= SampleCount; ++j) {
        rows[j] = {sampled.phi[j], sampled.psi[j], sampled.psiInt2[j], sampled.phiInt[j]};
    }
    return rows;
}

} // namespace

constinit const std::array<float, 4> d4Low = LowFilter;
constinit const std::array<float, 4> d4High = HighFilter;
constinit const std::array<float, 8 * D4StencilBlockSize> D4Stencil = buildStencil();

constinit const SampledFunction phiTable = Sampled.phi;
constinit const SampledFunction psiTable = Sampled.psi;
constinit const SampledFunction phiIntTable = Sampled.phiInt;
constinit const SampledFunction psiInt2Table = Sampled.psiInt2;
constinit const std::array<SampleRow, SampleCount + 1> sampleRows = interleave(Sampled);
