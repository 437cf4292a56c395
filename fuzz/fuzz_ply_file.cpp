// Fuzz target: the PLY reader of meshcloud, on the input as a PLY file in memory. The input is
// read twice: once knowing its size, in 4 KiB read blocks, once without its size and
// with tiny read blocks (byte 0 picks the size, 1 to 16 bytes). Beyond the sanitizers' checks:
// the size check only ever refuses inputs that the reading would refuse anyway, the block size
// never changes what is read, a refused input gets a reason and hands out no points past it,
// every handed-out point is finite where the reader promises it, and the counters agree.
#include "fuzz/fuzz_support.h"
#include "meshcloud/ply_reader.h"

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

struct PlyRun {
    PlyReadStats stats;
    CheckedSink sink;
    std::string out;
    std::string err;
};

void readText(const std::string& text, const PlyReadOptions& options, PlyRun& run) {
    std::istringstream in(text);
    std::ostringstream out;
    std::ostringstream err;
    run.stats = readPly(in, "fuzz.ply", run.sink, out, err, options);
    run.out = out.str();
    run.err = err.str();
}

void checkConsistent(const PlyRun& run) {
    const PlyReadStats& stats = run.stats;
    fuzzCheck(run.sink.starts <= 1, "the sink is started at most once");
    fuzzCheck(run.sink.starts == 1 || run.sink.records.empty(),
              "no point reaches a sink that was not started");
    fuzzCheck(stats.isRead == stats.problem.empty(), "a refused input always says why");
    fuzzCheck(!stats.isRead || run.sink.starts == 1, "a read input started its sink");
    fuzzCheck(static_cast<int64_t>(run.sink.records.size()) == stats.points,
              "every point counted reached the sink");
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
        fuzzCheck(withSize.stats.vertices == withoutSize.stats.vertices &&
                      withSize.stats.faces == withoutSize.stats.faces &&
                      withSize.stats.invalidFaces == withoutSize.stats.invalidFaces &&
                      withSize.stats.degenerateTriangles == withoutSize.stats.degenerateTriangles,
                  "the size and the read blocks do not change the counters");
    }
    return 0;
}
