// Where the readers of meshcloud hand their points: every reader feeds one of these in input
// order, whatever its format.
#pragma once

#include "common/coordinate_shift.h"
#include "common/point_file.h"

#include <cstdint>
#include <vector>

// Receives the points of a reader in input order, and keeps the global shift that turns the
// reader's positions (read in double precision) into the stored single-precision ones.
class PointSink {
  public:
    virtual ~PointSink() = default;
    // Called once the input has been found fit to read, before the first point; false stops
    // the reading (the sink has reported why).
    virtual bool start() { return true; }
    virtual void add(const PointRecord& record) = 0;

    // A position in the user's coordinates as it is stored: each coordinate minus the global
    // shift, rounded once to float (shiftToLocal). The first position whose three coordinates
    // lie within float's range (magnitude at most FLT_MAX, so no stray infinity decides it)
    // decides the shift (shiftForFirstPoint); it holds for every later one, vertices of meshes
    // included. False when a stored coordinate is not finite (local then holds what
    // the rounding gave, an infinity or NaN).
    bool localPosition(double x, double y, double z, Vec3f& local);
    // The shift in use: zero until decided.
    const CoordinateShift& shift() const { return shift_; }
    // How many positions localPosition found not finite.
    int64_t unreachablePositions() const { return unreachablePositions_; }

  private:
    CoordinateShift shift_;
    int64_t unreachablePositions_ = 0;
    bool isShiftDecided_ = false;
};

// Keeps the points in memory (tests, fuzzing).
class CollectingSink : public PointSink {
  public:
    void add(const PointRecord& record) override { records.push_back(record); }
    std::vector<PointRecord> records;
};
