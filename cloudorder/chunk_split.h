// Splitting a point stream file into turned, z-sorted chunk files.
#pragma once

#include "common/point_file.h"
#include "common/replacing_file.h"
#include "common/work_threads.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Largest number of records in one chunk, and so the most held in memory at once (24 bytes each).
inline constexpr int32_t MaxChunkPoints = 75000000;

// Storage for records, left uninitialised until read over.
struct ChunkStorageDeleter {
    void operator()(PointRecord* records) const;
};
using ChunkStorage = std::unique_ptr<PointRecord[], ChunkStorageDeleter>;

// What the split learned about the input and left on disk, for the merge and the clean-up.
struct SplitResult {
    bool isComplete = false; // every record was read and every chunk file written
    Vec3f boxMin;            // the input's box, turned and re-ordered (see chooseStreamAxis)
    Vec3f boxMax;
    int32_t numPoints = 0;  // the input header's record count
    int streamAxis = 2;     // axis turned onto z
    int32_t chunkCount = 0; // chunks the merge reads: numPoints / maxChunkPoints, rounded up
    // Names of the chunk files created, complete or not (one even for no points), in chunk order.
    std::vector<std::string> chunkNames;
    // The last chunk's records as written to its file, still in memory when the split is
    // complete, so that the merge need not read them back; null otherwise.
    ChunkStorage lastChunk;
    int32_t lastChunkRecords = 0;
    // Whether the whole output (header and records) has been written already: with one chunk,
    // the output holds the chunk file's bytes, and the split writes both at once.
    bool isOutputWritten = false;
};

// The start of the name of chunk file i (from 0) in the working directory:
// "tmp_chunk_%05d_". Each chunk file is created exclusively as this prefix, random letters and
// digits, and ".dat", so two runs in one directory never share a chunk file and a planted file or
// link is never written through.
std::string chunkFilePrefix(int32_t i);

// numPoints / maxChunkPoints rounded up; 0 for no points. maxChunkPoints must be positive.
int32_t chunkCountFor(int32_t numPoints, int32_t maxChunkPoints);

// Reads a point stream from the open descriptor fd (from its start; it is not moved), whose total
// size is inputBytes, and
// writes its records as chunk files named from chunkFilePrefix(0), chunkFilePrefix(1), ... in the
// working directory (each registered as a temporary file until the caller removes it): each holds
// the turned box, its own record count and at most maxChunkPoints records, turned onto the stream
// axis and sorted by ascending position z. Prints the box as read, a
// "%d wrong" line per axis whose maximum is below its minimum, the turned box, the chunk count and
// a "writing" line per chunk. With no records one empty chunk file is still written.
//
// The header is checked before anything is allocated or printed: a header cut short, a negative
// count, or a count whose 28 + 24 * numPoints bytes do not fit in inputBytes gets one line on
// standard error naming inputName, and nothing is written. A short read or a chunk file that
// cannot be created or written is reported the same way, with its cause, and stops the split.
// No memory for the chunk ends the program through stopForLackOfMemory (temporary_files.h),
// with a report naming the chunk's size and inputName, as any other failed allocation does.
// Bytes after the records the header counts are not sorted: with isInPlace (the output replaces
// the input, so they would be lost) the input is refused before anything is written; otherwise a
// warning on standard error says how many bytes are left out. Returns what was done; isComplete
// is false after any failure (chunk files already written are left for the caller, who knows
// them from chunkNames). With threads (null: the calling thread alone) the reading, the turn and
// the sort are shared out; the chunk files are the same bytes whatever their number. The last
// chunk's records stay in memory in the result (lastChunk), turned and sorted. Each chunk file
// is written while its chunk is being sorted, as far as the sorted records reach.
//
// With singleChunkOutput (not yet opened) and an input of exactly one chunk, the split opens it
// and writes the output's bytes there too, alongside the chunk file, and sets isOutputWritten;
// when it cannot be opened, nothing is said and the output is left to the merge. A failed write
// stays in the output's stream, for its commit to report.
SplitResult splitIntoChunks(int fd, int64_t inputBytes, const std::string& inputName,
                            int32_t maxChunkPoints, bool isInPlace = false,
                            WorkThreads* threads = nullptr,
                            ReplacingFile* singleChunkOutput = nullptr);

// Opens the named file and splits it as above. An input that cannot be opened gets one line on
// standard error and nothing else is printed or written.
SplitResult splitIntoChunks(const std::string& inputName, int32_t maxChunkPoints,
                            bool isInPlace = false, WorkThreads* threads = nullptr,
                            ReplacingFile* singleChunkOutput = nullptr);
