// OctNode: one zero-filled byte block of nodeLayout.nodeSize bytes, and the accessors that
// reach its blocks through the offsets of nodeLayout. Nothing outside this header computes a
// block address.
//
// Per-child blocks (children, octantCounts, functionValues, blurValues, pruneData) are indexed
// by the child index x bit + 2 * y bit + 4 * z bit, a bit being 1 for the upper half of the
// node along that axis. This is not the order of the dual walk's cell arrays (4x + 2y + z).
#pragma once

#include "slabwave/config/run_config.h"

#include <cassert>
#include <cstdint>
#include <cstring>

struct OctNode; // opaque: a node is only ever reached through the accessors below

namespace oct_node_detail {
inline unsigned char* bytes(OctNode* node) {
    return reinterpret_cast<unsigned char*>(node);
}
} // namespace oct_node_detail

// Child index of the octant with the given bits (each 0 or 1).
inline int childIndex(int xBit, int yBit, int zBit) {
    assert((xBit | yBit | zBit) >> 1 == 0);
    return xBit + 2 * yBit + 4 * zBit;
}

// The 8 child pointers; null where a child does not exist. Always at offset 0, so aligned.
inline OctNode** children(OctNode* node) {
    return reinterpret_cast<OctNode**>(node);
}

// The node's 8 wavelet coefficients, by coefficient slot (bit 0 x, bit 1 y, bit 2 z).
inline float* coeffs(OctNode* node) {
    return reinterpret_cast<float*>(oct_node_detail::bytes(node) + nodeLayout.coeffs);
}

// Per-octant point counts; only without pts_node.
inline int32_t* octantCounts(OctNode* node) {
    return reinterpret_cast<int32_t*>(oct_node_detail::bytes(node) + nodeLayout.octantCounts);
}

// The node's own point count; only with pts_node.
inline int32_t* nodePointCount(OctNode* node) {
    return reinterpret_cast<int32_t*>(oct_node_detail::bytes(node) + nodeLayout.nodePointCount);
}

// Function value per octant; only with eval_pass.
inline float* functionValues(OctNode* node) {
    return reinterpret_cast<float*>(oct_node_detail::bytes(node) + nodeLayout.functionValues);
}

// Blurred value per octant; only with blur.
inline float* blurValues(OctNode* node) {
    return reinterpret_cast<float*>(oct_node_detail::bytes(node) + nodeLayout.blurValues);
}

// Support counter per octant; only with prune.
inline unsigned char* pruneData(OctNode* node) {
    return oct_node_detail::bytes(node) + nodeLayout.pruneData;
}

// Side flags byte; only with above_below: the sides of the iso-value that the values of the
// node's octants (below its children: theirs) reach, or 0 when not computed yet.
constexpr unsigned char SideNotComputed = 0;
constexpr unsigned char SideAtOrAbove = 1; // some value at or above the iso-value
constexpr unsigned char SideBelow = 2;     // some value below it
constexpr unsigned char BothSides = SideAtOrAbove | SideBelow;

inline unsigned char* sideFlags(OctNode* node) {
    return oct_node_detail::bytes(node) + nodeLayout.sideFlags;
}

// Neighbour slots (daub4 only): 0 = -x, 1 = +x, 2 = -y, 3 = +y, 4 = -z, 5 = +z. The block
// follows blocks of 4-byte multiples, so it may not be 8-byte aligned: it is read and written
// by copying the pointer bytes, never through a pointer-typed lvalue.
constexpr int NeighbourSlots = 6;

inline OctNode* neighbour(OctNode* node, int slot) {
    assert(slot >= 0 && slot < NeighbourSlots);
    OctNode* result = nullptr;
    std::memcpy(&result,
                oct_node_detail::bytes(node) + nodeLayout.neighbours + slot * sizeof(result),
                sizeof(result));
    return result;
}

inline void setNeighbour(OctNode* node, int slot, OctNode* target) {
    assert(slot >= 0 && slot < NeighbourSlots);
    std::memcpy(oct_node_detail::bytes(node) + nodeLayout.neighbours + slot * sizeof(target),
                &target, sizeof(target));
}

// True when the node has at least one child.
inline bool hasChildren(OctNode* node) {
    OctNode** slots = children(node);
    for (int i = 0; i < 8; ++i) {
        if (slots[i] != nullptr) {
            return true;
        }
    }
    return false;
}

// Points counted in the node: nodePointCount with pts_node, else the sum of octantCounts.
inline int64_t pointsInNode(OctNode* node) {
    if (runConfig.pts_node) {
        return *nodePointCount(node);
    }
    const int32_t* counts = octantCounts(node);
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        sum += counts[i];
    }
    return sum;
}
