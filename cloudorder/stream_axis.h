// The stream axis: which quarter turn brings the longest side of the box onto z.
#pragma once

#include "common/vec3f.h"

// Axis numbers: 0 = x, 1 = y, 2 = z. The stream axis is the one whose box extent is largest;
// the turn for it makes that axis the new z.
inline constexpr int StreamAxisX = 0;
inline constexpr int StreamAxisY = 1;
inline constexpr int StreamAxisZ = 2;

// Chooses the stream axis from the extent e = boxMax - boxMin: x when e.x >= e.y and
// e.x >= e.z, else y when e.y >= e.x and e.y >= e.z, else z (also when an extent is not a
// number and no test holds). Ties go to the lower axis. Then turns both corners with
// rotateToStreamAxis and, on each axis where the turned boxMin is greater than the turned
// boxMax, swaps the two components, so that boxMin <= boxMax again wherever the turn negated an
// axis. Returns the chosen axis.
int chooseStreamAxis(Vec3f& boxMin, Vec3f& boxMax);

// Turns v = (x, y, z) for the stream axis: axis 0 gives (-z, y, x) (quarter turn about y),
// axis 1 gives (x, -z, y) (quarter turn about x), axis 2 (or any other value) gives v. Both turns
// are proper rotations, so normals turned with their positions keep their orientation.
inline Vec3f rotateToStreamAxis(Vec3f v, int streamAxis) {
    if (streamAxis == StreamAxisX) {
        return {-v.z, v.y, v.x};
    }
    if (streamAxis == StreamAxisY) {
        return {v.x, -v.z, v.y};
    }
    return v;
}
