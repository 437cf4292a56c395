// A slab [zStart, zEnd) of the streaming axis, or the plane z = P when zStart == zEnd == P,
// as the base of the slab-wise visitors.
#pragma once

#include "slabwave/octree/dual_walk.h"

#include <cstdint>

// As a visitor it accepts exactly the elements that belong to the slab: each element on a
// slab boundary is taken by exactly one of the slab walk and the plane walk of the slab that
// ends there. Slab-wise visitors derive from it and call the base predicate first.
//
// The predicates' arguments are the cells of one element exactly as the walk hands them to
// a visitor (the array orders in dual_walk.h): a face 2 cells, an edge 4, a vertex 8, with
// the axis of the face or edge. They read only z and size, and rely on which positions lie
// lower along z: cell 0 of a z face, cells 0 and 2 of an x or y edge, cells 0, 2, 4 and 6 of
// a vertex. The cells of an x or y face and of an edge along z lie side by side along z, and
// the smallest of them gives the element's z range. Sizes are positive; nodes may be null.
class SlabRange : public DualVisitor {
  public:
    SlabRange(int32_t start, int32_t end) : zStart(start), zEnd(end) {}
    explicit SlabRange(int32_t plane) : zStart(plane), zEnd(plane) {}

    bool visitCell(const DualCell& c0) override { return cellInSlab(c0); }
    bool visitFace(const DualCell* cells, int axis) override { return faceInSlab(cells, axis); }
    bool visitEdge(const DualCell* cells, int axis) override { return edgeInSlab(cells, axis); }
    bool visitVertex(const DualCell* cells) override { return vertexInSlab(cells); }

    bool cellInSlab(const DualCell& q) const;
    bool faceInSlab(const DualCell* cells, int axis) const;
    bool edgeInSlab(const DualCell* cells, int axis) const;
    bool vertexInSlab(const DualCell* cells) const;

    // The slab widened by one cell of the element's own size on each side.
    bool cellNearSlab(const DualCell& q) const;
    bool faceNearSlab(const DualCell* cells, int axis) const;
    bool edgeNearSlab(const DualCell* cells, int axis) const;
    bool vertexNearSlab(const DualCell* cells) const;

    int32_t zStart;
    int32_t zEnd;

  private:
    // Each element reduced to lo (lower z of its lower cells), key (lower z of its upper
    // cells, lo when they are the same cells) and hi or size (of the upper cells).
    bool slabTest(int32_t lo, int32_t key, int32_t hi) const;
    bool nearSlabTest(int32_t lo, int32_t key, int32_t size) const;
};
