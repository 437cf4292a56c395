// Binary mesh file bytes built by hand for the meshweld tests, and what they weld to.
#pragma once

#include "meshweld/weld_records.h"
#include "tests/programs/test_bytes.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

// The bits of a vertex's three floats, as the weld keeps them.
inline VertexBits bitsOf(float x, float y, float z) {
    VertexBits bits;
    std::memcpy(&bits[0], &x, 4);
    std::memcpy(&bits[1], &y, 4);
    std::memcpy(&bits[2], &z, 4);
    return bits;
}

// One triangle (0.5, 2, -1) (1, 0, 0) (0, 0.1, 0), welded.
inline WeldedMesh oneTriangle() {
    WeldedMesh mesh;
    std::istringstream in(vertexRecord(0.5f, 2, -1) + vertexRecord(1, 0, 0) +
                          vertexRecord(0, 0.1f, 0) + triangleRecord(-3, -2, -1));
    EXPECT_EQ(weldMeshRecords(in, mesh).end, WeldEnd::EndOfFile);
    return mesh;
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
