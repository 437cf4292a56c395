/*
 * Reduces triangles to oriented points for a sink and grows a box around positions.
 */
#include "meshcloud/oriented_point.h"

PointRecord trianglePoint(Vec3f a, Vec3f b, Vec3f c) {
    PointRecord record;
    record.position = ((a + b) + c) / 3.0f;
    // The length of the normal is the triangle's area: (0,0,0), (2,0,0), (0,2,0) give (0,0,2).
    record.normal = cross(b - a, c - a) / 2.0f;
    return record;
}

bool addTrianglePoint(Vec3f a, Vec3f b, Vec3f c, int64_t faceNumber, PointSink& sink,
                      std::ostream& out) {
    const PointRecord record = trianglePoint(a, b, c);
    // A triangle of zero area has a finite zero normal and is kept; overflow or infinite corners
    // are what fail here.
    if (!isFinite(record.normal)) {
        out << "WARNING: degenerate triangle triangle for " << faceNumber << '\n';
        return false;
    }
    sink.add(record);
    return true;
}

void PositionBounds::add(Vec3f position) {
    if (isEmpty) {
        boxMin = position;
        boxMax = position;
        isEmpty = false;
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (position[axis] < boxMin[axis]) {
            boxMin[axis] = position[axis];
        }
        if (position[axis] > boxMax[axis]) {
            boxMax[axis] = position[axis];
        }
    }
}
