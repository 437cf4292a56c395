// Fuzz target: the PLY reader of meshcloud, on the input as a PLY file in memory. The input is
// read twice: once knowing its size, in 4 KiB read blocks, once without its size and
// with tiny read blocks (byte 0 picks the size, 1 to 16 bytes). Beyond the sanitizers' checks:
// the size check only ever refuses inputs that the reading would refuse anyway, the block size
// never changes what is read, a refused input gets a reason and hands out no points past it,
// every handed-out point is finite where the reader promises it, and the counters agree.
#include "fuzz/reader_run.h"
#include "meshcloud/ply_reader.h"

#include <string>

namespace {

using PlyRun = ReaderRun<PlyReadStats>;

void readText(const std::string& text, const PlyReadOptions& options, PlyRun& run) {
    readInto(text, run,
             [&](std::istream& in, PointSink& sink, std::ostream& out, std::ostream& err) {
                 return readPly(in, "fuzz.ply", sink, out, err, options);
             });
}

void checkConsistent(const PlyRun& run) {
    const PlyReadStats& stats = run.stats;
    checkSinkPromises(run);
    fuzzCheck(run.sink.starts == 1 || run.sink.records.empty(),
              "no point reaches a sink that was not started");
    for (const PointRecord& record : run.sink.records) {
        fuzzCheck(isFinite(record.normal), "every point's normal is finite");
        if (stats.content == PlyContent::Cloud) {
            fuzzCheck(isFinite(record.position), "every cloud point's position is finite");
        }
    }
    if (stats.content == PlyContent::Cloud) {
        fuzzCheck(stats.points + stats.skippedVertices == stats.vertices,
                  "every cloud vertex is handed out or skipped");
    }
    if (stats.content == PlyContent::Mesh) {
        fuzzCheck(stats.invalidFaces <= stats.faces, "no more invalid faces than faces");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    PlyReadOptions sized;
    sized.inputBytes = static_cast<int64_t>(size);
    sized.blockBytes = 4096;
    PlyRun withSize;
    readText(text, sized, withSize);
    checkConsistent(withSize);

    PlyReadOptions unsized;
    unsized.blockBytes = size == 0 ? 1 : 1 + data[0] % 16;
    PlyRun withoutSize;
    readText(text, unsized, withoutSize);
    checkConsistent(withoutSize);

    checkSameReading(withSize, withoutSize);
    if (withSize.stats.isRead) {
        fuzzCheck(withSize.stats.vertices == withoutSize.stats.vertices &&
                      withSize.stats.faces == withoutSize.stats.faces &&
                      withSize.stats.invalidFaces == withoutSize.stats.invalidFaces &&
                      withSize.stats.degenerateTriangles == withoutSize.stats.degenerateTriangles,
                  "the size and the read blocks do not change the counters");
    }
    return 0;
}
