/*
 * Checks a LAS header and turns it into a LasLayout that tells a reader where the point records
 * start, how long they are and where a normal sits inside them. readLasLayout validates the fixed
 * header fields first, then hands over to readRecords, which steps through the variable-length
 * records and passes the extra-bytes one to readExtraBytes. These three share the layout being
 * filled and a problem text, and the first false return ends the work. lasNormalValue comes later,
 * record by record, and relies on the fields stored in that layout.
 */
#include "meshcloud/las_header.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Header sizes and field offsets of the public header block.
constexpr int MinimumHeaderBytes[5] = {227, 227, 227, 235, 375};
constexpr int VlrHeaderBytes = 54;
constexpr int ExtraBytesDescriptionBytes = 192;
constexpr uint16_t ExtraBytesRecordId = 4;

// Copies the bytes out instead of casting the pointer, because fields sit at offsets such as 105
// or 247, where a direct typed read could be misaligned. The caller must make sure that sizeof(T)
// bytes are there.
template <typename T> T load(const unsigned char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A NUL-padded text field, without its padding.
std::string_view fixedText(const unsigned char* bytes, std::size_t size) {
    // The view points into the caller's buffer and is valid only as long as that is. A field
    // filled to its full width has no NUL, so the size bound ends the scan.
    const auto* text = reinterpret_cast<const char*>(bytes);
    std::size_t length = 0;
    while (length < size && text[length] != '\0') {
        ++length;
    }
    return {text, length};
}

int scalarBytes(LasScalar scalar) {
    // Indexed by the enum's value, so the table must keep the order of LasScalar: Float is 8 and
    // gives 4 bytes.
    constexpr int Bytes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    return Bytes[static_cast<int>(scalar)];
}

bool isIntegerScalar(LasScalar scalar) {
    return scalar != LasScalar::Float && scalar != LasScalar::Double;
}

bool isSignedScalar(LasScalar scalar) {
    return scalar == LasScalar::Char || scalar == LasScalar::Short || scalar == LasScalar::Long ||
           scalar == LasScalar::LongLong;
}

// A description's name reduced for matching: lower case, without ' ', '_', '-' and '.'.
std::string matchingName(std::string_view name) {
    std::string reduced;
    for (const char c : name) {
        if (c == ' ' || c == '_' || c == '-' || c == '.') {
            continue;
        }
        // Only ASCII capitals are folded, whatever the locale: "Normal_X" becomes "normalx".
        reduced += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return reduced;
}

// The normal component (0, 1, 2) a single-value description's name stands for, or -1.
int componentOfName(const std::string& name) {
    for (int axis = 0; axis < 3; ++axis) {
        const char letter = static_cast<char>('x' + axis);
        for (const std::string_view stem : {"n", "normal", "norm"}) {
            // The size test makes the match exact, stem plus one letter: "normy" fails for "n" and
            // "normal", fits "norm" and gives 1.
            if (name.size() == stem.size() + 1 && name.compare(0, stem.size(), stem) == 0 &&
                name.back() == letter) {
                return axis;
            }
        }
    }
    return -1;
}

// Expects a name already reduced by matchingName, and counts only for a description with three
// values.
bool isTripleNormalName(const std::string& name) {
    return name == "normal" || name == "normals" || name == "n" || name == "nxnynz" ||
           name == "normalxyz";
}

// The options bits of a description.
constexpr unsigned NoDataBit = 1u << 0;
constexpr unsigned ScaleBit = 1u << 3;
constexpr unsigned OffsetBit = 1u << 4;

// The no-data value of element k of a description, as the type stores it in its 8-byte slot.
double noDataValue(const unsigned char* description, int k, LasScalar scalar) {
    const unsigned char* slot = description + 40 + 8 * k;
    // The slot holds the widest type of its kind, not the field's own: a Char's no-data value is
    // read as an int64_t, a Float's as a double.
    if (!isIntegerScalar(scalar)) {
        return load<double>(slot);
    }
    return isSignedScalar(scalar) ? static_cast<double>(load<int64_t>(slot))
                                  : static_cast<double>(load<uint64_t>(slot));
}

// Walks the extra-bytes descriptions, placing each after the last in the extra bytes, and
// takes the normal components from them.
bool readExtraBytes(const std::vector<unsigned char>& descriptions, LasLayout& layout,
                    std::string& problem) {
    // An empty record passes, since 0 is a multiple of 192; the loop then does nothing and
    // hasNormals stays false.
    if (descriptions.size() % ExtraBytesDescriptionBytes != 0) {
        problem = "its extra-bytes record is " + std::to_string(descriptions.size()) +
                  " bytes long, not a whole number of 192-byte descriptions";
        return false;
    }
    const int coreBytes = LasCoreRecordBytes[layout.pointFormat];
    int position = coreBytes;
    bool isFound[3] = {false, false, false};
    std::string names[3];
    for (std::size_t start = 0; start < descriptions.size(); start += ExtraBytesDescriptionBytes) {
        const unsigned char* description = descriptions.data() + start;
        const int type = description[2];
        const unsigned options = description[3];
        const std::string_view name = fixedText(description + 4, 32);
        int count = 1;
        int bytes = 0;
        LasScalar scalar = LasScalar::UChar;
        // Type 0 has no scalar type; its options byte is the number of bytes it takes. With count
        // 0 it can't supply a normal, but the descriptions after it are still placed correctly.
        if (type == 0) {
            bytes = static_cast<int>(options);
            count = 0;
        } else if (type <= 30) {
            // The tens give the number of values and the units the scalar. Type 29 gives 28 / 10 +
            // 1 = 3 values of scalar 28 % 10 = 8, Float, so 12 bytes.
            count = (type - 1) / 10 + 1;
            scalar = static_cast<LasScalar>((type - 1) % 10);
            bytes = count * scalarBytes(scalar);
        } else {
            problem = "its extra-bytes description '" + std::string(name) + "' has data type " +
                      std::to_string(type) + ", not one of 0 to 30";
            return false;
        }
        // Keeps every field stored below inside the record, which lasNormalValue depends on
        // because it does no bounds check of its own.
        if (position + bytes > layout.recordBytes) {
            problem = "its extra-bytes descriptions need " + std::to_string(position + bytes) +
                      " bytes per record, but records have " + std::to_string(layout.recordBytes);
            return false;
        }
        const std::string reduced = matchingName(name);
        const int single = count == 1 ? componentOfName(reduced) : -1;
        const bool isTriple = count == 3 && isTripleNormalName(reduced);
        for (int k = 0; k < count; ++k) {
            const int axis = isTriple ? k : (k == 0 ? single : -1);
            // The first description to supply an axis keeps it; a later duplicate is passed over,
            // though its bytes still count towards position.
            if (axis < 0 || isFound[axis]) {
                continue;
            }
            LasNormalField& field = layout.normal[axis];
            field.recordOffset = position + k * scalarBytes(scalar);
            field.scalar = scalar;
            field.scale = (options & ScaleBit) != 0 ? load<double>(description + 112 + 8 * k) : 1.0;
            field.offset =
                (options & OffsetBit) != 0 ? load<double>(description + 136 + 8 * k) : 0.0;
            field.hasNoData = (options & NoDataBit) != 0;
            field.noData = noDataValue(description, k, scalar);
            // Only descriptions used for a normal get this far, so an odd scale on some unrelated
            // attribute doesn't refuse the file.
            if (!std::isfinite(field.scale) || !std::isfinite(field.offset)) {
                problem = "its extra-bytes description '" + std::string(name) +
                          "' has a scale or offset that is not finite";
                return false;
            }
            isFound[axis] = true;
            names[axis] = std::string(name);
        }
        // Runs for unused descriptions too, since the next one starts where this one ends.
        // Skipping it would shift all later fields.
        position += bytes;
    }
    layout.hasNormals = isFound[0] && isFound[1] && isFound[2];
    for (int axis = 0; axis < 3; ++axis) {
        // A triple stores the same name for its three axes, so comparing with the previous axis
        // lists it once, while separate components are listed one by one.
        if (isFound[axis] && (axis == 0 || names[axis] != names[axis - 1])) {
            layout.normalNames += (layout.normalNames.empty() ? "" : " ") + names[axis];
        }
    }
    return true;
}

// Reads the variable-length records that follow the header, up to the point data.
bool readRecords(std::istream& in, uint32_t recordCount, int64_t start, LasLayout& layout,
                 std::string& problem) {
    int64_t position = start;
    for (uint32_t i = 0; i < recordCount; ++i) {
        unsigned char header[VlrHeaderBytes];
        // Stops a wrong record count or length from making the walk read point data as record
        // headers.
        if (position + VlrHeaderBytes > layout.pointDataOffset) {
            problem = "variable-length record " + std::to_string(i + 1) +
                      " would begin past the start of the point data";
            return false;
        }
        // The seek is absolute because the payload of the previous record was read only if it was
        // the extra-bytes one.
        in.seekg(position);
        if (!in.read(reinterpret_cast<char*>(header), VlrHeaderBytes)) {
            problem =
                "the file is cut short inside variable-length record " + std::to_string(i + 1);
            return false;
        }
        const std::string_view user = fixedText(header + 2, 16);
        const uint16_t recordId = load<uint16_t>(header + 18);
        const uint16_t length = load<uint16_t>(header + 20);
        const int64_t end = position + VlrHeaderBytes + length;
        if (end > layout.pointDataOffset) {
            problem = "variable-length record " + std::to_string(i + 1) +
                      " runs past the start of the point data";
            return false;
        }
        if (user == "laszip encoded") {
            problem = "it is compressed (LAZ); meshcloud reads uncompressed LAS only: "
                      "decompress it to a .las file first";
            return false;
        }
        if (user == "LASF_Spec" && recordId == ExtraBytesRecordId) {
            std::vector<unsigned char> descriptions(length);
            if (length > 0 && !in.read(reinterpret_cast<char*>(descriptions.data()), length)) {
                problem = "the file is cut short inside its extra-bytes record";
                return false;
            }
            if (!readExtraBytes(descriptions, layout, problem)) {
                return false;
            }
        }
        position = end;
    }
    return true;
}

} // namespace

bool readLasLayout(std::istream& in, int64_t inputBytes, LasLayout& layout, std::string& problem) {
    // Sized for the longest header, that of LAS 1.4. A small older file may end before 375 bytes,
    // so a short read is no error here; got is compared with the version's minimum instead.
    std::array<unsigned char, 375> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const auto got = static_cast<int>(in.gcount());
    // A short read sets the end and fail flags, and readRecords could not read from the stream
    // with them still set.
    in.clear();
    if (got < 4 || std::memcmp(header.data(), "LASF", 4) != 0) {
        problem = "not a LAS file (it does not begin with \"LASF\")";
        return false;
    }
    // From here on the fields below byte 227 can be read whatever the version; only the 64-bit
    // point count at 247 lies beyond.
    if (got < MinimumHeaderBytes[0]) {
        problem = "the file is cut short inside its header (" + std::to_string(got) + " bytes)";
        return false;
    }
    const int major = header[24];
    const int minor = header[25];
    const int formatByte = header[104];
    // Tested before the version and format checks so that a compressed file gets the advice to
    // decompress it. Byte 131 is 0x83, and 0x83 & 0xc0 is 0x80, so it is refused here.
    if ((formatByte & 0xc0) != 0) {
        problem = "it is compressed (LAZ, point format byte " + std::to_string(formatByte) +
                  "); meshcloud reads uncompressed LAS only: decompress it to a .las file first";
        return false;
    }
    // Must come before minor is used as an index into MinimumHeaderBytes, which has entries for 0
    // to 4 only.
    if (major != 1 || minor > 4) {
        problem = "LAS version " + std::to_string(major) + "." + std::to_string(minor) +
                  " is not read (versions 1.0 to 1.4 are)";
        return false;
    }
    const int headerBytes = load<uint16_t>(header.data() + 94);
    // Both the size the header claims and the bytes actually read must reach the minimum.
    if (headerBytes < MinimumHeaderBytes[minor] || got < MinimumHeaderBytes[minor]) {
        problem = "its header is " + std::to_string(std::min(headerBytes, got)) +
                  " bytes, shorter than the " + std::to_string(MinimumHeaderBytes[minor]) +
                  " of LAS 1." + std::to_string(minor);
        return false;
    }
    // Cleared only now, so a refusal above leaves the caller's layout as it was, while a later one
    // leaves it partly filled.
    layout = LasLayout{};
    layout.versionMinor = minor;
    layout.pointFormat = formatByte;
    layout.pointDataOffset = load<uint32_t>(header.data() + 96);
    const uint32_t recordCount = load<uint32_t>(header.data() + 100);
    layout.recordBytes = load<uint16_t>(header.data() + 105);
    layout.pointCount = load<uint32_t>(header.data() + 107);
    // In LAS 1.4 a nonzero 64-bit count replaces the 32-bit one; zero leaves the older count in
    // force. The clamp keeps a huge count from turning negative in the signed pointCount.
    if (minor >= 4 && load<uint64_t>(header.data() + 247) != 0) {
        const uint64_t count = load<uint64_t>(header.data() + 247);
        layout.pointCount =
            count > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(count);
    }
    for (int axis = 0; axis < 3; ++axis) {
        layout.scale[axis] = load<double>(header.data() + 131 + 8 * axis);
        layout.offset[axis] = load<double>(header.data() + 155 + 8 * axis);
        if (!std::isfinite(layout.scale[axis]) || layout.scale[axis] == 0.0) {
            problem = "its scale factor for " + std::string(1, static_cast<char>('x' + axis)) +
                      " is zero or not finite";
            return false;
        }
        if (!std::isfinite(layout.offset[axis])) {
            problem = "its offset for " + std::string(1, static_cast<char>('x' + axis)) +
                      " is not finite";
            return false;
        }
    }
    // Guards the index into LasCoreRecordBytes just below and in readExtraBytes.
    if (layout.pointFormat >= LasFormatCount) {
        problem = "point format " + std::to_string(layout.pointFormat) + " is not one of 0 to 10";
        return false;
    }
    if (layout.recordBytes < LasCoreRecordBytes[layout.pointFormat]) {
        problem = "its point records are " + std::to_string(layout.recordBytes) +
                  " bytes, shorter than the " +
                  std::to_string(LasCoreRecordBytes[layout.pointFormat]) + " of point format " +
                  std::to_string(layout.pointFormat);
        return false;
    }
    if (layout.pointDataOffset < headerBytes) {
        problem = "its point data would start at byte " + std::to_string(layout.pointDataOffset) +
                  ", inside its " + std::to_string(headerBytes) + "-byte header";
        return false;
    }
    if (inputBytes >= 0) {
        const int64_t room = inputBytes - layout.pointDataOffset;
        // Dividing the room avoids the overflow that multiplying a huge count could cause. With
        // 1000 bytes of room and 28-byte records, 35 points fit and 36 are refused. The divisor is
        // at least 20 by the record length check above.
        if (layout.pointCount > 0 && (room < 0 || layout.pointCount > room / layout.recordBytes)) {
            problem = "the file is cut short: its " + std::to_string(layout.pointCount) +
                      " points of " + std::to_string(layout.recordBytes) + " bytes from byte " +
                      std::to_string(layout.pointDataOffset) + " do not fit in its " +
                      std::to_string(inputBytes) + " bytes";
            return false;
        }
    }
    // The records start after the size the header states, which may be larger than the minimum for
    // its version.
    return readRecords(in, recordCount, headerBytes, layout, problem);
}

// Sets missing but never clears it, so a caller can pass one flag through all three components and
// must reset it before each record.
double lasNormalValue(const unsigned char* record, const LasNormalField& field, bool& missing) {
    const unsigned char* bytes = record + field.recordOffset;
    double raw = 0.0;
    switch (field.scalar) {
    case LasScalar::UChar:
        raw = bytes[0];
        break;
    case LasScalar::Char:
        raw = static_cast<signed char>(bytes[0]);
        break;
    case LasScalar::UShort:
        raw = load<uint16_t>(bytes);
        break;
    case LasScalar::Short:
        raw = load<int16_t>(bytes);
        break;
    case LasScalar::ULong:
        raw = load<uint32_t>(bytes);
        break;
    case LasScalar::Long:
        raw = load<int32_t>(bytes);
        break;
    case LasScalar::ULongLong:
        // May round above 2^53, but noDataValue converts its 64-bit value the same way, so equal
        // integers still compare equal.
        raw = static_cast<double>(load<uint64_t>(bytes));
        break;
    case LasScalar::LongLong:
        raw = static_cast<double>(load<int64_t>(bytes));
        break;
    case LasScalar::Float:
        raw = static_cast<double>(load<float>(bytes));
        break;
    case LasScalar::Double:
        raw = load<double>(bytes);
        break;
    }
    // Compares before scaling, because the no-data value is in the units of the stored number.
    if (field.hasNoData && raw == field.noData) {
        missing = true;
    }
    // A raw Short of -50 with scale 0.01 and offset 0 gives -0.5.
    return raw * field.scale + field.offset;
}
