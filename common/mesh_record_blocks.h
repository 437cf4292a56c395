// Reading a binary mesh file in large blocks of whole records, in constant memory whatever the
// file's size. The bytes of a record that a block ends inside are held over to the front of the
// next block, so every record is seen whole exactly once.
#pragma once

#include "common/binary_mesh_record.h"

#include <cstdint>
#include <istream>
#include <memory>

// Where the input stands after a block: more to read, its end after whole records (or an empty
// input), its end inside a record, or a failed read (what follows it is unknown).
enum class MeshRecordInput { More, EndOfFile, CutRecord, ReadFailure };

class MeshRecordBlocks {
  public:
    static constexpr int64_t RecordsPerBlock = 16384;

    explicit MeshRecordBlocks(std::istream& in);

    // Reads the next block from the input and returns how many whole records it holds (none
    // at the end of the input). Call it again only while state() is More.
    int64_t next();
    // Record i (from 0 to next()'s result - 1) of the block last read.
    const unsigned char* record(int64_t i) const { return block_.get() + i * MeshRecordBytes; }
    // The input's state after the block last read.
    MeshRecordInput state() const;
    // With CutRecord: how many bytes (1 to 12) of the last record the input held.
    int32_t cutRecordBytes() const { return static_cast<int32_t>(heldBytes()); }

  private:
    int64_t heldBytes() const { return available_ - wholeRecords_ * MeshRecordBytes; }

    std::istream& in_;
    std::unique_ptr<unsigned char[]> block_;
    int64_t available_ = 0;    // bytes in the block: the held ones and those last read
    int64_t wholeRecords_ = 0; // whole records among them
};
