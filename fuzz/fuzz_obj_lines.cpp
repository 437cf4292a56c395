// Fuzz target: the OBJ reader of meshcloud, on the input as OBJ text in memory. The text is read
// three times: with the default limits, with tiny read blocks (byte 0 picks the size, 1 to 16
// bytes), and with a 40-byte line limit. Beyond the sanitizers' checks: the block size never
// changes what is read, the kept records and the counters agree, every kept normal is finite and
// the box a point file gets is the componentwise minimum and maximum of the kept positions.
#include "fuzz/fuzz_support.h"
#include "meshcloud/obj_reader.h"
#include "meshcloud/oriented_point.h"

#include <cstring>
#include <sstream>
#include <string>

namespace {

struct ObjRead {
    CollectingSink sink;
    ObjReadStats stats;
    std::string out;
    std::string err;
};

ObjRead readText(const std::string& text, const ObjReadOptions& options) {
    ObjRead read;
    std::istringstream in(text);
    std::ostringstream out;
    std::ostringstream err;
    read.stats = readObj(in, "fuzz.obj", read.sink, out, err, options);
    read.out = out.str();
    read.err = err.str();
    return read;
}

bool sameBytes(const Vec3f& a, const Vec3f& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void checkConsistent(const ObjRead& read) {
    const ObjReadStats& stats = read.stats;
    fuzzCheck(!stats.readError, "a memory stream never fails");
    fuzzCheck(static_cast<int64_t>(read.sink.records.size()) ==
                  stats.faceLines - stats.degenerateFaces - stats.invalidFaces,
              "every face line is kept, dropped as degenerate or skipped as invalid");
    fuzzCheck(stats.vertexLines + stats.faceLines + stats.overlongLines <= stats.lines,
              "the counters never exceed the lines read");
    Vec3f low;
    Vec3f high;
    for (size_t i = 0; i < read.sink.records.size(); ++i) {
        const PointRecord& record = read.sink.records[i];
        fuzzCheck(isFinite(record.normal), "every kept normal is finite");
        for (int axis = 0; axis < 3; ++axis) {
            const float value = record.position[axis];
            if (i == 0 || value < low[axis]) {
                low[axis] = value;
            }
            if (i == 0 || value > high[axis]) {
                high[axis] = value;
            }
        }
    }
    PositionBounds bounds;
    for (const PointRecord& record : read.sink.records) {
        bounds.add(record.position);
    }
    fuzzCheck(bounds.isEmpty == read.sink.records.empty(), "only no positions give no box");
    fuzzCheck(bounds.isEmpty || (sameBytes(bounds.boxMin, low) && sameBytes(bounds.boxMax, high)),
              "the box is the minimum and maximum of the kept positions");
}

void checkSameRead(const ObjRead& a, const ObjRead& b) {
    fuzzCheck(a.sink.records.size() == b.sink.records.size() &&
                  (a.sink.records.empty() ||
                   std::memcmp(a.sink.records.data(), b.sink.records.data(),
                               a.sink.records.size() * sizeof(PointRecord)) == 0),
              "the read block size does not change the records");
    fuzzCheck(a.stats.lines == b.stats.lines && a.stats.vertexLines == b.stats.vertexLines &&
                  a.stats.faceLines == b.stats.faceLines &&
                  a.stats.degenerateFaces == b.stats.degenerateFaces &&
                  a.stats.invalidFaces == b.stats.invalidFaces &&
                  a.stats.overlongLines == b.stats.overlongLines,
              "the read block size does not change the counters");
    fuzzCheck(a.out == b.out && a.err == b.err, "the read block size does not change the messages");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const ObjRead whole = readText(text, ObjReadOptions{});
    checkConsistent(whole);

    ObjReadOptions tinyBlocks;
    tinyBlocks.blockBytes = size == 0 ? 1 : 1 + data[0] % 16;
    const ObjRead blocks = readText(text, tinyBlocks);
    checkConsistent(blocks);
    checkSameRead(whole, blocks);

    ObjReadOptions shortLines;
    shortLines.maxLineBytes = 40;
    shortLines.blockBytes = 7;
    const ObjRead limited = readText(text, shortLines);
    checkConsistent(limited);
    fuzzCheck(limited.stats.lines == whole.stats.lines, "the line limit does not change the lines");
    return 0;
}
