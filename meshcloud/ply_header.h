// The PLY header: the encoding, the elements in body order and their properties.
#pragma once

#include "meshcloud/line_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class PlyFormat { Ascii, BinaryLittleEndian, BinaryBigEndian };

// The scalar types of the format; every one is read and converted as its value.
enum class PlyType : uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Size in bytes of one binary value of the type.
int plyTypeBytes(PlyType type);
// The type of a header name: char/int8, uchar/uint8, short/int16, ushort/uint16, int/int32,
// uint/uint32, float/float32, double/float64. False for any other name.
bool parsePlyType(std::string_view name, PlyType& type);
// True for the six integer types, false for float and double.
bool isPlyIntegerType(PlyType type);

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::Float32; // the value's type; for a list, the type of its items
    bool isList = false;
    PlyType countType = PlyType::UInt8; // lists only: the type of the leading item count
};

struct PlyElement {
    std::string name;
    int64_t count = 0; // records in the body, as the header declares (never trusted alone)
    std::vector<PlyProperty> properties;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::Ascii;
    std::vector<PlyElement> elements; // in header order, which is the body's order
    int64_t lines = 0;                // header lines, end_header included
};

// Reads the header from reader, up to and including the end_header line, so that the reader
// stands at the first byte of the body. Accepts "ply", one "format <kind> 1.0" line, comment
// and obj_info lines, element and property lines (a property belongs to the element above it;
// list counts must have an integer type), blank lines and end_header. On anything else, on a
// header longer than 1 MiB or an input that ends first, returns false with problem set to
// "<line>: <what is wrong>" (line 0: the input as a whole).
bool readPlyHeader(LineReader& reader, PlyHeader& header, std::string& problem);
