// Daubechies-4 evaluation: a 4 x 4 x 4 window of finer scaling coefficients is passed down the
// tree and refined level by level with the low-pass filter; each node stores the mean of its
// octants' finer scaling coefficients as their function values.
#pragma once

#include "slabwave/octree/oct_node.h"

#include <cstdint>

// Window entry (p, q, r) at p * 16 + q * 4 + r, p along x: for a node at position k along an
// axis, entry p is the next depth's scaling coefficient at position 2k - 1 + p.
using D4Window = float[64];
// Fine block entry (X, Y, Z) at X * 36 + Y * 6 + Z: two depths down, positions 4k - 1 + X.
using D4FineBlock = float[216];

// Stage function: prints "eval slab %d/%d\n" and evaluates every node whose z range meets
// [start, end), starting at the root with a zero window.
void evalSlabD4(int32_t start, int32_t end);

// The recursion below one node of the given edge and lower z (cells); window holds the
// node's window as refined from coarser levels and is overwritten.
void evalD4(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z, float* window);

// Adds weight times a stencil block into the window, shifted for the neighbour at offset
// (dx, dy, dz): entry (p, q, r) goes to (p + 2dx, q + 2dy, r + 2dz) when that lies inside.
void addStencil(float* window, const float* block, int dx, int dy, int dz, float weight);

// Refines the window into the fine block along x, then y, then z.
void upsampleWindow(const float* window, float* fine);
