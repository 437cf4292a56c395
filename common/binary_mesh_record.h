// Records of the binary mesh file, written by slabwave and read by meshtext and meshweld: 13
// bytes each, no header, little-endian. Tag 0 is a vertex (three binary32 coordinates), any
// other tag a triangle (three signed 32-bit references counted back from the last vertex
// written: -1 is the most recent one).
#pragma once

#include "common/vec3f.h"

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr int MeshRecordBytes = 13;
inline constexpr unsigned char VertexTag = 0;
inline constexpr unsigned char TriangleTag = 1;
// A triangle of the surface far from the points (slabwave's mark_far), which meshweld keeps
// only where it closes a small cut; every other reader takes it as a plain triangle.
inline constexpr unsigned char FarTriangleTag = 2;

// Records are copied from memory as they stand, which is the file's byte order only here.
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
static_assert(std::endian::native == std::endian::little);

inline void encodeVertexRecord(unsigned char* out, Vec3f v) {
    out[0] = VertexTag;
    std::memcpy(out + 1, &v.x, 4);
    std::memcpy(out + 5, &v.y, 4);
    std::memcpy(out + 9, &v.z, 4);
}

inline void encodeTriangleRecord(unsigned char* out, int32_t a, int32_t b, int32_t c,
                                 unsigned char tag = TriangleTag) {
    out[0] = tag;
    std::memcpy(out + 1, &a, 4);
    std::memcpy(out + 5, &b, 4);
    std::memcpy(out + 9, &c, 4);
}

// Field 0, 1 or 2 of a record (after its tag byte) as the little-endian 32-bit word it holds;
// a vertex's coordinate is its bit pattern, a triangle's reference its two's complement.
inline uint32_t meshRecordWord(const unsigned char* record, int field) {
    const unsigned char* bytes = record + 1 + 4 * field;
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
