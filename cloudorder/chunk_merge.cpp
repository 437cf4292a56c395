#include "cloudorder/chunk_merge.h"

#include "cloudorder/failure_report.h"
#include "cloudorder/z_sort.h"
#include "common/replacing_file.h"

#include <cassert>
#include <cstdio>
#include <utility>

namespace {

// Output records gathered before one block write (1.5 MiB).
constexpr size_t OutputBlockRecords = 65536;

// Every this many output records the merge prints where it stands.
constexpr int64_t ProgressInterval = 100000;

void removeReader(std::vector<ChunkReader>& readers, size_t place) {
    readers[place].closeChunk();
    if (place + 1 != readers.size()) {
        readers[place] = std::move(readers.back());
    }
    readers.pop_back();
}

// mergeChunkReaders, writing to out unless it is null.
MergeCount mergeReaders(std::vector<ChunkReader>& readers, std::ostream* out) {
    MergeCount count;
    std::vector<PointRecord> block;
    block.reserve(out != nullptr ? OutputBlockRecords : 0);
    while (!readers.empty()) {
        size_t pick = 0;
        uint32_t pickKey = zOrderKey(readers[0].current.position.z);
        for (size_t i = 1; i < readers.size(); ++i) {
            const uint32_t key = zOrderKey(readers[i].current.position.z);
            if (key < pickKey) {
                pick = i;
                pickKey = key;
            }
        }
        ChunkReader& reader = readers[pick];
        if (count.recordsWritten % ProgressInterval == 0) {
            std::printf("%f,%f,%f: %s\n", reader.current.position.x, reader.current.position.y,
                        reader.current.position.z, reader.name.c_str());
        }
        if (out != nullptr) {
            block.push_back(reader.current);
            if (block.size() == OutputBlockRecords) {
                writePointRecords(*out, block.data(), static_cast<int64_t>(block.size()));
                block.clear();
            }
        }
        if (reader.isExhausted()) {
            std::printf("Finished reading chunk %d (%s).\n", static_cast<int>(pick),
                        reader.name.c_str());
            removeReader(readers, pick);
        } else if (!reader.advance()) {
            count.hasReadFailure = true;
            removeReader(readers, pick);
        }
        ++count.recordsWritten;
    }
    if (out != nullptr) {
        writePointRecords(*out, block.data(), static_cast<int64_t>(block.size()));
    }
    return count;
}

} // namespace

MergeCount mergeChunkReaders(std::vector<ChunkReader>& readers, std::ostream& out) {
    return mergeReaders(readers, &out);
}

bool mergeChunks(const std::string& outputName, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing) {
    ReplacingFile output(outputName);
    return mergeChunks(output, split, beforeReplacing);
}

bool mergeChunks(ReplacingFile& output, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing) {
    const std::string& outputName = output.finalName();
    std::printf("Combining chunks\n");
    if (!split.isOutputWritten && !output.open()) {
        reportFailure("output %s cannot be created: %s; it is left as it was", outputName.c_str(),
                      output.failureCause().c_str());
        return false;
    }
    PointFileHeader header;
    header.boxMin = split.boxMin;
    header.boxMax = split.boxMax;
    header.numPoints = split.numPoints;
    if (!split.isOutputWritten) {
        writePointHeader(output.stream(), header);
    }

    std::vector<ChunkReader> readers;
    readers.reserve(static_cast<size_t>(split.chunkCount));
    assert(split.chunkNames.size() >= static_cast<size_t>(split.chunkCount));
    for (int32_t i = 0; i < split.chunkCount; ++i) {
        ChunkReader reader;
        const std::string& name = split.chunkNames[static_cast<size_t>(i)];
        if (i + 1 == split.chunkCount && split.lastChunk != nullptr) {
            // The last chunk is still in memory as it was written: read it from there.
            reader.openChunk(split.lastChunk.get(), split.lastChunkRecords, name);
        } else {
            reader.openChunk(name);
        }
        if (reader.hasCurrent) {
            readers.push_back(std::move(reader));
        }
    }
    // With the output written by the split, the merge only reads the records for its messages
    // and its count.
    const MergeCount count =
        mergeReaders(readers, split.isOutputWritten ? nullptr : &output.stream());
    if (count.hasReadFailure || count.recordsWritten != split.numPoints) {
        reportFailure("merged %lld of %d records (a chunk file failed to open or ended early); "
                      "output %s is left as it was",
                      static_cast<long long>(count.recordsWritten), split.numPoints,
                      outputName.c_str());
        output.discard();
        return false;
    }
    // A stream that failed to write is left to the commit, which reports why.
    if (beforeReplacing && output.stream().flush() && !beforeReplacing(header)) {
        output.discard();
        return false;
    }
    if (!output.commit()) {
        reportFailure("output %s cannot be written: %s; it is left as it was", outputName.c_str(),
                      output.failureCause().c_str());
        return false;
    }
    return true;
}
