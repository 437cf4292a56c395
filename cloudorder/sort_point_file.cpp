#include "cloudorder/sort_point_file.h"

#include "cloudorder/chunk_merge.h"
#include "cloudorder/chunk_split.h"

#include <chrono>
#include <cstdio>

namespace {

void removeChunkFiles(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        std::remove(chunkFileName(i).c_str());
    }
}

} // namespace

bool sortPointFile(const std::string& inputName, const std::string& outputName,
                   int32_t maxChunkPoints) {
    const auto start = std::chrono::steady_clock::now();
    const SplitResult split = splitIntoChunks(inputName, maxChunkPoints);
    const bool isSorted = split.isComplete && mergeChunks(outputName, split);
    const auto end = std::chrono::steady_clock::now();
    removeChunkFiles(split.chunkFilesWritten);
    if (!isSorted) {
        return false;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    std::printf("Sorting complete\n");
    std::printf("Time taken: %fs\n", static_cast<double>(milliseconds) / 1000.0);
    return true;
}
