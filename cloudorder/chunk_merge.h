// Merging sorted chunk files into the output point stream file.
#pragma once

#include "cloudorder/chunk_reader.h"
#include "cloudorder/chunk_split.h"
#include "common/replacing_file.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// What a merge of readers produced.
struct MergeCount {
    int64_t recordsWritten = 0;
    bool hasReadFailure = false; // some reader's read failed before its chunk was used up
};

// Writes the readers' records to out in ascending position z, all readers holding a current
// record. Each step picks the reader whose current z is smallest by a scan in list order; a later
// reader takes the pick only when its z is strictly smaller (zOrderKey, so NaN counts as largest),
// so ties go to the reader nearest the front. Before writing output record k, with k a multiple
// of 100000, prints "%f,%f,%f: %s\n" with its position and the reader's name. A reader whose last
// record was written prints "Finished reading chunk %d (%s).\n" with its place in the list at that
// moment, is closed, and the last reader moves into its place. A reader whose read fails is closed
// and removed the same way (without the "Finished" line) and stops contributing. Ends with the
// list empty. Records go out in blocks; the stream's state tells whether the writes succeeded.
MergeCount mergeChunkReaders(std::vector<ChunkReader>& readers, std::ostream& out);

// Prints "Combining chunks\n", writes the output under a temporary name beside outputName (the
// split's turned box and numPoints as header, then the merge of the first split.chunkCount
// files of split.chunkNames, the last one taken from split.lastChunk when the split kept it) and
// renames it over outputName only when all numPoints records were merged and written. Otherwise (an
// output that cannot be created or written, a chunk that fails to open or ends early) prints one
// line on standard error naming the file, removes the temporary file, leaves outputName as it was
// and returns false. When given, beforeReplacing is called with the output's header once every
// record has been written, just before the rename; when it returns false (it has reported why) the
// output is discarded the same way.
bool mergeChunks(const std::string& outputName, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing = {});

// The same into output (not yet opened, or opened and written by the split when
// split.isOutputWritten holds: then the merge only prints the messages that merging the one
// chunk in memory prints, the search for its repeats shared over threads when given, and commits
// the output as written).
bool mergeChunks(ReplacingFile& output, const SplitResult& split,
                 const std::function<bool(const PointFileHeader&)>& beforeReplacing = {},
                 WorkThreads* threads = nullptr);
