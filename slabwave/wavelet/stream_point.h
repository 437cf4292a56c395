// The in-memory point of a reconstruction run.
#pragma once

#include "common/vec3f.h"

struct StreamPoint {
    Vec3f normal;        // as read; its length is the point's share of the surface
    Vec3f position;      // normalised into the unit cube
    float weight = 0.0f; // scratch of the coefficient accumulation, 0 before each point
};
