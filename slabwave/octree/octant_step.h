// One step of a point's descent through the tree: the octant of a node (lower corner, edge)
// that holds the point, and that octant's corner and edge. Insertion and both coefficient
// accumulations descend with it, so they always agree on a point's path.
#pragma once

#include "common/vec3f.h"
#include "slabwave/octree/oct_node.h"

struct OctantStep {
    int index;    // child index: x bit + 2 * y bit + 4 * z bit
    Vec3f corner; // lower corner of the octant
    Vec3f extent; // edge of the octant, half the node's
};

// A point exactly on a centre plane goes to the lower half; a point outside the node goes to
// the nearest octant. Single precision, in this order: half = extent * 0.5, centre = corner +
// half, octant corner = corner + bit * half per axis.
inline OctantStep octantOf(Vec3f p, Vec3f corner, Vec3f extent) {
    const Vec3f half = extent * 0.5f;
    const Vec3f centre = corner + half;
    const int xBit = p.x > centre.x ? 1 : 0;
    const int yBit = p.y > centre.y ? 1 : 0;
    const int zBit = p.z > centre.z ? 1 : 0;
    return {childIndex(xBit, yBit, zBit),
            corner + Vec3f{static_cast<float>(xBit) * half.x, static_cast<float>(yBit) * half.y,
                           static_cast<float>(zBit) * half.z},
            half};
}

// A descent's current node box axis by axis, stepped to the same octants as octantOf on plain
// floats, which the compiler keeps in registers. The new corner is picked instead of computed:
// corner + 1 * half is the centre octantOf compares with, and corner + 0 * half the corner, so
// each level costs one addition and a comparison on the way from one node to the next.
struct DescentBox {
    float cornerX, cornerY, cornerZ;
    float extentX, extentY, extentZ;

    DescentBox(Vec3f corner, Vec3f extent)
        : cornerX(corner.x), cornerY(corner.y), cornerZ(corner.z), extentX(extent.x),
          extentY(extent.y), extentZ(extent.z) {}

    // Moves to the octant that holds p and returns its child index, as octantOf gives it.
    int step(Vec3f p) {
        extentX *= 0.5f;
        extentY *= 0.5f;
        extentZ *= 0.5f;
        const float centreX = cornerX + extentX;
        const float centreY = cornerY + extentY;
        const float centreZ = cornerZ + extentZ;
        const int xBit = p.x > centreX ? 1 : 0;
        const int yBit = p.y > centreY ? 1 : 0;
        const int zBit = p.z > centreZ ? 1 : 0;
        cornerX = xBit != 0 ? centreX : cornerX;
        cornerY = yBit != 0 ? centreY : cornerY;
        cornerZ = zBit != 0 ? centreZ : cornerZ;
        return xBit + 2 * yBit + 4 * zBit;
    }

    // Moves to octant k, as step does to the octant it finds.
    void enter(int k) {
        extentX *= 0.5f;
        extentY *= 0.5f;
        extentZ *= 0.5f;
        cornerX = (k & 1) != 0 ? cornerX + extentX : cornerX;
        cornerY = (k & 2) != 0 ? cornerY + extentY : cornerY;
        cornerZ = (k & 4) != 0 ? cornerZ + extentZ : cornerZ;
    }
};
