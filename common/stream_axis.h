// The stream axis: which quarter turn brings the longest side of the box onto z, and the turn
// back. cloudorder turns the cloud, slabwave works in the turned frame, meshweld turns the welded
// mesh back; all three share these rules.
#pragma once

#include "common/vec3f.h"

#include <array>
#include <cstdint>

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

// A vertex held as the raw bits of its three binary32 coordinates.
using CoordinateBits = std::array<uint32_t, 3>;

// Undoes rotateToStreamAxis on a vertex held as raw bits: axis 0 (turned as (-z, y, x)) maps
// (x', y', z') back to (z', y', -x'), axis 1 (turned as (x, -z, y)) maps it back to
// (x', z', -y'), axis 2 (or any other value) leaves it as it is. Only swaps and sign-bit flips,
// so every value comes back exactly (a zero's sign flips with it). Both are proper rotations,
// so triangles keep their orientation.
inline CoordinateBits turnBackFromStreamAxis(const CoordinateBits& v, int streamAxis) {
    constexpr uint32_t SignBit = 0x80000000u;
    if (streamAxis == StreamAxisX) {
        return {v[2], v[1], v[0] ^ SignBit};
    }
    if (streamAxis == StreamAxisY) {
        return {v[0], v[2], v[1] ^ SignBit};
    }
    return v;
}
