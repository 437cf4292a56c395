// The frame of the user's cloud: cloudorder turns a point file so that the longest side of its
// box lies along z, and slabwave writes its mesh in that turned frame. These helpers find the
// turn from the unsorted point file's header and undo it on the welded vertices.
#pragma once

#include "cloudorder/stream_axis.h"
#include "meshweld/vertex_map.h"

#include <istream>

// Reads the 28-byte header of a point stream file from in and chooses its stream axis exactly
// as cloudorder does (chooseStreamAxis on the header's box). Returns false, leaving streamAxis
// unchanged, when fewer than 28 bytes were there.
bool readStreamAxis(std::istream& in, int& streamAxis);

// Undoes rotateToStreamAxis on a vertex held as raw bits: axis 0 (turned as (-z, y, x)) maps
// (x', y', z') back to (z', y', -x'), axis 1 (turned as (x, -z, y)) maps it back to
// (x', z', -y'), axis 2 (or any other value) leaves it as it is. Only swaps and sign-bit flips,
// so every value comes back exactly (a zero's sign flips with it). Both are proper rotations,
// so triangles keep their orientation.
inline VertexBits turnBackFromStreamAxis(const VertexBits& v, int streamAxis) {
    constexpr uint32_t SignBit = 0x80000000u;
    if (streamAxis == StreamAxisX) {
        return {v[2], v[1], v[0] ^ SignBit};
    }
    if (streamAxis == StreamAxisY) {
        return {v[0], v[2], v[1] ^ SignBit};
    }
    return v;
}
