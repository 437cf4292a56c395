#include "cloudorder/chunk_split.h"

#include "cloudorder/failure_report.h"
#include "cloudorder/z_sort.h"
#include "common/replacing_file.h"
#include "common/stream_axis.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

void printBox(Vec3f boxMin, Vec3f boxMax) {
    std::printf("mine = %f,%f,%f  maxe = %f,%f,%f\n", boxMin.x, boxMin.y, boxMin.z, boxMax.x,
                boxMax.y, boxMax.z);
}

// Checks the header against the bytes there are, before any count from it drives an allocation.
bool isHeaderSound(const PointFileHeader& header, int64_t inputBytes,
                   const std::string& inputName) {
    if (header.numPoints < 0) {
        reportFailure("input %s has a negative record count (%d); nothing was sorted",
                      inputName.c_str(), header.numPoints);
        return false;
    }
    if (pointFileBytes(header.numPoints) > inputBytes) {
        reportFailure("input %s is %lld bytes, too short for the %d records its header counts "
                      "(%lld bytes)%s; nothing was sorted",
                      inputName.c_str(), static_cast<long long>(inputBytes), header.numPoints,
                      static_cast<long long>(pointFileBytes(header.numPoints)),
                      textHeaderHint(header));
        return false;
    }
    return true;
}

void rotateRecords(PointRecord* records, int64_t n, int streamAxis) {
    if (streamAxis == 2) {
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        records[i].normal = rotateToStreamAxis(records[i].normal, streamAxis);
        records[i].position = rotateToStreamAxis(records[i].position, streamAxis);
    }
}

// Writes one chunk file: the turned box, n, the n records. Returns false when any write failed.
bool writeChunkFile(const std::string& name, const SplitResult& split, const PointRecord* records,
                    int32_t n) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    PointFileHeader header;
    header.boxMin = split.boxMin;
    header.boxMax = split.boxMax;
    header.numPoints = n;
    const bool isWritten =
        out.is_open() && writePointHeader(out, header) && writePointRecords(out, records, n);
    out.close();
    return isWritten && !out.fail();
}

// Storage for up to n records, left uninitialised: every record is read over before it is used.
struct FreeDeleter {
    void operator()(PointRecord* records) const { std::free(records); }
};
using ChunkStorage = std::unique_ptr<PointRecord[], FreeDeleter>;

} // namespace

std::string chunkFileName(int32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "tmp_chunk_%05d.dat", i);
    return name;
}

int32_t chunkCountFor(int32_t numPoints, int32_t maxChunkPoints) {
    return numPoints / maxChunkPoints + (numPoints % maxChunkPoints != 0 ? 1 : 0);
}

SplitResult splitIntoChunks(std::istream& in, int64_t inputBytes, const std::string& inputName,
                            int32_t maxChunkPoints) {
    SplitResult split;
    PointFileHeader header;
    if (!readPointHeader(in, header)) {
        reportFailure("input %s is shorter than the 28-byte header; nothing was sorted",
                      inputName.c_str());
        return split;
    }
    if (!isHeaderSound(header, inputBytes, inputName)) {
        return split;
    }
    split.numPoints = header.numPoints;
    split.boxMin = header.boxMin;
    split.boxMax = header.boxMax;
    printBox(split.boxMin, split.boxMax);
    for (int axis = 0; axis < 3; ++axis) {
        if (split.boxMax[axis] < split.boxMin[axis]) {
            std::printf("%d wrong\n", axis);
        }
    }
    split.streamAxis = chooseStreamAxis(split.boxMin, split.boxMax);
    printBox(split.boxMin, split.boxMax);
    split.chunkCount = chunkCountFor(split.numPoints, maxChunkPoints);
    std::printf("There will be %d chunks containing max of %d points each.\n", split.chunkCount,
                maxChunkPoints);

    const int32_t largestChunk = std::min(maxChunkPoints, split.numPoints);
    ChunkStorage chunk(static_cast<PointRecord*>(
        std::malloc(sizeof(PointRecord) * static_cast<size_t>(std::max(largestChunk, 1)))));
    if (!chunk) {
        reportFailure("no memory for a chunk of %d records of %s; nothing was sorted", largestChunk,
                      inputName.c_str());
        return split;
    }
    int32_t remaining = split.numPoints;
    do {
        const int32_t n = std::min(maxChunkPoints, remaining);
        const int64_t got = readPointRecords(in, chunk.get(), n);
        if (got != n) {
            reportFailure("input %s ended after %lld of its %d records; nothing was sorted",
                          inputName.c_str(),
                          static_cast<long long>(split.numPoints - remaining + got),
                          split.numPoints);
            return split;
        }
        rotateRecords(chunk.get(), n, split.streamAxis);
        sortByZ(chunk.get(), static_cast<size_t>(n));
        const std::string name = chunkFileName(split.chunkFilesWritten);
        std::printf("writing %s\n", name.c_str());
        ++split.chunkFilesWritten;
        if (!writeChunkFile(name, split, chunk.get(), n)) {
            reportFailure("chunk file %s cannot be written; nothing was sorted", name.c_str());
            return split;
        }
        remaining -= n;
    } while (remaining > 0);
    split.isComplete = true;
    return split;
}

SplitResult splitIntoChunks(const std::string& inputName, int32_t maxChunkPoints) {
    std::ifstream in(inputName, std::ios::binary);
    const int64_t inputBytes = fileSizeBytes(inputName);
    if (!in.is_open() || inputBytes < 0) {
        reportFailure("input %s cannot be opened; nothing was sorted", inputName.c_str());
        return {};
    }
    return splitIntoChunks(in, inputBytes, inputName, maxChunkPoints);
}
