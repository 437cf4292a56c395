// Fuzz target: the LAS reader of meshcloud, on the input as a LAS file in memory. The input is
// read twice: once knowing its size, in 4 KiB blocks of records, once without its size and in
// blocks of one record. Beyond the sanitizers' checks: the size check only ever refuses inputs
// that the reading would refuse anyway, the block size never changes what is read, a refused
// input gets a reason, every handed-out point is finite, and the counters agree.
#include "fuzz/reader_run.h"
#include "meshcloud/las_reader.h"

#include <string>

namespace {

using LasRun = ReaderRun<LasReadStats>;

void readBytes(const std::string& bytes, const LasReadOptions& options, LasRun& run) {
    readInto(bytes, run,
             [&](std::istream& in, PointSink& sink, std::ostream& out, std::ostream& err) {
                 return readLas(in, "fuzz.las", sink, out, err, options);
             });
}

void checkConsistent(const LasRun& run) {
    const LasReadStats& stats = run.stats;
    checkSinkPromises(run);
    if (stats.isRead) {
        fuzzCheck(stats.points + stats.skippedPoints == stats.layout.pointCount,
                  "every record is handed out or left out");
        fuzzCheck(stats.layout.pointFormat >= 0 && stats.layout.pointFormat < LasFormatCount,
                  "a read file has a known point format");
    }
    for (const PointRecord& record : run.sink.records) {
        fuzzCheck(isFinite(record.position) && isFinite(record.normal),
                  "every point's position and normal are finite");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    LasReadOptions sized;
    sized.inputBytes = static_cast<int64_t>(size);
    sized.blockBytes = 4096;
    LasRun withSize;
    readBytes(bytes, sized, withSize);
    checkConsistent(withSize);

    LasReadOptions unsized;
    unsized.blockBytes = 1;
    LasRun withoutSize;
    readBytes(bytes, unsized, withoutSize);
    checkConsistent(withoutSize);

    checkSameReading(withSize, withoutSize);
    return 0;
}
