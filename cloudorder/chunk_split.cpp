#include "cloudorder/chunk_split.h"

#include "cloudorder/failure_report.h"
#include "cloudorder/z_sort.h"
#include "common/replacing_file.h"
#include "common/stream_axis.h"
#include "common/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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

// Bytes after the counted records: refused when sorting in place (they would be lost), else
// a warning. False when the input is refused.
bool acceptsSurplus(const PointFileHeader& header, int64_t inputBytes, const std::string& inputName,
                    bool isInPlace) {
    // Not negative here, because isHeaderSound has already refused a file that is too short. With
    // a 28-byte header and 24-byte records, 10 records need 268 bytes, so a file of 300 bytes has
    // a surplus of 32.
    const int64_t surplus = inputBytes - pointFileBytes(header.numPoints);
    if (surplus <= 0) {
        return true;
    }
    if (isInPlace) {
        reportFailure("input %s holds %lld bytes after the %d records its header counts; "
                      "rewriting it in place would drop them, so nothing was sorted (name an "
                      "output file to sort the counted records into it)",
                      inputName.c_str(), static_cast<long long>(surplus), header.numPoints);
        return false;
    }
    reportFailure("warning: input %s holds %lld bytes after the %d records its header counts; "
                  "only the counted records are sorted",
                  inputName.c_str(), static_cast<long long>(surplus), header.numPoints);
    return true;
}

void rotateRecords(PointRecord* records, int64_t begin, int64_t end, int streamAxis) {
    for (int64_t i = begin; i < end; ++i) {
        // The normal is turned along with the position, so it keeps its direction relative to the
        // cloud.
        records[i].normal = rotateToStreamAxis(records[i].normal, streamAxis);
        records[i].position = rotateToStreamAxis(records[i].position, streamAxis);
    }
}

// Reads count bytes at offset of fd into bytes, as many calls as it takes. Returns the bytes read
// (fewer at the end of the file or after an error, whose errno is kept in error).
int64_t readAt(int fd, char* bytes, int64_t count, int64_t offset, int& error) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, static_cast<size_t>(count - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        done += got;
    }
    return done;
}

// Records read and turned in one piece, small enough to be turned while still in the cache.
constexpr int64_t ReadPieceRecords = 32768;

// Reads records [begin, end) of the chunk starting at record first of the file into
// records[begin, end) and turns them, piece by piece. Returns the records read whole, counted
// from begin; fewer than end - begin when the file ended or a read failed.
int64_t readAndTurn(int fd, int64_t first, PointRecord* records, int64_t begin, int64_t end,
                    int streamAxis, int& error) {
    for (int64_t at = begin; at < end; at += ReadPieceRecords) {
        const int64_t n = std::min(ReadPieceRecords, end - at);
        const int64_t bytes = n * PointRecordBytes;
        const int64_t got = readAt(fd, reinterpret_cast<char*>(records + at), bytes,
                                   pointFileBytes(first + at), error);
        if (got != bytes) {
            return at - begin + got / PointRecordBytes;
        }
        if (streamAxis != 2) {
            rotateRecords(records, at, at + n, streamAxis);
        }
    }
    return end - begin;
}

// Reads n records from record first of the file into records and turns them, in parallel slices
// with threads. Returns how many records were read whole from the start, n when all were.
int64_t readChunk(int fd, int64_t first, PointRecord* records, int64_t n, int streamAxis,
                  WorkThreads* threads, int& error) {
    if (threads == nullptr || threads->count() == 1) {
        return readAndTurn(fd, first, records, 0, n, streamAxis, error);
    }
    const int parts = threads->count();
    std::vector<int64_t> got(static_cast<size_t>(parts), 0);
    std::vector<int> errors(static_cast<size_t>(parts), 0);
    threads->forEachRange(n, [&](int t, int64_t begin, int64_t end) {
        got[static_cast<size_t>(t)] =
            readAndTurn(fd, first, records, begin, end, streamAxis, errors[static_cast<size_t>(t)]);
    });
    int64_t whole = 0;
    for (int t = 0; t < parts; ++t) {
        whole += got[static_cast<size_t>(t)];
        if (got[static_cast<size_t>(t)] != partBegin(n, t + 1, parts) - partBegin(n, t, parts)) {
            error = errors[static_cast<size_t>(t)];
            break;
        }
    }
    return whole;
}

// Fewest records a write takes while the sort goes on, so that writes stay large.
constexpr size_t FrontWriteRecords = 65536;

