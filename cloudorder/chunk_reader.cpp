/*
 * Feeds the merge one record at a time from a chunk. Opening by name sets up a file stream with a
 * large buffer and hands it to the stream overload, which reads the header and uses advance to
 * load the first record. From then on the caller uses current, asks isExhausted, and calls advance
 * only while counted records remain.
 */
#include "cloudorder/chunk_reader.h"

#include <cstdio>
#include <fstream>

namespace {

bool isSameRecord(const PointRecord& a, const PointRecord& b) {
    return a.position.x == b.position.x && a.position.y == b.position.y &&
           a.position.z == b.position.z && a.normal.x == b.normal.x && a.normal.y == b.normal.y &&
           a.normal.z == b.normal.z;
}

} // namespace

void ChunkReader::openChunk(const std::string& fileName) {
    auto file = std::make_unique<std::ifstream>();
    buffer = std::make_unique_for_overwrite<char[]>(ChunkReaderBufferBytes);
    // A file buffer takes a caller's block only before the file is opened.
    file->rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(ChunkReaderBufferBytes));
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
    // Cleared so that advance does not compare the first record of this chunk with one left from
    // an earlier chunk.
    hasCurrent = false;
    PointFileHeader header;
    if (!readPointHeader(*stream, header)) {
        std::printf("FAIL ON READ %s!\n", name.c_str());
        return;
    }
    recordCount = header.numPoints;
    if (recordCount > 0) {
        advance();
    }
}

bool ChunkReader::advance() {
    // The read overwrites current in place, so the old record is copied first for the repeat
    // check.
    const PointRecord previous = current;
    const bool hasPrevious = hasCurrent;
    hasCurrent = stream != nullptr && readPointRecords(*stream, &current, 1) == 1;
    if (!hasCurrent) {
        std::printf("FAIL ON READ %s!\n", name.c_str());
        return false;
    }
    ++recordsRead;
    if (hasPrevious && isSameRecord(current, previous)) {
        std::printf("REPEAT IN FILE %s (%f, %f, %f)\n", name.c_str(), current.position.x,
                    current.position.y, current.position.z);
    }
    return true;
}

void ChunkReader::closeChunk() {
    // The stream goes first because it may still be using the buffer.
    stream.reset();
    buffer.reset();
    hasCurrent = false;
}
