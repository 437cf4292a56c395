// Neighbour links for the Daubechies-4 basis, whose functions overlap the 26 same-depth
// nodes around a node. A refining dual walk creates the missing nodes around populated nodes
// near a slab and, at every vertex of the dual grid, links the eight surrounding nodes to
// each other through their face slots; edge and corner neighbours are reached by chaining
// face links.
#pragma once

#include "slabwave/octree/slab_range.h"

#include <cstdint>

class NeighbourLinkVisitor : public SlabRange {
  public:
    using SlabRange::SlabRange;

    bool visitCell(const DualCell& c0) override;
    bool visitFace(const DualCell* cells, int axis) override;
    bool visitEdge(const DualCell* cells, int axis) override;
    bool visitVertex(const DualCell* cells) override;
};

// True when some octant has a child and (without pts_node) a nonzero count; with pts_node,
// when the node's own count is nonzero and it has a child.
bool hasPopulatedChild(OctNode* node);

// Links the eight distinct same-depth nodes around a vertex (walk order 4x + 2y + z).
void linkVertexNodes(const DualCell* cells);

// The refining walk with a link visitor over [start, end), then over the plane end.
void linkNeighboursSlab(int32_t start, int32_t end);

// The refining walk with a link visitor over the whole grid.
void linkNeighboursAll();

// The first pass's linking before the additions of the slab [start, end), whose tree holds the
// points up to the next slab: the whole grid (linkNeighboursAll), or only the rows of the slabs
// from the one before to the one after where that leaves the same tree and links.
void linkNeighboursFirstPass(int32_t start, int32_t end);

// The same-depth neighbour at offset (dx, dy, dz), each in {-1, 0, +1}: one link step along
// x, then y, then z; null as soon as a followed link is null.
inline OctNode* neighbourAt(OctNode* node, int dx, int dy, int dz) {
    if (dx != 0) {
        node = neighbour(node, dx < 0 ? 0 : 1);
        if (node == nullptr) {
            return nullptr;
        }
    }
    if (dy != 0) {
        node = neighbour(node, dy < 0 ? 2 : 3);
        if (node == nullptr) {
            return nullptr;
        }
    }
    if (dz != 0) {
        node = neighbour(node, dz < 0 ? 4 : 5);
    }
    return node;
}
