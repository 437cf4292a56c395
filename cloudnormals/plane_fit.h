// The normal of the plane that fits a neighbourhood of points best in the least-squares sense.
#pragma once

#include "common/vec3f.h"

#include <cstddef>

// The unit normal of the plane through the centroid of points[0..count) that minimises the sum
// of squared distances: the eigenvector of the smallest eigenvalue of the neighbourhood's
// covariance, computed in double precision around the centroid. Its sign is unspecified (the
// caller orients it). Returns false, leaving normal alone, when count < 3 or the points span no
// plane (all equal, or on one line: the two smallest eigenvalues are then equal).
bool fitPlaneNormal(const Vec3f* points, std::size_t count, Vec3f& normal);
