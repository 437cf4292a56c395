// Fuzz target: the LAS reader of meshcloud, on the input as a LAS file in memory. The input is
// read twice: once knowing its size, in 4 KiB blocks of records, once without its size and in
// blocks of one record. Beyond the sanitizers' checks: the size check only ever refuses inputs
// that the reading would refuse anyway, the block size never changes what is read, a refused
// input gets a reason, every handed-out point is finite, and the counters agree.
#include "fuzz/fuzz_support.h"
#include "meshcloud/las_reader.h"

#include <cstring>
#include <sstream>
#include <string>

namespace {

class CheckedSink : public CollectingSink {
  public:
    bool start() override {
        ++starts;
        return true;
    }
    int starts = 0;
};

struct LasRun {
    LasReadStats stats;
    CheckedSink sink;
    std::string out;
    std::string err;
};

void readBytes(const std::string& bytes, const LasReadOptions& options, LasRun& run) {
    std::istringstream in(bytes);
    std::ostringstream out;
    std::ostringstream err;
    run.stats = readLas(in, "fuzz.las", run.sink, out, err, options);
    run.out = out.str();
    run.err = err.str();
}

void checkConsistent(const LasRun& run) {
    const LasReadStats& stats = run.stats;
    fuzzCheck(run.sink.starts <= 1, "the sink is started at most once");
    fuzzCheck(stats.isRead == stats.problem.empty(), "a refused input always says why");
    fuzzCheck(!stats.isRead || run.sink.starts == 1, "a read input started its sink");
    fuzzCheck(static_cast<int64_t>(run.sink.records.size()) == stats.points,
              "every point counted reached the sink");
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

    fuzzCheck(withSize.stats.isRead == withoutSize.stats.isRead,
              "knowing the size refuses only inputs that are refused anyway");
    if (withSize.stats.isRead) {
        const auto& a = withSize.sink.records;
        const auto& b = withoutSize.sink.records;
        fuzzCheck(a.size() == b.size() &&
                      (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0),
                  "the size and the read blocks do not change the points");
        fuzzCheck(withSize.out == withoutSize.out && withSize.err == withoutSize.err,
                  "the size and the read blocks do not change the messages");
    }
    return 0;
}
