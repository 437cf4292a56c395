// Daubechies-4 basis data: the two filters, the synthesis stencil and the four sampled
// one-dimensional functions with their interpolating lookup.
#pragma once

#include <array>
#include <cassert>
#include <cstring>

// The filters, each value computed in double and stored as float. The low pass h sums to 2
// (not √2): h = ((1+√3)/4, (3+√3)/4, (3−√3)/4, (1−√3)/4), and the scaling function
// satisfies φ(t) = Σ h_i φ(2t − i) on its support [0, 3]. The high pass is
// g = (−h3, h2, −h1, h0), summing to 0, and the wavelet is ψ(t) = Σ g_i φ(2t − i).
// Nodes use the functions shifted one unit left, φ(x + 1) and ψ(x + 1), supported on
// [−1, 2], so tap i of node k lands on child position 2k − 1 + i.
extern const std::array<float, 4> d4Low;
extern const std::array<float, 4> d4High;

inline constexpr int D4StencilBlockSize = 64;

// Synthesis stencil: eight blocks of 64 floats, one per coefficient slot. Block number
// (slot bit 0)·4 + (slot bit 1)·2 + (slot bit 2), so blocks go by the x factor first. In a
// block, entry (p, q, r) (p along x, q along y, r along z, each 0..3) sits at
// p·16 + q·4 + r and holds F_x[p]·F_y[q]·F_z[r] formed in float in that order, where F_a is
// d4High when the slot's bit for axis a is set (wavelet factor) and d4Low when it is clear.
// Constant data, ready before any code runs.
extern const std::array<float, 8 * D4StencilBlockSize> D4Stencil;

// The 64 stencil entries of coefficient slot (0..7), indexed p·16 + q·4 + r.
inline const float* d4StencilBlock(int slot) {
    const int block = (slot & 1) * 4 + ((slot >> 1) & 1) * 2 + ((slot >> 2) & 1);
    return D4Stencil.data() + block * D4StencilBlockSize;
}

inline constexpr int SamplesPerUnit = 64;
inline constexpr int SampleCount = 3 * SamplesPerUnit + 1;

// Entry j (0..192) holds a function at t = j/64, t in [0, 3], which is the argument
// x = t − 1 in [−1, 2] of the shifted functions. Each entry is the exact value rounded to the
// nearest float. Entry 193 is a guard equal to entry 192, read with weight 0 at x = 2.
using SampledFunction = std::array<float, SampleCount + 1>;

// φ(j/64); 0 at both ends.
extern const SampledFunction phiTable;
// ψ(j/64); 0 at both ends.
extern const SampledFunction psiTable;
// ∫₀^{j/64} φ; 0 at j = 0, 1 at j = 192.
extern const SampledFunction phiIntTable;
// 2·∫₀^{j/64} ψ (twice the integral); 0 at both ends.
extern const SampledFunction psiInt2Table;

// Linear interpolation in a sampled function at x in [−1, 2], all in float: u = (x + 1)·64,
// j = u truncated toward zero, f = u − j, result (1 − f)·table[j] + f·table[j + 1]. There is
// no clamping: x = 2 gives table[192] through the guard entry, and an x a hair below −1
// truncates to j = 0 and gives a value near table[0]. Anything outside (−1 − 1/64, 2 + 1/64)
// would read outside the array; callers only pass node-relative coordinates minus a
// neighbour offset, and debug builds check the index.
inline float sampleTable(const SampledFunction& table, float x) {
    const float u = (x + 1.0f) * static_cast<float>(SamplesPerUnit);
    const int j = static_cast<int>(u);
    assert(j >= 0 && j < SampleCount);
    const float f = u - static_cast<float>(j);
    return (1.0f - f) * table[j] + f * table[j + 1];
}

// The four sampled functions side by side: row j holds entry j of each (row 193 the guard),
// so that all four samples at one x take one index and two adjacent rows.
struct alignas(16) SampleRow {
    float phi;
    float psi;
    float psiInt2;
    float phiInt;
};
extern const std::array<SampleRow, SampleCount + 1> sampleRows;

// sampleTable of the four functions at x at once. The index, the fraction and in each lane
// the two products and the sum are sampleTable's own operations in float, so every lane holds
// the bits that sampleTable gives for its function.
inline SampleRow sampleAllAt(float x) {
    using Lanes = float __attribute__((vector_size(16)));
    const float u = (x + 1.0f) * static_cast<float>(SamplesPerUnit);
    const int j = static_cast<int>(u);
    assert(j >= 0 && j < SampleCount);
    const float f = u - static_cast<float>(j);
    Lanes low;
    Lanes high;
    std::memcpy(&low, &sampleRows[j], sizeof low);
    std::memcpy(&high, &sampleRows[j + 1], sizeof high);
    const Lanes mixed = (1.0f - f) * low + f * high;
    SampleRow row;
    std::memcpy(&row, &mixed, sizeof row);
    return row;
}
