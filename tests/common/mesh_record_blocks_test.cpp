/*
 * Checks reading fixed-size mesh records from a stream in blocks. Each next() call returns the
 * number of whole records now available through record(i), and state() then tells whether to go
 * on, or whether the input ended cleanly, ended inside a record, or failed. The tests compare
 * every record with its place in the input, so a record that is skipped, repeated or split at a
 * block end shows up.
 */
#include "common/mesh_record_blocks.h"

#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records whose bytes tell them apart: byte k of record r is (r * 13 + k) % 251.
std::string recordBytes(int64_t records, int64_t extraBytes) {
    std::string bytes(static_cast<size_t>(records * MeshRecordBytes + extraBytes), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The value follows the offset in the whole string, not in the record, so reading from a
        // shifted position gives different bytes.
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// Hands out its bytes, then fails the read instead of reporting the end.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        // The read pointers refer to the member, since the parameter has already been moved from.
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

  protected:
    // Called once the bytes are used up. The istream catches the exception and sets badbit, which
    // sets this apart from an ordinary end of file.
    int_type underflow() override { throw std::runtime_error("device error"); }

  private:
    std::string bytes_;
};

} // namespace

TEST(MeshRecordBlocks, EveryRecordWholeOnceAndTheEndAsTheLengthSays) {
    const int64_t block = MeshRecordBlocks::RecordsPerBlock;
    struct Case {
        const char* name;
        int64_t records;
        int64_t extraBytes;
        std::vector<int64_t> blocks; // whole records per next()
        MeshRecordInput end;
    };
    const Case cases[] = {
        {"empty", 0, 0, {0}, MeshRecordInput::EndOfFile},
        {"cut first record", 0, 5, {0}, MeshRecordInput::CutRecord},
        {"two records", 2, 0, {2}, MeshRecordInput::EndOfFile},
        {"exactly one block", block, 0, {block, 0}, MeshRecordInput::EndOfFile},
        {"a record across the block end", block + 1, 0, {block, 1}, MeshRecordInput::EndOfFile},
        {"cut after a block", block, 12, {block, 0}, MeshRecordInput::CutRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = recordBytes(c.records, c.extraBytes);
        std::istringstream in(bytes);
        MeshRecordBlocks blocks(in);
        int64_t seen = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const int64_t whole = blocks.next();
            ASSERT_EQ(whole, c.blocks[b]) << "block " << b;
            // seen runs on across blocks, so record 0 of the second block is compared with the
            // input right after the first block.
            for (int64_t i = 0; i < whole; ++i, ++seen) {
                ASSERT_EQ(
                    std::string(reinterpret_cast<const char*>(blocks.record(i)), MeshRecordBytes),
                    bytes.substr(static_cast<size_t>(seen * MeshRecordBytes), MeshRecordBytes))
                    << "record " << seen;
            }
            // A full block leaves the state at More even when nothing follows; the end is only
            // known after another next(), which returns 0.
            EXPECT_EQ(blocks.state(), b + 1 < c.blocks.size() ? MeshRecordInput::More : c.end);
        }
        EXPECT_EQ(seen, c.records);
        if (c.end == MeshRecordInput::CutRecord) {
            EXPECT_EQ(blocks.cutRecordBytes(), c.extraBytes);
        }
    }
}

TEST(MeshRecordBlocks, AFailedReadIsNotTakenForTheEnd) {
    // The 4 bytes after the third record would pass for a cut record if the failure went
    // unnoticed.
    FailingBuffer buffer(recordBytes(3, 4));
    std::istream in(&buffer);
    MeshRecordBlocks blocks(in);
    blocks.next(); // how many bytes a throwing buffer still delivers is the stream's affair
    EXPECT_EQ(blocks.state(), MeshRecordInput::ReadFailure);
}
