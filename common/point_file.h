// The point stream file: a 28-byte header and packed 24-byte records, little-endian.
#pragma once

#include "common/vec3f.h"

#include <cstdint>
#include <istream>
#include <ostream>

// One oriented point as stored: the normal first, then the position. The layout is the
// file's, so arrays of records are read and written in one block.
struct PointRecord {
    Vec3f normal;
    Vec3f position;
};

// Box around the positions and the number of records that follow the header.
struct PointFileHeader {
    Vec3f boxMin;
    Vec3f boxMax;
    int32_t numPoints = 0;
};

inline constexpr int PointHeaderBytes = 28;
inline constexpr int PointRecordBytes = 24;
static_assert(sizeof(Vec3f) == 12, "Vec3f must be three packed floats");
static_assert(sizeof(PointRecord) == PointRecordBytes, "PointRecord must match the file layout");

// The header held in the 28 bytes at bytes: boxMin, boxMax, then numPoints, little-endian.
PointFileHeader decodePointHeader(const unsigned char* bytes);

// Whether the header's 28 bytes are all printable ASCII, blanks or line ends: a text file (a
// scanner's point list, say) named where a point stream file belongs, so a message can say so.
bool isTextHeader(const PointFileHeader& header);

// The words a message adds when isTextHeader holds, pointing to meshcloud; "" otherwise.
const char* textHeaderHint(const PointFileHeader& header);

// Reads the 28-byte header; returns false (header unspecified) when fewer bytes were there.
bool readPointHeader(std::istream& in, PointFileHeader& header);

// Writes the header as 28 bytes; returns false when the stream failed.
bool writePointHeader(std::ostream& out, const PointFileHeader& header);

// Reads up to n records into out in one block; returns how many were read whole. Fewer than
// n means the stream ended or failed (a partial trailing record is not counted).
int64_t readPointRecords(std::istream& in, PointRecord* out, int64_t n);

// Writes n records from an array in one block; returns false when the stream failed.
bool writePointRecords(std::ostream& out, const PointRecord* records, int64_t n);

// Size in bytes of a well-formed file holding n records, computed in 64 bits.
inline int64_t pointFileBytes(int64_t n) {
    return PointHeaderBytes + PointRecordBytes * n;
}
