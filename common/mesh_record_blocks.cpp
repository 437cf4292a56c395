/*
 * Each call of next() moves the unfinished tail of the last block to the front, fills the rest
 * from the stream and recounts; state() then judges by the stream's flags and the new tail.
 */
#include "common/mesh_record_blocks.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int64_t BlockBytes = MeshRecordBlocks::RecordsPerBlock * MeshRecordBytes;

} // namespace

MeshRecordBlocks::MeshRecordBlocks(std::istream& in)
    : in_(in), block_(std::make_unique<unsigned char[]>(BlockBytes)) {}

int64_t MeshRecordBlocks::next() {
    const int64_t held = heldBytes();
    std::memmove(block_.get(), block_.get() + wholeRecords_ * MeshRecordBytes,
                 static_cast<size_t>(held));
    in_.read(reinterpret_cast<char*>(block_.get()) + held, BlockBytes - held);
    available_ = held + static_cast<int64_t>(in_.gcount());
    wholeRecords_ = available_ / MeshRecordBytes;
    return wholeRecords_;
}

MeshRecordInput MeshRecordBlocks::state() const {
    // A read cut short by the end sets failbit along with eofbit, so failbit means an error only
    // without eofbit.
    if (in_.bad() || (!in_ && !in_.eof())) {
        return MeshRecordInput::ReadFailure;
    }
    if (in_.eof()) {
        return heldBytes() > 0 ? MeshRecordInput::CutRecord : MeshRecordInput::EndOfFile;
    }
    return MeshRecordInput::More;
}
