#include "meshtext/mesh_text.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

namespace {

// Whole records per input block; the output block holds at least one block's worth of lines
// before it is written.
constexpr int64_t RecordsPerBlock = 16384;
constexpr int64_t InputBlockBytes = RecordsPerBlock * MeshRecordBytes;
constexpr int64_t OutputBlockBytes = 1 << 20;
// The longest line: "v " and three floats like "-1.17549e-38" with separators and '\n'.
constexpr int64_t MaxLineBytes = 64;

// Same text as std::ostream << float with default flags: the stream widens the float to
// double and prints it as "%.6g" would; to_chars with general format and precision 6 is
// defined as exactly that, without the locale.
char* appendFloat(char* at, char* end, float value) {
    return std::to_chars(at, end, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

char* appendInt(char* at, char* end, int32_t value) {
    return std::to_chars(at, end, value).ptr;
}

// Writes the line of the record starting at bytes; returns the end of the line.
char* appendRecordLine(char* at, char* end, const unsigned char* record) {
    const bool isVertex = record[0] == 0;
    *at++ = isVertex ? 'v' : 'f';
    for (int field = 0; field < 3; ++field) {
        *at++ = ' ';
        const uint32_t word = meshRecordWord(record, field);
        at = isVertex ? appendFloat(at, end, std::bit_cast<float>(word))
                      : appendInt(at, end, static_cast<int32_t>(word));
    }
    *at++ = '\n';
    return at;
}

} // namespace

MeshTextResult convertMeshRecords(std::istream& in, std::ostream& out) {
    MeshTextResult result;
    const auto input = std::make_unique<unsigned char[]>(InputBlockBytes);
    const auto output = std::make_unique<char[]>(OutputBlockBytes);
    char* const outputEnd = output.get() + OutputBlockBytes;
    char* outputAt = output.get();
    int64_t heldBytes = 0; // bytes of a record begun in the previous block
    for (;;) {
        in.read(reinterpret_cast<char*>(input.get()) + heldBytes, InputBlockBytes - heldBytes);
        const int64_t available = heldBytes + static_cast<int64_t>(in.gcount());
        const int64_t wholeRecords = available / MeshRecordBytes;
        for (int64_t i = 0; i < wholeRecords; ++i) {
            if (outputEnd - outputAt < MaxLineBytes) {
                out.write(output.get(), outputAt - output.get());
                outputAt = output.get();
            }
            outputAt = appendRecordLine(outputAt, outputEnd, input.get() + i * MeshRecordBytes);
        }
        result.recordsConverted += wholeRecords;
        heldBytes = available - wholeRecords * MeshRecordBytes;
        std::memmove(input.get(), input.get() + wholeRecords * MeshRecordBytes,
                     static_cast<size_t>(heldBytes));
        if (!out) {
            result.end = MeshTextEnd::WriteFailure;
            return result;
        }
        if (in.bad() || (!in && !in.eof())) {
            result.end = MeshTextEnd::ReadFailure;
            break;
        }
        if (in.eof()) {
            if (heldBytes > 0) {
                result.end = MeshTextEnd::CutRecord;
                result.cutRecordBytes = static_cast<int32_t>(heldBytes);
            }
            break;
        }
    }
    out.write(output.get(), outputAt - output.get());
    out.flush();
    if (!out) {
        result.end = MeshTextEnd::WriteFailure;
    }
    return result;
}
