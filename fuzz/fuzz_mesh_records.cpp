// Fuzz target: the binary mesh reader of meshtext, on the input as a binary mesh file in memory.
// Beyond the sanitizers' checks: every complete record becomes exactly the line a default
// formatted output stream writes for it, and the end is reported as the input's length says.
#include "common/binary_mesh_record.h"
#include "fuzz/fuzz_support.h"
#include "meshtext/mesh_text.h"

#include <bit>
#include <sstream>
#include <string>

namespace {

// The text the conversion promises, built record by record with a default output stream.
std::string expectedText(const uint8_t* data, size_t records) {
    std::ostringstream text;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* record = data + i * MeshRecordBytes;
        if (record[0] == VertexTag) {
            text << 'v';
            for (int field = 0; field < 3; ++field) {
                text << ' ' << std::bit_cast<float>(meshRecordWord(record, field));
            }
        } else {
            text << 'f';
            for (int field = 0; field < 3; ++field) {
                text << ' ' << static_cast<int32_t>(meshRecordWord(record, field));
            }
        }
        text << '\n';
    }
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    std::ostringstream out;
    const MeshTextResult result = convertMeshRecords(in, out);

    const size_t records = size / MeshRecordBytes;
    const size_t rest = size % MeshRecordBytes;
    fuzzCheck(result.recordsConverted == static_cast<int64_t>(records),
              "every complete record is converted");
    if (rest == 0) {
        fuzzCheck(result.end == MeshTextEnd::EndOfFile, "whole records end at the end of file");
    } else {
        fuzzCheck(result.end == MeshTextEnd::CutRecord &&
                      result.cutRecordBytes == static_cast<int32_t>(rest),
                  "a cut record is reported with the bytes it had");
    }
    fuzzCheck(out.str() == expectedText(data, records),
              "each record is written as a default output stream writes it");
    return 0;
}
