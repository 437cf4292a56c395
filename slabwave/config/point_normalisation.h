// The normalisation of a run's point coordinates, set from the point file's header at the
// start of every pass (identically each time) and read by whatever maps between file and
// normalised coordinates.
#pragma once

#include "common/vec3f.h"

#include <cstdint>

// normalised = (file position - centre) * scale + 0.5, per component, in single precision;
// file = (normalised - 0.5) / scale + centre.
struct PointNormalisation {
    Vec3f centre;          // centre of the padded cubic box
    float scale = 0.0f;    // 1 / edge of the padded cubic box
    int32_t numPoints = 0; // the header's record count
};

inline PointNormalisation normalisation;
