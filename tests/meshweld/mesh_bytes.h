// Binary mesh file bytes built by hand for the meshweld tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

inline std::string vertexRecord(float x, float y, float z) {
    const float values[3] = {x, y, z};
    std::string bytes(1, '\0');
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    return bytes;
}

inline std::string triangleRecord(int32_t a, int32_t b, int32_t c, char tag = 1) {
    const int32_t values[3] = {a, b, c};
    std::string bytes(1, tag);
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    return bytes;
}

// Two dual-cube groups that share the edge B-C: the unit square A B C D (z = 0) and the square
// C B E F beside it, each written as its four vertices and two triangles, both counter-clockwise
// seen from +z. Welded: A B C D E F are vertices 0 to 5 and the triangles are (0 1 2), (0 2 3),
// (2 1 4), (2 4 5).
inline std::string firstSquareGroup() {
    return vertexRecord(0, 0, 0) + vertexRecord(1, 0, 0) + vertexRecord(1, 1, 0) +
           vertexRecord(0, 1, 0) + triangleRecord(-4, -3, -2) + triangleRecord(-4, -2, -1);
}
inline std::string secondSquareGroup() {
    return vertexRecord(1, 1, 0) + vertexRecord(1, 0, 0) + vertexRecord(2, 0, 0) +
           vertexRecord(2, 1, 0) + triangleRecord(-4, -3, -2) + triangleRecord(-4, -2, -1);
}
