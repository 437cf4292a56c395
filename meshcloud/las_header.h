// LAS input of meshcloud, the header side: the public header block, the variable-length records
// and the extra-bytes descriptions that locate normals inside each point record. Everything a
// reader needs to walk the point records is gathered into a LasLayout.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The core size in bytes of point formats 0 to 10 (X, Y, Z as int32 open every one of them).
inline constexpr int LasFormatCount = 11;
inline constexpr int LasCoreRecordBytes[LasFormatCount] = {20, 28, 26, 34, 57, 63,
                                                           30, 36, 38, 59, 67};

// Extra-bytes data types 1 to 10 (uchar, char, ushort, short, ulong, long, ulonglong, longlong,
// float, double); 11 to 20 are pairs and 21 to 30 triples of the same ten.
enum class LasScalar {
    UChar,
    Char,
    UShort,
    Short,
    ULong,
    Long,
    ULongLong,
    LongLong,
    Float,
    Double
};

// One normal component inside a record: at byte recordOffset, of scalar type, value
// raw * scale + offset (scale 1 and offset 0 when the description sets none). When hasNoData
// is set, a raw value equal to noData marks the normal as missing for that point.
struct LasNormalField {
    int recordOffset = 0;
    LasScalar scalar = LasScalar::Float;
    double scale = 1.0;
    double offset = 0.0;
    bool hasNoData = false;
    double noData = 0.0;
};

struct LasLayout {
    int versionMinor = 0; // major is always 1
    int pointFormat = 0;
    int recordBytes = 0;
    int64_t pointCount = 0;
    int64_t pointDataOffset = 0; // byte offset of the first point record
    double scale[3] = {1.0, 1.0, 1.0};
    double offset[3] = {0.0, 0.0, 0.0};
    // The normal's three components, when the extra bytes name all three.
    bool hasNormals = false;
    LasNormalField normal[3];
    // The names of the descriptions taken as normal components ("NormalX NormalY NormalZ"), or
    // of those found when not all three were (then hasNormals is false).
    std::string normalNames;
};

// Reads the header and the variable-length records from in (positioned at the file's start)
// and fills layout, leaving in anywhere. inputBytes is the size of the input, or -1 when
// unknown; when known, a point count whose records do not fit in it is refused here.
// False, with problem saying why (without the source name), for: no "LASF" signature, a
// compressed file (LAZ: point format byte with bit 7 or 6 set, or a "laszip encoded" record),
// a version other than 1.0 to 1.4, a header shorter than its version's, a point format above
// 10, records shorter than their format's core, a scale that is zero or not finite, an offset
// that is not finite, point data starting inside the header, variable-length records running
// past the point data, extra-bytes descriptions that are broken or need more bytes than the
// records have, and an input cut short.
//
// Normals: extra-bytes descriptions (record 4 of user "LASF_Spec") whose names, in lower case
// and without spaces, '_', '-' and '.', are nx, normalx or normx (y, z alike) give one component
// each, any of the types 1 to 10; a triple (types 21 to 30) named normal, normals, n, nxnynz or
// normalxyz gives all three. The scale and offset of a description apply when its options set
// them.
bool readLasLayout(std::istream& in, int64_t inputBytes, LasLayout& layout, std::string& problem);

// The value of a normal component in a record (at least recordOffset + the type's size bytes).
// missing is set when the description's no-data value was found.
double lasNormalValue(const unsigned char* record, const LasNormalField& field, bool& missing);
