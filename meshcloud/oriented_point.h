// The oriented points of a mesh and the box around point positions: one rule for every reader,
// so that the same mesh gives the same points in any format.
#pragma once

#include "common/point_file.h"
#include "common/vec3f.h"
#include "meshcloud/point_sink.h"

#include <cstdint>
#include <ostream>

// The point of one triangle: position ((a + b) + c) / 3 and normal
// ((b - a) x (c - a)) / 2, all in single precision.
PointRecord trianglePoint(Vec3f a, Vec3f b, Vec3f c);

// Hands the point of triangle (a, b, c) to sink. A point whose normal is not finite is dropped
// instead, with "WARNING: degenerate triangle triangle for <faceNumber>" on out. True when the
// point was handed on.
bool addTrianglePoint(Vec3f a, Vec3f b, Vec3f c, int64_t faceNumber, PointSink& sink,
                      std::ostream& out);

// Box around positions added one at a time: the first sets both corners, each later one lowers
// boxMin on an axis where it compares smaller and raises boxMax where it compares larger; a
// component that compares neither (equal, or not a number) changes nothing.
struct PositionBounds {
    Vec3f boxMin;
    Vec3f boxMax;
    bool isEmpty = true;
    void add(Vec3f position);
};
