// The Haar synthesis step: the value of a node's octant from its parent's value and the
// node's 8 coefficients (slot bit 0 x, bit 1 y, bit 2 z), each added with the sign of the
// octant. Two summation orders are in use, and they are not interchangeable: float addition
// is not associative, so the orders round differently in the last bits, and each one is
// fixed by the output it feeds. The evaluation stores haarOctantValue (slots 0 to 7); the
// dual walk derives its cells' values with haarChildValue (loop order x, y, z).
#pragma once

// Sign of coefficient slot n in octant i: +1 when i AND n has an even number of set bits.
inline float haarSign(int octant, int slot) {
    return (__builtin_popcount(static_cast<unsigned>(octant & slot)) & 1) != 0 ? -1.0f : 1.0f;
}

// The value of octant i of a node: parentValue plus the signed coefficients, slot 0 to 7 in
// order, in single precision.
inline float haarOctantValue(const float* c, int octant, float parentValue) {
    float value = parentValue;
    for (int n = 0; n < 8; ++n) {
        value += haarSign(octant, n) * c[n];
    }
    return value;
}

// The value of the child with octant bits (cx, cy, cz): parentValue plus or minus each
// coefficient, summed in the loop order x, y, z (slots 0, 4, 2, 6, 1, 5, 3, 7), in single
// precision. Entry i + 2j + 4k is subtracted when (i and cx) xor (j and cy) xor (k and cz)
// is 1, the same sign as haarSign.
inline float haarChildValue(const float* c, int cx, int cy, int cz, float parentValue) {
    float value = parentValue;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 2; ++k) {
                const float term = c[i + 2 * j + 4 * k];
                value = ((i & cx) ^ (j & cy) ^ (k & cz)) != 0 ? value - term : value + term;
            }
        }
    }
    return value;
}
