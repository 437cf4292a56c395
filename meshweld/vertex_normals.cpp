// Vertex normals of a welded mesh from its faces.
#include "meshweld/vertex_normals.h"

#include <bit>
#include <cmath>

namespace {

using Sum = std::array<double, 3>;

// Cross product (b - a) x (c - a), left at its full length, which is twice the triangle's area.
Sum cross(const std::array<float, 3>& a, const std::array<float, 3>& b,
          const std::array<float, 3>& c) {
    // The braces widen the first operand to double, so the subtraction is not rounded to float.
    const Sum u{double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
    const Sum v{double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

Normal unit(const Sum& sum) {
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // The negated test also catches a NaN length, which compares false with everything; an
    // infinite length would divide finite components to zero.
    if (!(length > 0.0) || !std::isfinite(length)) {
        return {0.0f, 0.0f, 0.0f};
    }
    return {static_cast<float>(sum[0] / length), static_cast<float>(sum[1] / length),
            static_cast<float>(sum[2] / length)};
}

} // namespace

std::array<float, 3> vertexPosition(const VertexBits& bits) {
    return {std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]),
            std::bit_cast<float>(bits[2])};
}

std::vector<Normal> vertexNormals(const std::vector<std::array<float, 3>>& positions,
                                  const std::vector<Triangle>& triangles) {
    std::vector<Sum> sums(positions.size(), Sum{0.0, 0.0, 0.0});
    for (const Triangle& triangle : triangles) {
        // Not normalised here, so larger triangles weigh more: corners (0,0,0), (2,0,0), (0,3,0)
        // add (0,0,6), twice the area of 3. The corner indices must lie within positions, as they
        // are not checked.
        const Sum n = cross(positions[static_cast<size_t>(triangle[0])],
                            positions[static_cast<size_t>(triangle[1])],
                            positions[static_cast<size_t>(triangle[2])]);
        for (const int32_t index : triangle) {
            Sum& sum = sums[static_cast<size_t>(index)];
            for (int axis = 0; axis < 3; ++axis) {
                sum[axis] += n[axis];
            }
        }
    }
    std::vector<Normal> normals;
    normals.reserve(sums.size());
    for (const Sum& sum : sums) {
        normals.push_back(unit(sum));
    }
    return normals;
}

Normal faceNormal(const std::array<float, 3>& a, const std::array<float, 3>& b,
                  const std::array<float, 3>& c) {
    return unit(cross(a, b, c));
}
