/*
 * Decides which cells, faces, edges and vertices of the dual walk a slab or plane accepts. The In
 * and Near predicates pick the cells that bound an element along z, reduce them to three numbers
 * and pass these to slabTest or nearSlabTest, where the decision is made.
 */
#include "slabwave/octree/slab_range.h"

namespace {

const DualCell& smallerCell(const DualCell& a, const DualCell& b) {
    return a.size < b.size ? a : b;
}

} // namespace

bool SlabRange::slabTest(int32_t lo, int32_t key, int32_t hi) const {
    if (zStart < zEnd) {
        // An element of two layers belongs to the slab only when key lies strictly inside it. For
        // slab [8, 16), a z face with lo 12, key 16 and hi 20 is refused; the plane test at 16
        // accepts it, since 12 < 16 < 20.
        return lo < zEnd && hi > zStart && (lo == key || (zStart < key && key < zEnd));
    }
    return lo < zEnd && zStart < hi;
}

bool SlabRange::nearSlabTest(int32_t lo, int32_t key, int32_t size) const {
    // The same expression serves slab and plane. For size 4 and slab [8, 16), single cells at z 4
    // to 16 pass; z 0 fails because 0 + 4 is not above 4, z 20 because it is not below 20.
    return lo < zEnd + size && key + size > zStart - size &&
           (lo == key || (zStart - size < key && key < zEnd + size));
}

bool SlabRange::cellInSlab(const DualCell& q) const {
    return slabTest(q.z, q.z, q.z + q.size);
}

bool SlabRange::faceInSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        return slabTest(c[0].z, c[1].z, c[1].z + c[1].size);
    }
    const DualCell& m = smallerCell(c[0], c[1]);
    return slabTest(m.z, m.z, m.z + m.size);
}

bool SlabRange::edgeInSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        const DualCell& m = smallerCell(smallerCell(c[0], c[2]), smallerCell(c[1], c[3]));
        return slabTest(m.z, m.z, m.z + m.size);
    }
    const DualCell& lower = smallerCell(c[0], c[2]);
    const DualCell& upper = smallerCell(c[1], c[3]);
    return slabTest(lower.z, upper.z, upper.z + upper.size);
}

bool SlabRange::vertexInSlab(const DualCell* c) const {
    const DualCell& lower = smallerCell(smallerCell(c[0], c[4]), smallerCell(c[2], c[6]));
    const DualCell& upper = smallerCell(smallerCell(c[1], c[5]), smallerCell(c[3], c[7]));
    return slabTest(lower.z, upper.z, upper.z + upper.size);
}

bool SlabRange::cellNearSlab(const DualCell& q) const {
    return nearSlabTest(q.z, q.z, q.size);
}

bool SlabRange::faceNearSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        return nearSlabTest(c[0].z, c[1].z, c[1].size);
    }
    const DualCell& m = smallerCell(c[0], c[1]);
    return nearSlabTest(m.z, m.z, m.size);
}

bool SlabRange::edgeNearSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        const DualCell& m = smallerCell(smallerCell(c[0], c[2]), smallerCell(c[1], c[3]));
        return nearSlabTest(m.z, m.z, m.size);
    }
    const DualCell& lower = smallerCell(c[0], c[2]);
    const DualCell& upper = smallerCell(c[1], c[3]);
    return nearSlabTest(lower.z, upper.z, upper.size);
}

bool SlabRange::vertexNearSlab(const DualCell* c) const {
    const DualCell& lower = smallerCell(smallerCell(c[0], c[4]), smallerCell(c[2], c[6]));
    const DualCell& upper = smallerCell(smallerCell(c[1], c[5]), smallerCell(c[3], c[7]));
    return nearSlabTest(lower.z, upper.z, upper.size);
}
