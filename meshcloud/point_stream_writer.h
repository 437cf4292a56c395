// The one writer of point stream files: records arrive one at a time from any reader, go out in
// blocks, and the header, which holds their count and box, is filled in last.
#pragma once

#include "common/point_file.h"
#include "common/replacing_file.h"
#include "meshcloud/oriented_point.h"
#include "meshcloud/point_sink.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Writes the points to fileName through a ReplacingFile: a placeholder header, the records in
// input order, then the real header (box of the written positions by the rule of PositionBounds,
// zeros for no points; the record count). The name holds the old file until finish() succeeds;
// a writer destroyed without finish() leaves it untouched.
//
// The global shift (PointSink::localPosition) goes to the side file fileName + ".shift"
// (writeShiftOf), which is in place before the point file is renamed over its name, so a point
// file never stands without the side file it needs; with the zero shift a stale side file is
// removed instead, once the point file is in place. A non-zero shift is said on out as
// "global shift: X Y Z (subtracted from every position; kept in NAME.shift)".
class PointStreamWriter : public PointSink {
  public:
    PointStreamWriter(std::string fileName, std::ostream& out, std::ostream& err);
    // Creates the temporary file; on failure reports it on err and returns false.
    bool start() override;
    void add(const PointRecord& record) override;
    // Writes the header and the side file and renames the file over its name. Reports on err and
    // returns false when a write failed or more than INT32_MAX points came (the file is then not
    // written).
    bool finish();
    int64_t pointCount() const { return count_; }
    const std::string& fileName() const { return fileName_; }

  private:
    void flushBlock();

    std::string fileName_;
    std::ostream& out_;
    std::ostream& err_;
    ReplacingFile file_;
    std::vector<PointRecord> block_;
    PositionBounds bounds_;
    int64_t count_ = 0;
    bool isTooMany_ = false;
};
