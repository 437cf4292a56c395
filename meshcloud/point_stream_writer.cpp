/*
 * Writes a point file whose header can only be completed after the last point. Call start() first,
 * then add() per point, which updates the count and box and passes full blocks to flushBlock(),
 * and finish() once at the end. Trouble met in between is not reported by add(); finish() turns it
 * into a message and a false result.
 */
#include "meshcloud/point_stream_writer.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// At 24 bytes a record, a block is 96 KiB.
constexpr std::size_t BlockRecords = 4096;

} // namespace

PointStreamWriter::PointStreamWriter(std::string fileName, std::ostream& out, std::ostream& err)
    : fileName_(std::move(fileName)), out_(out), err_(err), file_(fileName_) {}

bool PointStreamWriter::start() {
    if (!file_.openOrReport(err_, "meshcloud")) {
        return false;
    }
    block_.reserve(BlockRecords);
    writePointHeader(file_.stream(), PointFileHeader{});
    return true;
}

// Points past INT32_MAX are dropped and only remembered in isTooMany_, which keeps the cast of
// count_ in finish() in range.
void PointStreamWriter::add(const PointRecord& record) {
    if (count_ == std::numeric_limits<int32_t>::max()) {
        isTooMany_ = true;
        return;
    }
    ++count_;
    bounds_.add(record.position);
    block_.push_back(record);
    if (block_.size() == BlockRecords) {
        flushBlock();
    }
}

// The block is emptied even when no file is open, so it never outgrows BlockRecords.
void PointStreamWriter::flushBlock() {
    if (!block_.empty() && file_.isOpen()) {
        writePointRecords(file_.stream(), block_.data(), static_cast<int64_t>(block_.size()));
    }
    block_.clear();
}

bool PointStreamWriter::finish() {
    if (isTooMany_) {
        err_ << "meshcloud: more than " << std::numeric_limits<int32_t>::max()
             << " points do not fit in a point file; " << fileName_ << " not written\n";
        file_.discard();
        return false;
    }
    if (!file_.isOpen()) {
        return false;
    }
    flushBlock();
    PointFileHeader header;
    if (!bounds_.isEmpty) {
        header.boxMin = bounds_.boxMin;
        header.boxMax = bounds_.boxMax;
    }
    header.numPoints = static_cast<int32_t>(count_);
    // The placeholder from start() has the same size as the real header, so overwriting it leaves
    // the records where they are.
    file_.stream().seekp(0);
    writePointHeader(file_.stream(), header);
    std::string problem;
    // A failed write is reported by the commit, with its cause. The side file of a shift comes
    // first; a stale one goes only after the point file (see writeShiftOf).
    if (!shift().isZero() && file_.stream().flush() &&
        !writeShiftOf(fileName_, header, shift(), problem)) {
        err_ << "meshcloud: " << problem << "; " << fileName_ << " not written\n";
        file_.discard();
        return false;
    }
    if (!file_.commitOrReport(err_, "meshcloud")) {
        return false;
    }
    if (shift().isZero() && !writeShiftOf(fileName_, header, shift(), problem)) {
        err_ << "meshcloud: " << problem << "; " << fileName_
             << " was written without a shift: remove the stale file\n";
        return false;
    }
    if (!shift().isZero()) {
        out_ << "global shift: " << formatShift(shift())
             << " (subtracted from every position; kept in " << shiftFileNameFor(fileName_)
             << ")\n";
    }
    return true;
}