// Writes the records of a chunk to one stream as the sorted front grows, so that the writing
// overlaps the sort: offer() may be called from any thread, at any time, with the sorted front;
// one thread writes at a time, and a thread that finds another writing leaves the new records to
// it or to finish(). Nothing is written before the front a sort has announced.
class FrontWriter {
  public:
    FrontWriter(std::ostream& out, const PointRecord* records) : out_(out), records_(records) {}

    void offer(size_t front) {
        size_t known = front_.load(std::memory_order_relaxed);
        while (known < front && !front_.compare_exchange_weak(known, front)) {
        }
        const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        for (size_t target = front_.load(); out_ && target - written_ >= FrontWriteRecords;
             target = front_.load()) {
            writeUpTo(target);
        }
    }

    // With the sort done: writes the records up to n that are not written yet. False when a
    // write failed (now or before).
    bool finish(size_t n) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (out_ && written_ < n) {
            writeUpTo(n);
        }
        return static_cast<bool>(out_);
    }

  private:
    void writeUpTo(size_t target) {
        writePointRecords(out_, records_ + written_, static_cast<int64_t>(target - written_));
        written_ = target;
    }

    std::ostream& out_;
    const PointRecord* records_;
    std::atomic<size_t> front_{0};
    std::mutex mutex_;
    size_t written_ = 0; // under mutex_
};

// A chunk file open as fd, written through a buffer that keeps the cause of a failed write.
class ChunkFileOutput {
  public:
    explicit ChunkFileOutput(int fd) : fd_(fd), buffer_(ChunkWriteBufferBytes), out_(&buffer_) {
        buffer_.attach(fd);
    }
    ChunkFileOutput(const ChunkFileOutput&) = delete;
    ChunkFileOutput& operator=(const ChunkFileOutput&) = delete;
    ~ChunkFileOutput() { close(); }

    std::ostream& stream() { return out_; }

    // Writes out what is buffered and closes the file. Returns 0, or the errno of the write or
    // close that failed.
    int close() {
        if (fd_ < 0) {
            return error_;
        }
        const bool isWritten = static_cast<bool>(out_) && buffer_.flushBuffered();
        error_ = isWritten ? 0 : (buffer_.error() != 0 ? buffer_.error() : EIO);
        buffer_.detach();
        if (::close(fd_) != 0 && error_ == 0) {
            error_ = errno;
        }
        fd_ = -1;
        return error_;
    }

  private:
    static constexpr size_t ChunkWriteBufferBytes = 65536;

    int fd_;
    int error_ = 0;
    DescriptorWriteBuffer buffer_;
    std::ostream out_;
};

// Asks for huge pages under the whole 2 MiB pages of a large block: fewer page faults while the
// chunk is first read, and far fewer address-translation misses while the sort moves records all
// over it. Only advice: the block works the same without.
void adviseHugePages(void* block, size_t bytes) {
    constexpr uintptr_t HugePageBytes = uintptr_t{1} << 21;
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(block) + HugePageBytes - 1) & ~(HugePageBytes - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HugePageBytes - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// What the out-of-memory stop says when the chunk itself finds no room.
struct ChunkWithoutRoom {
    int32_t records;
    const char* inputName;
};

void reportChunkWithoutRoom(const void* context) {
    const auto& chunk = *static_cast<const ChunkWithoutRoom*>(context);
    std::fprintf(stderr,
                 "cloudorder: out of memory for a chunk of %d records of %s; the run was stopped "
                 "before any chunk file was written, and files of earlier runs left as they "
                 "were\n",
                 chunk.records, chunk.inputName);
}

} // namespace

void ChunkStorageDeleter::operator()(PointRecord* records) const {
    std::free(records);
}

// Chunk 7 gives "tmp_chunk_00007_". Numbers above 99999 only make the name longer, and the longest
// int32_t still fits in the 32 bytes.
std::string chunkFilePrefix(int32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "tmp_chunk_%05d_", i);
    return name;
}

// Division rounded up: 10 points in chunks of 4 give 2 + 1 = 3, 8 give 2 and 0 give 0. Adding the
// remainder test avoids the overflow that numPoints + maxChunkPoints - 1 could cause.
// maxChunkPoints must be positive.
int32_t chunkCountFor(int32_t numPoints, int32_t maxChunkPoints) {
    return numPoints / maxChunkPoints + (numPoints % maxChunkPoints != 0 ? 1 : 0);
}

