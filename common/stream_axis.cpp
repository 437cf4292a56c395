/*
 * Turns a box by its two corners so that its longest side lies along z, then puts the bounds back
 * in order.
 */
#include "common/stream_axis.h"

#include <utility>

int chooseStreamAxis(Vec3f& boxMin, Vec3f& boxMax) {
    const Vec3f extent = boxMax - boxMin;
    int streamAxis = StreamAxisZ;
    if (extent.x >= extent.y && extent.x >= extent.z) {
        streamAxis = StreamAxisX;
    } else if (extent.y >= extent.x && extent.y >= extent.z) {
        streamAxis = StreamAxisY;
    }
    boxMin = rotateToStreamAxis(boxMin, streamAxis);
    boxMax = rotateToStreamAxis(boxMax, streamAxis);
    // With axis 0, z from 1 to 5 becomes x from -1 to -5, swapped to -5 and -1.
    for (int axis = 0; axis < 3; ++axis) {
        if (boxMin[axis] > boxMax[axis]) {
            std::swap(boxMin[axis], boxMax[axis]);
        }
    }
    return streamAxis;
}
