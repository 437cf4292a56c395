#include "cloudorder/chunk_merge.h"

#include "cloudorder/failure_report.h"
#include "cloudorder/z_sort.h"
#include "common/replacing_file.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

namespace {

// Output records gathered before one block write (1.5 MiB).
constexpr size_t OutputBlockRecords = 65536;

// Every this many output records the merge prints where it stands.
constexpr int64_t ProgressInterval = 100000;

// Fills the gap with the last reader instead of shifting the rest: removing B from A, B, C, D
// leaves A, D, C. This changes the list order that decides later ties.
void removeReader(std::vector<ChunkReader>& readers, size_t place) {
    // Closing first frees the old stream before its buffer. The move assignment below replaces
    // members in declaration order, buffer first, and would otherwise free the block while the old
    // stream still used it.
    readers[place].closeChunk();
    if (place + 1 != readers.size()) {
        readers[place] = std::move(readers.back());
    }
    readers.pop_back();
}

} // namespace

MergeCount mergeChunkReaders(std::vector<ChunkReader>& readers, std::ostream& out) {
    MergeCount count;
    std::vector<PointRecord> block;
    block.reserve(OutputBlockRecords);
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
        // The record is copied out before advance overwrites the reader's current record.
        block.push_back(reader.current);
        if (block.size() == OutputBlockRecords) {
            writePointRecords(out, block.data(), static_cast<int64_t>(block.size()));
            block.clear();
        }
        // Tested before advance, so a chunk that is used up is not read past its counted records,
        // which would be reported as a failure. The name is printed before removeReader, after
        // which the reference no longer stands for this reader.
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
    // Writes what did not fill a block: 150000 records leave two full blocks and 18928 records for
    // this call.
    writePointRecords(out, block.data(), static_cast<int64_t>(block.size()));
    return count;
}

namespace {

// Records scanned for repeats in one go, so that what is found waits for printing in bounded
// memory.
constexpr int64_t ScanBlockRecords = 1 << 20;

// Prints what merging the n records of one chunk (in memory, named name) prints, without
// writing them: before record k, its "REPEAT IN FILE" line when it equals record k - 1, then its
// progress line when k is a multiple of ProgressInterval; at the end the chunk's "Finished"
// line. The search for repeats is shared over threads (null: the calling thread alone).
MergeCount announceOneChunk(const PointRecord* records, int32_t n, const std::string& name,
                            WorkThreads* threads) {
    const int parts = threads != nullptr ? threads->count() : 1;
    std::vector<std::vector<int32_t>> repeats(static_cast<size_t>(parts));
    int64_t nextProgress = 0;
    const auto printProgressBefore = [&](int64_t end) {
        for (; nextProgress < end; nextProgress += ProgressInterval) {
            const Vec3f& p = records[nextProgress].position;
            std::printf("%f,%f,%f: %s\n", p.x, p.y, p.z, name.c_str());
        }
    };
    for (int64_t first = 0; first < n; first += ScanBlockRecords) {
        const int64_t last = std::min<int64_t>(n, first + ScanBlockRecords);
        const auto findRepeats = [&](int t, int64_t begin, int64_t end) {
            std::vector<int32_t>& found = repeats[static_cast<size_t>(t)];
            found.clear();
            for (int64_t k = std::max<int64_t>(first + begin, 1); k < first + end; ++k) {
                if (ChunkReader::isSameRecord(records[k], records[k - 1])) {
                    found.push_back(static_cast<int32_t>(k));
                }
            }
        };
        if (threads != nullptr) {
            threads->forEachRange(last - first, findRepeats);
        } else {
            findRepeats(0, 0, last - first);
        }
        for (const std::vector<int32_t>& found : repeats) {
            for (const int32_t k : found) {
                printProgressBefore(k);
                const Vec3f& p = records[k].position;
                std::printf("REPEAT IN FILE %s (%f, %f, %f)\n", name.c_str(), p.x, p.y, p.z);
            }
        }
        printProgressBefore(last);
    }
    if (n > 0) {
        std::printf("Finished reading chunk 0 (%s).\n", name.c_str());
    }
    MergeCount count;
    count.recordsWritten = std::max(n, 0);
    return count;
}

// The end of a merge: checks the count, lets beforeReplacing have its say and commits the output,
// or reports why not and discards it.
bool finishMerge(ReplacingFile& output, const SplitResult& split, const PointFileHeader& header,
                 const MergeCount& count,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing) {
    const std::string& outputName = output.finalName();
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

} // namespace

bool mergeChunks(const std::string& outputName, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing) {
    ReplacingFile output(outputName);
    return mergeChunks(output, split, beforeReplacing);
}

bool mergeChunks(ReplacingFile& output, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing,
                 WorkThreads* threads) {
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

    if (split.isOutputWritten) {
        // The split wrote the output of its one chunk: only the messages are left to give.
        assert(split.chunkCount == 1 && split.lastChunk != nullptr);
        const MergeCount count = announceOneChunk(split.lastChunk.get(), split.lastChunkRecords,
                                                  split.chunkNames[0], threads);
        return finishMerge(output, split, header, count, beforeReplacing);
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
    const MergeCount count = mergeChunkReaders(readers, output.stream());
    return finishMerge(output, split, header, count, beforeReplacing);
}
