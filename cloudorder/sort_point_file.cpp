#include "cloudorder/sort_point_file.h"

#include "cloudorder/chunk_merge.h"
#include "cloudorder/chunk_split.h"
#include "cloudorder/failure_report.h"
#include "common/coordinate_shift.h"
#include "common/temporary_files.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace {

// The global shift of the input from its side file; zero when it has none or its header cannot
// be read (the split reports that). False (after reporting) for a side file that is broken or
// belongs to another point file.
bool readInputShift(const std::string& inputName, CoordinateShift& shift) {
    shift = {};
    std::ifstream in(inputName, std::ios::binary);
    PointFileHeader header;
    if (!in.is_open() || !readPointHeader(in, header)) {
        return true;
    }
    std::string problem;
    if (!readShiftOf(inputName, header, shift, problem)) {
        reportFailure("%s; nothing was sorted", problem.c_str());
        return false;
    }
    return true;
}

void removeChunkFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::remove(name.c_str());
        unregisterTemporaryFile(name);
    }
}

// Whether writing outputName replaces inputName: the same name, or another name of the same file.
bool isSameFile(const std::string& inputName, const std::string& outputName) {
    if (inputName == outputName) {
        return true;
    }
    struct stat input {};
    struct stat output {};
    return ::stat(inputName.c_str(), &input) == 0 && ::stat(outputName.c_str(), &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

} // namespace

bool sortPointFile(const std::string& inputName, const std::string& outputName,
                   int32_t maxChunkPoints, int threadCount) {
    WorkThreads threads(threadCount);
    const auto start = std::chrono::steady_clock::now();
    CoordinateShift shift;
    if (!readInputShift(inputName, shift)) {
        return false;
    }
    // With one chunk the split writes the output as it writes the chunk file.
    ReplacingFile output(outputName);
    const SplitResult split = splitIntoChunks(inputName, maxChunkPoints,
                                              isSameFile(inputName, outputName), &threads, &output);
    // The output's side file says the shift turned with the cloud; it is in place before the
    // output is, and a stale one goes only after it (see writeShiftOf).
    const CoordinateShift turnedShift = turnShift(shift, split.streamAxis);
    PointFileHeader outputHeader;
    const auto writeShift = [&](const PointFileHeader& header) {
        outputHeader = header;
        std::string problem;
        if (!turnedShift.isZero() && !writeShiftOf(outputName, header, turnedShift, problem)) {
            reportFailure("%s; output %s is left as it was", problem.c_str(), outputName.c_str());
            return false;
        }
        return true;
    };
    const bool isSorted = split.isComplete && mergeChunks(output, split, writeShift, &threads);
    const auto end = std::chrono::steady_clock::now();
    removeChunkFiles(split.chunkNames);
    if (!isSorted) {
        return false;
    }
    std::string problem;
    if (turnedShift.isZero() && !writeShiftOf(outputName, outputHeader, turnedShift, problem)) {
        reportFailure("%s; output %s was written without a shift: remove the stale file",
                      problem.c_str(), outputName.c_str());
        return false;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::printf("Sorting complete\n");
    if (!turnedShift.isZero()) {
        std::printf("global shift, turned with the cloud: %s\n", formatShift(turnedShift).c_str());
    }
    std::printf("Time taken: %fs\n", static_cast<double>(milliseconds) / 1000.0);
    return true;
}
