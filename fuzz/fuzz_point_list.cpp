// Fuzz target: the probe of a ".pts" input in meshcloud, on the input as the whole file, then
// (when the probe finds a text point list with normals) the text cloud reader with the count line
// allowed, as meshcloud reads it. Beyond the sanitizers' checks: the probe calls the bytes a point
// stream file exactly when their size is the header's plus 24 for each record it counts, its
// description is never empty, and the read keeps a finite record per point line it counts.
#include "common/point_file.h"
#include "fuzz/fuzz_support.h"
#include "meshcloud/oriented_point.h"
#include "meshcloud/point_list.h"
#include "meshcloud/text_cloud_reader.h"

#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    const int64_t fileBytes = static_cast<int64_t>(size);
    const PointListProbe probe = probePointList(in, fileBytes);

    bool isStreamSize = false;
    if (size >= static_cast<size_t>(PointHeaderBytes)) {
        int32_t count = 0;
        std::memcpy(&count, data + PointHeaderBytes - sizeof count, sizeof count);
        isStreamSize = count >= 0 && pointFileBytes(count) == fileBytes;
    }
    fuzzCheck((probe.kind == PointListKind::StreamFile) == isStreamSize,
              "a point stream file is told by its size and its header's count alone");
    fuzzCheck(!describePointList(probe).empty(), "every kind is described");
    fuzzCheck(probe.kind != PointListKind::WithNormals || probe.valuesPerLine == 6,
              "a list with normals has six numbers a line");
    if (probe.kind != PointListKind::WithNormals) {
        return 0;
    }
    std::istringstream text(bytes);
    std::ostringstream err;
    CollectingSink sink;
    TextCloudOptions options;
    options.mayStartWithCount = true;
    options.blockBytes = 1 + data[0] % 16;
    const TextCloudStats stats = readTextCloud(text, "fuzz.pts", sink, err, options);
    fuzzCheck(stats.isStarted && !stats.readError, "a memory stream is read to its end");
    fuzzCheck(static_cast<int64_t>(sink.records.size()) == stats.points,
              "every point counted is handed on");
    fuzzCheck(stats.points + stats.malformedLines <= stats.lines,
              "the counters never exceed the lines read");
    for (const PointRecord& record : sink.records) {
        fuzzCheck(isFinite(record.position) && isFinite(record.normal),
                  "every kept record is finite");
    }
    return 0;
}
