// A node's children in two halves along the streaming axis z: child indices 0 to 3 (z bit 0)
// lie in the lower half of the node, 4 to 7 (z bit 1) in the upper half. The slab-wise
// recursions (releases, evaluation, side flags, pruning) enter a half only when it meets the
// slab, so they all split a node the same way. Positions are in cells along z.
#pragma once

#include "slabwave/octree/oct_node.h"

#include <array>
#include <cstdint>

struct ZHalf {
    int firstChild; // 0 or 4: the half holds the children firstChild to firstChild + 3
    int32_t z;      // lower z of the half, and of its children
    int32_t zEnd;   // upper z of the half
    int32_t edge;   // edge of the children, half the node's

    // The half starts below end.
    bool startsBefore(int32_t end) const { return z < end; }
    // The half overlaps [start, end).
    bool meets(int32_t start, int32_t end) const { return z < end && start < zEnd; }
};

// The lower and upper half of the node with lower z and edge (cells), in this order.
inline std::array<ZHalf, 2> zHalves(int32_t z, int32_t edge) {
    const int32_t half = edge / 2;
    return {ZHalf{0, z, z + half, half}, ZHalf{4, z + half, z + edge, half}};
}

// Calls visit(k, child, half) for every existing child k of the node (lower z and edge in
// cells) in the halves that meet [start, end), the lower half first, k ascending.
template <class Visit>
void forEachChildInSlab(OctNode* node, int32_t z, int32_t edge, int32_t start, int32_t end,
                        Visit visit) {
    OctNode* const* kids = children(node);
    for (const ZHalf& half : zHalves(z, edge)) {
        if (!half.meets(start, end)) {
            continue;
        }
        for (int k = half.firstChild; k < half.firstChild + 4; ++k) {
            if (kids[k] != nullptr) {
                visit(k, kids[k], half);
            }
        }
    }
}
