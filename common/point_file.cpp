/*
 * Headers and records are copied byte for byte between memory and streams, with no conversion of
 * values. The header is packed field by field at offsets 0, 12 and 24, while arrays of records
 * pass straight through.
 */
#include "common/point_file.h"

#include <bit>
#include <cstring>

// The in-memory layout equals the file layout on little-endian hosts only.
static_assert(std::endian::native == std::endian::little, "the point file is little-endian");

PointFileHeader decodePointHeader(const unsigned char* bytes) {
    PointFileHeader header;
    std::memcpy(&header.boxMin, bytes, 12);
    std::memcpy(&header.boxMax, bytes + 12, 12);
    std::memcpy(&header.numPoints, bytes + 24, 4);
    return header;
}

bool isTextHeader(const PointFileHeader& header) {
    unsigned char bytes[PointHeaderBytes];
    std::memcpy(bytes, &header.boxMin, 12);
    std::memcpy(bytes + 12, &header.boxMax, 12);
    std::memcpy(bytes + 24, &header.numPoints, 4);
    for (const unsigned char c : bytes) {
        // A count from 0 to 150994943 has a top byte below 9, which is no text character, so a
        // header with such a count is not taken for text.
        if (!((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r')) {
            return false;
        }
    }
    return true;
}

const char* textHeaderHint(const PointFileHeader& header) {
    return isTextHeader(header) ? "; it begins like text (a text point list? meshcloud converts "
                                  "one that has normals)"
                                : "";
}

bool readPointHeader(std::istream& in, PointFileHeader& header) {
    unsigned char bytes[PointHeaderBytes];
    in.read(reinterpret_cast<char*>(bytes), PointHeaderBytes);
    // Input that is too short leaves the caller's header as it was.
    if (in.gcount() != PointHeaderBytes) {
        return false;
    }
    header = decodePointHeader(bytes);
    return true;
}

bool writePointHeader(std::ostream& out, const PointFileHeader& header) {
    char bytes[PointHeaderBytes];
    std::memcpy(bytes, &header.boxMin, 12);
    std::memcpy(bytes + 12, &header.boxMax, 12);
    std::memcpy(bytes + 24, &header.numPoints, 4);
    out.write(bytes, PointHeaderBytes);
    return static_cast<bool>(out);
}

int64_t readPointRecords(std::istream& in, PointRecord* out, int64_t n) {
    if (n <= 0) {
        return 0;
    }
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n * PointRecordBytes));
    // 60 bytes read give 2 records; the 12 left over have still been written into out[2].
    return static_cast<int64_t>(in.gcount()) / PointRecordBytes;
}

bool writePointRecords(std::ostream& out, const PointRecord* records, int64_t n) {
    if (n > 0) {
        out.write(reinterpret_cast<const char*>(records),
                  static_cast<std::streamsize>(n * PointRecordBytes));
    }
    // An earlier failure of the stream shows here too, even when n is 0.
    return static_cast<bool>(out);
}
