// Where the readers of meshcloud hand their points: every reader feeds one of these in input
// order, whatever its format.
#pragma once

#include "common/point_file.h"

#include <vector>

// Receives the points of a reader in input order.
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
