/*
 * Supplies a chunk's records one at a time, from a stream or from memory. Each openChunk overload
 * sets the source and, when records are counted, steps onto the first; advance then takes records
 * between next and end, and advanceAfterRead handles an empty range or a missing current record.
 * Ask isExhausted before advancing, because the end of the counted records is not itself checked
 * here.
 */
#include "cloudorder/chunk_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

constexpr int64_t BufferRecords = ChunkReaderBufferBytes / sizeof(PointRecord);

} // namespace

void ChunkReader::openChunk(const std::string& fileName) {
    auto file = std::make_unique<std::ifstream>();
    // No buffer of the stream's own: every block read goes from the file straight into this
    // reader's buffer. A file buffer takes this only before the file is opened.
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(fileName, std::ios::binary);
    if (!file->is_open()) {
        name = fileName;
        std::printf("FAIL ON OPEN %s!\n", name.c_str());
        closeChunk();
        return;
    }
    openChunk(std::move(file), fileName);
}

void ChunkReader::openChunk(std::unique_ptr<std::istream> source, const std::string& chunkName) {
    stream = std::move(source);
    name = chunkName;
    recordCount = 0;
    recordsRead = 0;
    // Without this, a reused reader would compare the new chunk's first record with its old one
    // and could report a false repeat.
    hasCurrent = false;
    next = nullptr;
    end = nullptr;
    PointFileHeader header;
    if (!readPointHeader(*stream, header)) {
        std::printf("FAIL ON READ %s!\n", name.c_str());
        return;
    }
    recordCount = header.numPoints;
    if (recordCount > 0) {
        buffer = std::make_unique_for_overwrite<PointRecord[]>(
            static_cast<size_t>(std::min<int64_t>(recordCount, BufferRecords)));
        advance();
    }
}

void ChunkReader::openChunk(const PointRecord* records, int32_t count,
                            const std::string& chunkName) {
    stream.reset();
    buffer.reset();
    name = chunkName;
    recordCount = count;
    recordsRead = 0;
    hasCurrent = false;
    next = records;
    // A negative count gives an empty range instead of an end before next.
    end = records + std::max(count, 0);
    if (recordCount > 0) {
        advance();
    }
}

bool ChunkReader::advanceAfterRead() {
    if (next == end && stream != nullptr && buffer != nullptr) {
        // Only the records the header still counts, so that a read never runs past the chunk.
        const int64_t wanted = std::min<int64_t>(
            std::max<int64_t>(int64_t{recordCount} - recordsRead, 1), BufferRecords);
        // With 5 records counted and 5 read, wanted is still 1, so a stream at its end gives got =
        // 0 and fails below. After a short read, the records that did arrive are used first.
        const int64_t got = readPointRecords(*stream, buffer.get(), wanted);
        next = buffer.get();
        end = next + got;
    }
    if (next == end) {
        hasCurrent = false;
        std::printf("FAIL ON READ %s!\n", name.c_str());
        return false;
    }
    // Being a copy, this outlives the refill, so repeats are also found across two blocks.
    const PointRecord previous = current;
    const bool hasPrevious = hasCurrent;
    current = *next++;
    hasCurrent = true;
    ++recordsRead;
    if (hasPrevious && isSameRecord(current, previous)) {
        reportRepeat();
    }
    return true;
}

void ChunkReader::reportRepeat() const {
    std::printf("REPEAT IN FILE %s (%f, %f, %f)\n", name.c_str(), current.position.x,
                current.position.y, current.position.z);
}

// Records in memory belong to the caller and are not freed; name and the counts stay.
void ChunkReader::closeChunk() {
    stream.reset();
    buffer.reset();
    next = nullptr;
    end = nullptr;
    hasCurrent = false;
}
