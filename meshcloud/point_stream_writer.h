// Writing a point stream file one record at a time, for inputs whose point count is known only
// at their end: the records go out in blocks and the header is filled in last.
#pragma once

#include "common/point_file.h"
#include "common/replacing_file.h"
#include "meshcloud/obj_reader.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Receives the points of a cloud reader in input order.
class PointSink {
  public:
    virtual ~PointSink() = default;
    // Called once the input has been found fit to read, before the first point; false stops
    // the reading (the sink has reported why).
    virtual bool start() { return true; }
    virtual void add(const PointRecord& record) = 0;
};

// Keeps the points in memory (tests, fuzzing).
class CollectingSink : public PointSink {
  public:
    void add(const PointRecord& record) override { records.push_back(record); }
    std::vector<PointRecord> records;
};

// Writes the points to fileName through a ReplacingFile: a placeholder header, the records in
// input order, then the real header (box of the written positions by the rule of computeBounds,
// zeros for no points; the record count). The name holds the old file until finish() succeeds;
// a writer destroyed without finish() leaves it untouched.
class PointStreamWriter : public PointSink {
  public:
    PointStreamWriter(std::string fileName, std::ostream& err);
    // Creates the temporary file; on failure reports it on err and returns false.
    bool start() override;
    void add(const PointRecord& record) override;
    // Writes the header and renames the file over its name. Reports on err and returns false
    // when a write failed or more than INT32_MAX points came (the file is then not written).
    bool finish();
    int64_t pointCount() const { return count_; }

  private:
    void flushBlock();

    std::string fileName_;
    std::ostream& err_;
    ReplacingFile file_;
    std::vector<PointRecord> block_;
    PositionBounds bounds_;
    int64_t count_ = 0;
    bool isTooMany_ = false;
};
