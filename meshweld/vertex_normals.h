// Vertex normals of a welded mesh from its faces.
#pragma once

#include "meshweld/weld_records.h"

#include <array>
#include <vector>

using Normal = std::array<float, 3>;

// Binary32 coordinates of a vertex from its bits.
std::array<float, 3> vertexPosition(const VertexBits& bits);

// The unit normal of each vertex: the sum of the cross products (b - a) x (c - a) of the
// triangles around it (each weighted by twice its area, pointing to the side from which the
// triangle's corners run counter-clockwise), normalised in double precision. A vertex whose sum
// is zero (no triangle, or only degenerate ones) gets (0, 0, 0). positions holds the vertices
// in the frame the normals are wanted in.
std::vector<Normal> vertexNormals(const std::vector<std::array<float, 3>>& positions,
                                  const std::vector<Triangle>& triangles);

// The unit normal of one triangle, (0, 0, 0) when it has no area.
Normal faceNormal(const std::array<float, 3>& a, const std::array<float, 3>& b,
                  const std::array<float, 3>& c);
