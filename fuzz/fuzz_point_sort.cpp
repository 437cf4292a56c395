// Fuzz target: the point stream file as cloudorder reads it. Byte 0 of the input picks the run,
// the remaining bytes are the file:
//   bits 0-1: records per chunk, 1, 2, 3 or MaxChunkPoints (small chunks exercise the merge)
//   bit 2:    sort in place (output name = input name) instead of into a second file
// Beyond the sanitizers' checks: a successful sort writes the input's records turned onto the
// stream axis, in non-decreasing z, as a permutation of the input; a failed one leaves the output
// name as it was; either way no chunk or temporary file stays behind.
#include "cloudorder/chunk_split.h"
#include "cloudorder/sort_point_file.h"
#include "cloudorder/z_sort.h"
#include "common/stream_axis.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* InputName = "input_points";
constexpr const char* OutputName = "sorted_points";
const std::vector<uint8_t> PreviousOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

bool recordBytesLess(const PointRecord& a, const PointRecord& b) {
    return std::memcmp(&a, &b, sizeof(PointRecord)) < 0;
}

// Checks a successful sort of input (the file's bytes) against the written output bytes.
void checkSortedOutput(const uint8_t* input, size_t inputSize, const std::vector<uint8_t>& output) {
    fuzzCheck(inputSize >= PointHeaderBytes, "a sorted input had a whole header");
    const PointFileHeader header = decodePointHeader(input);
    fuzzCheck(header.numPoints >= 0 &&
                  static_cast<int64_t>(inputSize) >= pointFileBytes(header.numPoints),
              "a sorted input held all the records its header announces");
    fuzzCheck(static_cast<int64_t>(output.size()) == pointFileBytes(header.numPoints),
              "the output holds the header and exactly numPoints records");

    Vec3f boxMin = header.boxMin;
    Vec3f boxMax = header.boxMax;
    const int axis = chooseStreamAxis(boxMin, boxMax);
    fuzzCheck(std::memcmp(output.data(), &boxMin, 12) == 0 &&
                  std::memcmp(output.data() + 12, &boxMax, 12) == 0,
              "the output header holds the turned box");
    fuzzCheck(std::memcmp(output.data() + 24, input + 24, 4) == 0,
              "the output header keeps the input's record count");

    const size_t count = static_cast<size_t>(header.numPoints);
    std::vector<PointRecord> expected(count);
    std::vector<PointRecord> written(count);
    if (count > 0) {
        std::memcpy(expected.data(), input + PointHeaderBytes, count * sizeof(PointRecord));
        std::memcpy(written.data(), output.data() + PointHeaderBytes, count * sizeof(PointRecord));
    }
    for (PointRecord& record : expected) {
        record.normal = rotateToStreamAxis(record.normal, axis);
        record.position = rotateToStreamAxis(record.position, axis);
    }
    for (size_t i = 1; i < count; ++i) {
        fuzzCheck(zOrderKey(written[i - 1].position.z) <= zOrderKey(written[i].position.z),
                  "output records are in non-decreasing z");
    }
    std::sort(expected.begin(), expected.end(), recordBytesLess);
    std::sort(written.begin(), written.end(), recordBytesLess);
    fuzzCheck(count == 0 ||
                  std::memcmp(expected.data(), written.data(), count * sizeof(PointRecord)) == 0,
              "the output records are the input's records, turned");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceStandardOutput();
    ScratchDirectory::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int32_t chunkSizes[] = {1, 2, 3, MaxChunkPoints};
    const int32_t maxChunkPoints = chunkSizes[data[0] & 3];
    const bool isInPlace = (data[0] & 4) != 0;
    const uint8_t* input = data + 1;
    const size_t inputSize = size - 1;

    ScratchDirectory& scratch = ScratchDirectory::instance();
    scratch.clear();
    scratch.writeFile(InputName, input, inputSize);
    const std::string outputName = isInPlace ? InputName : OutputName;
    if (!isInPlace) {
        scratch.writeFile(OutputName, PreviousOutput.data(), PreviousOutput.size());
    }

    scratch.enter();
    const bool isSorted = sortPointFile(InputName, outputName, maxChunkPoints);
    scratch.leave();

    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        const std::string name = entry.path().filename().string();
        fuzzCheck(name == InputName || name == OutputName,
                  "no chunk or temporary file stays behind");
    }
    const std::vector<uint8_t> output = readWholeFile(scratch.pathOf(outputName));
    if (isSorted) {
        checkSortedOutput(input, inputSize, output);
        if (!isInPlace) {
            fuzzCheck(readWholeFile(scratch.pathOf(InputName)) ==
                          std::vector<uint8_t>(input, input + inputSize),
                      "sorting into a second file leaves the input as it was");
        }
    } else if (isInPlace) {
        fuzzCheck(output == std::vector<uint8_t>(input, input + inputSize),
                  "a failed in-place sort leaves the input as it was");
    } else {
        fuzzCheck(output == PreviousOutput, "a failed sort leaves the output name as it was");
    }
    return 0;
}