SplitResult splitIntoChunks(int inputFd, int64_t inputBytes, const std::string& inputName,
                            int32_t maxChunkPoints, bool isInPlace, WorkThreads* threads,
                            ReplacingFile* singleChunkOutput) {
    SplitResult split;
    unsigned char headerBytes[PointHeaderBytes];
    int readError = 0;
    if (readAt(inputFd, reinterpret_cast<char*>(headerBytes), PointHeaderBytes, 0, readError) !=
        PointHeaderBytes) {
        reportFailure("input %s is shorter than the 28-byte header; nothing was sorted",
                      inputName.c_str());
        return split;
    }
    const PointFileHeader header = decodePointHeader(headerBytes);
    if (!isHeaderSound(header, inputBytes, inputName) ||
        !acceptsSurplus(header, inputBytes, inputName, isInPlace)) {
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
        // Like any other failed allocation: the out-of-memory stop, with the size that failed.
        const ChunkWithoutRoom context{largestChunk, inputName.c_str()};
        stopForLackOfMemory(reportChunkWithoutRoom, &context);
    }
    adviseHugePages(chunk.get(), sizeof(PointRecord) * static_cast<size_t>(largestChunk));
    int32_t remaining = split.numPoints;
    do {
        const int32_t n = std::min(maxChunkPoints, remaining);
        const int64_t got = readChunk(inputFd, split.numPoints - remaining, chunk.get(), n,
                                      split.streamAxis, threads, readError);
        if (got != n) {
            const auto whole = static_cast<long long>(split.numPoints - remaining + got);
            if (readError != 0) {
                reportFailure("input %s cannot be read after %lld of its %d records: %s; nothing "
                              "was sorted",
                              inputName.c_str(), whole, split.numPoints, std::strerror(readError));
            } else {
                reportFailure("input %s ended after %lld of its %d records; nothing was sorted",
                              inputName.c_str(), whole, split.numPoints);
            }
            return split;
        }
        const std::string prefix = chunkFilePrefix(static_cast<int32_t>(split.chunkNames.size()));
        std::string name;
        const int fd = createExclusiveFile(prefix, ".dat", name);
        if (fd < 0) {
            const int error = errno;
            reportFailure("chunk file %s*.dat cannot be created in the working directory: %s; "
                          "nothing was sorted",
                          prefix.c_str(), std::strerror(error));
            return split;
        }
        std::printf("writing %s\n", name.c_str());
        split.chunkNames.push_back(name);
        PointFileHeader chunkHeader;
        chunkHeader.boxMin = split.boxMin;
        chunkHeader.boxMax = split.boxMax;
        chunkHeader.numPoints = n;
        // The chunk file, and for a single chunk the output (the same bytes), are written while
        // the sort goes on, each as far as the sorted front reaches.
        ChunkFileOutput chunkFile(fd);
        writePointHeader(chunkFile.stream(), chunkHeader);
        FrontWriter chunkWriter(chunkFile.stream(), chunk.get());
        std::optional<FrontWriter> outputWriter;
        if (singleChunkOutput != nullptr && split.chunkCount == 1 && singleChunkOutput->open()) {
            writePointHeader(singleChunkOutput->stream(), chunkHeader);
            outputWriter.emplace(singleChunkOutput->stream(), chunk.get());
        }
        sortByZ(chunk.get(), static_cast<size_t>(n), threads, [&](size_t front) {
            chunkWriter.offer(front);
            if (outputWriter) {
                outputWriter->offer(front);
            }
        });
        chunkWriter.finish(static_cast<size_t>(n));
        const int error = chunkFile.close();
        if (error != 0) {
            reportFailure("chunk file %s cannot be written: %s; nothing was sorted", name.c_str(),
                          std::strerror(error));
            return split;
        }
        if (outputWriter) {
            // A failed write is kept in the output's stream and reported when it is committed.
            outputWriter->finish(static_cast<size_t>(n));
            split.isOutputWritten = true;
        }
        remaining -= n;
        split.lastChunkRecords = n;
    } while (remaining > 0);
    split.isComplete = true;
    split.lastChunk = std::move(chunk);
    return split;
}

SplitResult splitIntoChunks(const std::string& inputName, int32_t maxChunkPoints, bool isInPlace,
                            WorkThreads* threads, ReplacingFile* singleChunkOutput) {
    const int fd = ::open(inputName.c_str(), O_RDONLY | O_CLOEXEC);
    const int64_t inputBytes = fileSizeBytes(inputName);
    if (fd < 0 || inputBytes < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        reportFailure("input %s cannot be opened; nothing was sorted", inputName.c_str());
        return {};
    }
    SplitResult split = splitIntoChunks(fd, inputBytes, inputName, maxChunkPoints, isInPlace,
                                        threads, singleChunkOutput);
    ::close(fd);
    return split;
}
