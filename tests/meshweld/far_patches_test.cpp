#include "common/binary_mesh_record.h"
#include "meshweld/edge_report.h"
#include "meshweld/far_patches.h"

#include <array>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Corner = std::array<int, 3>;

// The surface of the cube [0, 4]^3 in unit squares, two triangles each, facing out; a square
// is named by its face (0 to 5: -x, +x, -y, +y, -z, +z) and its two coordinates on that face.
struct Square {
    int face;
    int u;
    int v;
    bool operator<(const Square& other) const {
        return face != other.face ? face < other.face : u != other.u ? u < other.u : v < other.v;
    }
};

std::array<Corner, 4> squareCorners(const Square& s) {
    const int axis = s.face / 2;
    const int level = s.face % 2 == 0 ? 0 : 4;
    std::array<Corner, 4> corners;
    const int du[4] = {0, 1, 1, 0};
    const int dv[4] = {0, 0, 1, 1};
    for (int k = 0; k < 4; ++k) {
        Corner c{};
        c[static_cast<size_t>(axis)] = level;
        c[static_cast<size_t>((axis + 1) % 3)] = s.u + du[k];
        c[static_cast<size_t>((axis + 2) % 3)] = s.v + dv[k];
        corners[static_cast<size_t>(k)] = c;
    }
    if (s.face % 2 == 0) {
        std::swap(corners[1], corners[3]);
    }
    return corners;
}

void appendVertex(std::string& bytes, const Corner& c) {
    unsigned char record[MeshRecordBytes];
    encodeVertexRecord(record, Vec3f{static_cast<float>(c[0]), static_cast<float>(c[1]),
                                     static_cast<float>(c[2])});
    bytes.append(reinterpret_cast<const char*>(record), MeshRecordBytes);
}

void appendTriangle(std::string& bytes, unsigned char tag) {
    unsigned char record[MeshRecordBytes];
    encodeTriangleRecord(record, -3, -2, -1, tag);
    bytes.append(reinterpret_cast<const char*>(record), MeshRecordBytes);
}

// Binary mesh records of the cube surface without the squares in left, one group per
// triangle; the triangles of the squares in far carry the far tag.
std::string cubeRecords(const std::set<Square>& far, const std::set<Square>& left = {}) {
    std::string bytes;
    for (int face = 0; face < 6; ++face) {
        for (int u = 0; u < 4; ++u) {
            for (int v = 0; v < 4; ++v) {
                const Square square{face, u, v};
                if (left.count(square) != 0) {
                    continue;
                }
                const unsigned char tag = far.count(square) != 0 ? FarTriangleTag : TriangleTag;
                const std::array<Corner, 4> c = squareCorners(square);
                for (const std::array<int, 3> triangle : {std::array<int, 3>{0, 1, 2}, {0, 2, 3}}) {
                    for (const int k : triangle) {
                        appendVertex(bytes, c[static_cast<size_t>(k)]);
                    }
                    appendTriangle(bytes, tag);
                }
            }
        }
    }
    return bytes;
}

WeldedMesh weld(const std::string& bytes) {
    WeldedMesh mesh;
    std::istringstream in(bytes);
    EXPECT_EQ(weldMeshRecords(in, mesh).end, WeldEnd::EndOfFile);
    return mesh;
}

// The whole top face: 32 of the cube's 192 triangles.
std::set<Square> topFace() {
    std::set<Square> squares;
    for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
            squares.insert({5, u, v});
        }
    }
    return squares;
}

} // namespace

TEST(FarPatches, WeldingNotesTheFarTriangles) {
    const WeldedMesh mesh = weld(cubeRecords({{5, 1, 2}}));
    ASSERT_EQ(mesh.triangles.size(), 192u);
    // Face 5 comes last; its square (1, 2) is the 7th of its 16.
    EXPECT_EQ(mesh.farTriangles, (std::vector<int64_t>{160 + 2 * 6, 160 + 2 * 6 + 1}));
}

TEST(FarPatches, KeepsTheSmallPatchesThatCloseACut) {
    struct Case {
        const char* name;
        std::set<Square> far;
        std::set<Square> left;
        int64_t keptPatches, keptTriangles, droppedPatches, droppedTriangles;
        int64_t boundaryEdges;
    };
    std::set<Square> twoApart = {{5, 0, 0}, {5, 3, 3}};
    std::set<Square> cornerToCorner = {{5, 0, 0}, {5, 1, 1}}; // meet at a vertex only
    std::set<Square> bottomRow = {{4, 0, 0}, {4, 0, 1}};
    const Case cases[] = {
        {"none", {}, {}, 0, 0, 0, 0, 0},
        {"one square closes a cut", {{5, 1, 2}}, {}, 1, 2, 0, 0, 0},
        {"two patches", twoApart, {}, 2, 4, 0, 0, 0},
        {"patches meeting at a vertex stay two", cornerToCorner, {}, 2, 4, 0, 0, 0},
        // 32 > 0.1 * 160: the rest of the cube is not ten times larger.
        {"a patch too large goes", topFace(), {}, 0, 0, 1, 32, 16},
        // Next to a hole, the patch has an edge of its own: it closes nothing.
        {"a patch beside a hole goes", bottomRow, {{4, 1, 0}}, 0, 0, 1, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh = weld(cubeRecords(c.far, c.left));
        const size_t before = mesh.triangles.size();
        const FarPatches result = closeFarPatches(mesh);
        EXPECT_EQ(result.keptPatches, c.keptPatches);
        EXPECT_EQ(result.keptTriangles, c.keptTriangles);
        EXPECT_EQ(result.droppedPatches, c.droppedPatches);
        EXPECT_EQ(result.droppedTriangles, c.droppedTriangles);
        EXPECT_EQ(mesh.triangles.size() + static_cast<size_t>(c.droppedTriangles), before);
        EXPECT_TRUE(mesh.farTriangles.empty());
        const EdgeCounts edges = countEdges(mesh.triangles, mesh.vertices.size());
        EXPECT_EQ(edges.boundaryEdges, c.boundaryEdges);
        EXPECT_EQ(edges.nonManifoldEdges, 0);
    }
}

TEST(FarPatches, AFarPieceOfItsOwnGoesWithItsVertices) {
    // The cube, all far: nothing near to close.
    std::set<Square> all = topFace();
    for (int face = 0; face < 5; ++face) {
        for (int u = 0; u < 4; ++u) {
            for (int v = 0; v < 4; ++v) {
                all.insert({face, u, v});
            }
        }
    }
    WeldedMesh mesh = weld(cubeRecords(all));
    const FarPatches result = closeFarPatches(mesh);
    EXPECT_EQ(result.droppedPatches, 1);
    EXPECT_EQ(result.droppedTriangles, 192);
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.vertices.size(), 0);
}
