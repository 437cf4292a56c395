#include "meshcloud/point_sink.h"

#include <cmath>
#include <limits>

namespace {

// One stored coordinate; out of float's range it becomes the infinity of its sign (NaN stays
// NaN), as a plain conversion would give, so the point is refused as one that is not finite.
bool storedCoordinate(double c, double shift, float& local) {
    if (shiftToLocal(c, shift, local)) {
        return true;
    }
    const double difference = c - shift;
    const float infinity = std::numeric_limits<float>::infinity();
    local = std::isnan(difference) ? std::numeric_limits<float>::quiet_NaN()
                                   : (difference < 0.0 ? -infinity : infinity);
    return false;
}

bool isWithinFloatRange(double c) {
    return std::fabs(c) <= static_cast<double>(std::numeric_limits<float>::max());
}

} // namespace

bool PointSink::localPosition(double x, double y, double z, Vec3f& local) {
    if (!isShiftDecided_ && isWithinFloatRange(x) && isWithinFloatRange(y) &&
        isWithinFloatRange(z)) {
        shift_ = shiftForFirstPoint(x, y, z);
        isShiftDecided_ = true;
    }
    const bool isX = storedCoordinate(x, shift_.x, local.x);
    const bool isY = storedCoordinate(y, shift_.y, local.y);
    const bool isZ = storedCoordinate(z, shift_.z, local.z);
    if (!(isX && isY && isZ)) {
        ++unreachablePositions_;
        return false;
    }
    return true;
}
