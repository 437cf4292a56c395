// ChunkReader: reads one sorted chunk file record by record during the merge.
#pragma once

#include "common/point_file.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

// Bytes of buffer each reader owns, so that many open chunks read in large blocks.
inline constexpr size_t ChunkReaderBufferBytes = 8388608;

// One open chunk: its source, its record count and the record at its head. A reader whose chunk
// could not be opened, whose header was cut short, whose count is not positive or whose last
// read failed has no current record (hasCurrent is false) and contributes nothing more.
//
// A reader of a stream fills its own buffer of ChunkReaderBufferBytes (whole records) with one
// read at a time and takes its records from there; a reader of a chunk still in memory takes
// them straight from its records.
struct ChunkReader {
    std::unique_ptr<PointRecord[]> buffer; // the block read last; null for a chunk in memory
    std::unique_ptr<std::istream> stream;  // owned; null after closeChunk and for a chunk in memory
    const PointRecord* next = nullptr;     // the record after current, in buffer or in memory
    const PointRecord* end = nullptr;      // end of the records available without a read
    std::string name;                      // the chunk file's name, for messages
    int32_t recordCount = 0;               // from the chunk file's header
    int32_t recordsRead = 0;               // records read so far, current included
    PointRecord current;                   // the head record; valid only while hasCurrent
    bool hasCurrent = false;

    // Opens the named file as a binary stream that reads straight into this reader's buffer,
    // then reads its header and first record as the stream overload does. A file that does not
    // open prints "FAIL ON OPEN %s!\n" and leaves the reader without a record.
    void openChunk(const std::string& fileName);
    // Takes an open stream positioned at a chunk's header (a file, or memory in tests): skips the
    // box, reads recordCount and, when it is positive, advances onto the first record. A header
    // cut short prints "FAIL ON READ %s!\n" and leaves the reader without a record.
    void openChunk(std::unique_ptr<std::istream> source, const std::string& chunkName);
    // Reads the count records of the chunk named chunkName from memory (the caller keeps them
    // alive and unchanged until the reader is closed), as if from its file.
    void openChunk(const PointRecord* records, int32_t count, const std::string& chunkName);
    // Reads the next record into current and counts it. A record equal to the one before it in all
    // six components (compared as floats: -0 equals 0, NaN equals nothing) prints
    // "REPEAT IN FILE %s (%f, %f, %f)\n" with its position and stays in the data. A read that
    // fails or meets the end of the stream prints "FAIL ON READ %s!\n", drops the current record
    // and returns false.
    bool advance() {
        if (next != end && hasCurrent) {
            const PointRecord previous = current;
            current = *next++;
            ++recordsRead;
            if (isSameRecord(current, previous)) {
                reportRepeat();
            }
            return true;
        }
        return advanceAfterRead();
    }
    // Whether the current record is the chunk's last: recordsRead >= recordCount.
    bool isExhausted() const { return recordsRead >= recordCount; }
    // Closes the stream and frees it and its buffer; the reader then has no record.
    void closeChunk();

    static bool isSameRecord(const PointRecord& a, const PointRecord& b) {
        return a.position.x == b.position.x && a.position.y == b.position.y &&
               a.position.z == b.position.z && a.normal.x == b.normal.x &&
               a.normal.y == b.normal.y && a.normal.z == b.normal.z;
    }

  private:
    // advance when no record is left in the buffer: reads the next block first.
    bool advanceAfterRead();
    void reportRepeat() const;
};
