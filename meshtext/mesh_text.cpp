#include "meshtext/mesh_text.h"

#include "common/mesh_record_blocks.h"

#include <bit>
#include <charconv>
#include <memory>

namespace {

// Bytes of OBJ text gathered before they are written.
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
    MeshRecordBlocks blocks(in);
    const auto output = std::make_unique<char[]>(OutputBlockBytes);
    char* const outputEnd = output.get() + OutputBlockBytes;
    char* outputAt = output.get();
    for (;;) {
        const int64_t wholeRecords = blocks.next();
        for (int64_t i = 0; i < wholeRecords; ++i) {
            if (outputEnd - outputAt < MaxLineBytes) {
                out.write(output.get(), outputAt - output.get());
                outputAt = output.get();
            }
            outputAt = appendRecordLine(outputAt, outputEnd, blocks.record(i));
        }
        result.recordsConverted += wholeRecords;
        if (!out) {
            result.end = MeshTextEnd::WriteFailure;
            return result;
        }
        const MeshRecordInput state = blocks.state();
        if (state == MeshRecordInput::ReadFailure) {
            result.end = MeshTextEnd::ReadFailure;
            break;
        }
        if (state == MeshRecordInput::CutRecord) {
            result.end = MeshTextEnd::CutRecord;
            result.cutRecordBytes = blocks.cutRecordBytes();
        }
        if (state != MeshRecordInput::More) {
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
