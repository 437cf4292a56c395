/*
 * Checks the bytes and text that the mesh writers produce for PLY, OBJ, STL and OFF. Small meshes
 * are welded from hand-built records, written to a string stream and compared with expected
 * output, either whole or at computed offsets. The same path is repeated with the options that
 * alter the output: text or binary, vertex normals, a turned frame and a coordinate shift. The
 * normals are also checked directly, before they are looked for in the files.
 */
#include "meshweld/mesh_writer.h"
#include "meshweld/vertex_normals.h"
#include "tests/meshweld/mesh_bytes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

// Builds the bytes by shifting, lowest first, so the expected data does not depend on the byte
// order of the host: 0x3f000000 gives 00 00 00 3f.
std::string littleEndian(uint32_t word) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((word >> shift) & 0xffu);
    }
    return bytes;
}

} // namespace

TEST(MeshWriter, PlyIsTheHeaderThenRawVerticesThenCountedFaces) {
    std::ostringstream out;
    EXPECT_TRUE(writePly(out, oneTriangle()));
    // binary32 bit patterns: 0.5 = 3f000000, 2 = 40000000, -1 = bf800000, 1 = 3f800000,
    // 0.1 = 3dcccccd.
    const std::string expected = std::string("ply\n"
                                             "format binary_little_endian 1.0\n"
                                             "element vertex 3\n"
                                             "property float x\n"
                                             "property float y\n"
                                             "property float z\n"
                                             "element face 1\n"
                                             "property list uchar int vertex_indices\n"
                                             "end_header\n") +
                                 littleEndian(0x3f000000) + littleEndian(0x40000000) +
                                 littleEndian(0xbf800000) + littleEndian(0x3f800000) +
                                 littleEndian(0) + littleEndian(0) + littleEndian(0) +
                                 littleEndian(0x3dcccccd) + littleEndian(0) + '\x03' +
                                 littleEndian(0) + littleEndian(1) + littleEndian(2);
    EXPECT_EQ(out.str(), expected);
}

TEST(MeshWriter, ObjHasOneBasedFacesAndCoordinatesThatReadBackExactly) {
    std::ostringstream out;
    EXPECT_TRUE(writeObj(out, oneTriangle()));
    EXPECT_EQ(out.str(), "v 0.5 2 -1\nv 1 0 0\nv 0 0.1 0\nf 1 2 3\n");

    // Coordinates that six significant digits would merge stay apart in the text.
    WeldedMesh close;
    // 1.0000001f is the next float above 1, and six digits would print both as 1. The third vertex
    // checks that the sign of a zero survives and that very small and very large values take
    // exponent form.
    std::istringstream in(vertexRecord(1.0000001f, 0, 0) + vertexRecord(1, 0, 0) +
                          vertexRecord(1e-7f, -0.0f, 3e38f) + triangleRecord(-3, -2, -1));
    EXPECT_EQ(weldMeshRecords(in, close).end, WeldEnd::EndOfFile);
    std::ostringstream closeOut;
    EXPECT_TRUE(writeObj(closeOut, close));
    EXPECT_EQ(closeOut.str(), "v 1.0000001 0 0\nv 1 0 0\nv 1e-07 -0 3e+38\nf 1 2 3\n");
}

TEST(MeshWriter, EmptyMeshGivesHeaderOnlyOrNothing) {
    std::ostringstream ply;
    // A mesh without vertices or triangles is written successfully, not refused. PLY still needs
    // its complete header with zero counts, while OBJ has no header and so comes out empty.
    EXPECT_TRUE(writePly(ply, WeldedMesh{}));
    EXPECT_NE(ply.str().find("element vertex 0\n"), std::string::npos);
    EXPECT_NE(ply.str().find("element face 0\n"), std::string::npos);
    // 11 is the length of "end_header\n", so this checks that no body follows the header.
    EXPECT_EQ(ply.str().substr(ply.str().size() - 11), "end_header\n");
    std::ostringstream obj;
    EXPECT_TRUE(writeObj(obj, WeldedMesh{}));
    EXPECT_EQ(obj.str(), "");
}

TEST(MeshWriter, TheExtensionNamesTheFormat) {
    struct Case {
        const char* name;
        bool isKnown;
        MeshFormat format;
    };
    // Letter case is ignored and the last extension decides, so mesh.ply.bak is unknown. A bare
    // "stl" has no dot and is a name, not an extension.
    const Case cases[] = {
        {"mesh.ply", true, MeshFormat::Ply},      {"a/b.OBJ", true, MeshFormat::Obj},
        {"part.Stl", true, MeshFormat::Stl},      {"x.off", true, MeshFormat::Off},
        {"mesh.ply.bak", false, MeshFormat::Ply}, {"stl", false, MeshFormat::Ply},
        {"mesh", false, MeshFormat::Ply},
    };
    for (const Case& c : cases) {
        // Starts as Ply because the rows with unknown names expect to find Ply here after the
        // failed call.
        MeshFormat format = MeshFormat::Ply;
        EXPECT_EQ(meshFormatOfName(c.name, format), c.isKnown) << c.name;
        EXPECT_EQ(format, c.format) << c.name;
    }
}

TEST(MeshWriter, TextFormatsHoldTheSameVerticesAndFaces) {
    struct Case {
        const char* name;
        MeshFormat format;
        MeshWriteOptions options;
        std::string expected;
    };
    const std::string header = "element vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n"
                              "end_header\n";
    // oneTriangle's corners (0.5 2 -1), (1 0 0), (0 0.1 0); its normal is the unit vector of
    // (b - a) x (c - a) = (0.5 -2 1) x (-0.5 -1.9 1) = (-0.1 -1 -1.95).
    const Case cases[] = {
        {"ascii ply",
         MeshFormat::Ply,
         {StreamAxisZ, true, false, {}},
         "ply\nformat ascii 1.0\n" + header + faces + "0.5 2 -1\n1 0 0\n0 0.1 0\n3 0 1 2\n"},
        {"off", MeshFormat::Off, {}, "OFF\n3 1 0\n0.5 2 -1\n1 0 0\n0 0.1 0\n3 0 1 2\n"},
        {"obj as before", MeshFormat::Obj, {}, "v 0.5 2 -1\nv 1 0 0\nv 0 0.1 0\nf 1 2 3\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(writeMesh(out, oneTriangle(), c.format, c.options)) << c.name;
        EXPECT_EQ(out.str(), c.expected) << c.name;
        EXPECT_TRUE(isTextFormat(c.format, c.options)) << c.name;
    }
    // A turned frame turns every format's vertices alike: x longest gives (z, y, -x).
    std::ostringstream turned;
    // The corner (0.5, 2, -1) becomes (-1, 2, -0.5). Negating a zero x gives -0, which the text
    // keeps, as in the last vertex.
    EXPECT_TRUE(writeMesh(turned, oneTriangle(), MeshFormat::Off, {StreamAxisX, false, false, {}}));
    EXPECT_EQ(turned.str(), "OFF\n3 1 0\n-1 2 -0.5\n0 0 -1\n0 0.1 -0\n3 0 1 2\n");
}

TEST(MeshWriter, StlHasOneFacetPerTriangleWithItsUnitNormal) {
    std::ostringstream binary;
    EXPECT_TRUE(writeMesh(binary, oneTriangle(), MeshFormat::Stl, {}));
    const std::string bytes = binary.str();
    // A binary STL is an 80-byte header, a 4-byte facet count and 50 bytes per facet. This is an
    // ASSERT because the fixed offsets below would read past the end of a shorter string.
    ASSERT_EQ(bytes.size(), 80u + 4u + 50u);
    // Text STL starts with the word "solid", so a binary header that began the same way could be
    // mistaken for text by a reader.
    EXPECT_NE(bytes.substr(0, 5), "solid");
    EXPECT_EQ(bytes.substr(80, 4), littleEndian(1));
    float facet[12];
    // The facet starts at 84 with twelve floats: the normal, then the three corners. Copying
    // avoids an unaligned read, but the comparison expects a little-endian host.
    std::memcpy(facet, bytes.data() + 84, sizeof facet);
    // The squares add up to 0.01 + 1 + 3.8025 = 4.8125, so the length is about 2.194 and the unit
    // normal about (-0.046, -0.456, -0.889). The normal is computed, so it is compared with a
    // tolerance of a few units in the last place; the corners are copied and must match exactly.
    const double length = std::sqrt(0.1 * 0.1 + 1 + 1.95 * 1.95);
    EXPECT_FLOAT_EQ(facet[0], static_cast<float>(-0.1 / length));
    EXPECT_FLOAT_EQ(facet[1], static_cast<float>(-1 / length));
    EXPECT_FLOAT_EQ(facet[2], static_cast<float>(-1.95 / length));
    const float corners[9] = {0.5f, 2, -1, 1, 0, 0, 0, 0.1f, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(facet[3 + i], corners[i]) << i;
    }
    // 84 + 48 = 132 is where the floats end; the two bytes left are the facet's attribute count,
    // which stays zero.
    EXPECT_EQ(bytes.substr(132), std::string(2, '\0'));

    std::ostringstream text;
    EXPECT_TRUE(writeMesh(text, oneTriangle(), MeshFormat::Stl, {StreamAxisZ, true, false, {}}));
    // The comparison stops just before the digits of the normal, and the search below resumes
    // after them, so their exact text is not fixed by this test.
    EXPECT_EQ(text.str().substr(0, 24), "solid mesh\nfacet normal ");
    EXPECT_NE(text.str().find("\n outer loop\n  vertex 0.5 2 -1\n  vertex 1 0 0\n"
                              "  vertex 0 0.1 0\n endloop\nendfacet\nendsolid mesh\n"),
              std::string::npos)
        << text.str();
}

TEST(MeshWriter, VertexNormalsComeFromTheFacesAroundEachVertex) {
    // The two squares, counter-clockwise seen from +z, and a triangle standing on edge E F
    // (vertices 4, 5) that tilts their normals towards -x; vertex 6 has only that triangle.
    WeldedMesh mesh;
    // Eleven vertex records weld to seven vertices. The second square repeats B and C, and the
    // last group repeats E and F, so its triangle becomes (4 5 6) and shares those two corners
    // with the square.
    std::istringstream in(firstSquareGroup() + secondSquareGroup() + vertexRecord(2, 0, 0) +
                          vertexRecord(2, 1, 0) + vertexRecord(2, 0.5f, 1) +
                          triangleRecord(-3, -2, -1));
    ASSERT_EQ(weldMeshRecords(in, mesh).end, WeldEnd::EndOfFile);
    ASSERT_EQ(mesh.vertices.size(), 7);
    std::vector<std::array<float, 3>> positions;
    for (const VertexBits& bits : mesh.vertices.vertices()) {
        positions.push_back(vertexPosition(bits));
    }
    const std::vector<Normal> normals = vertexNormals(positions, mesh.triangles);
    ASSERT_EQ(normals.size(), 7u);
    // Vertices 1 and 2 touch both squares but not the standing triangle, so their normals stay
    // exactly vertical along with those of 0 and 3.
    for (int i : {0, 1, 2, 3}) {
        EXPECT_EQ(normals[i], (Normal{0, 0, 1})) << i;
    }
    // (E F G): (0 1 0) x (0 0.5 1) = (1 0 0); E also has both triangles of the second square,
    // (0 0 1) each (twice their area of 1/2): (1 0 2) / sqrt(5).
    EXPECT_EQ(normals[6], (Normal{1, 0, 0}));
    EXPECT_FLOAT_EQ(normals[4][0], static_cast<float>(1 / std::sqrt(5.0)));
    EXPECT_FLOAT_EQ(normals[4][1], 0.0f);
    EXPECT_FLOAT_EQ(normals[4][2], static_cast<float>(2 / std::sqrt(5.0)));

    // The PLY and OBJ forms carry them after the positions.
    std::ostringstream ply;
    EXPECT_TRUE(writeMesh(ply, mesh, MeshFormat::Ply, {StreamAxisZ, true, true, {}}));
    EXPECT_NE(ply.str().find("property float z\nproperty float nx\nproperty float ny\n"
                             "property float nz\nelement face 5\n"),
              std::string::npos);
    // The first vertex line holds position and normal together: 0 0 0, then 0 0 1.
    EXPECT_NE(ply.str().find("end_header\n0 0 0 0 0 1\n"), std::string::npos) << ply.str();
    std::ostringstream binaryPly;
    EXPECT_TRUE(writeMesh(binaryPly, mesh, MeshFormat::Ply, {StreamAxisZ, false, true, {}}));
    // Skips the 11 characters of "end_header\n". The body is then seven vertices of six floats, 24
    // bytes each, and five faces of 13 bytes.
    const std::string body = binaryPly.str().substr(binaryPly.str().find("end_header\n") + 11);
    EXPECT_EQ(body.size(), 7u * 24u + 5u * 13u);
    std::ostringstream obj;
    EXPECT_TRUE(writeMesh(obj, mesh, MeshFormat::Obj, {StreamAxisZ, false, true, {}}));
    EXPECT_NE(obj.str().find("\nvn 0 0 1\n"), std::string::npos);
    // In f 1//1 the number after the slashes selects the normal. Vertices and normals share one
    // numbering, so the two numbers agree. The normal of the last vertex is directly followed by
    // the first face, which shows that all normals come before the faces.
    EXPECT_NE(obj.str().find("\nvn 1 0 0\nf 1//1 2//2 3//3\n"), std::string::npos) << obj.str();
}

// With a shift, every coordinate is the float plus the shift in double precision: PLY doubles
// and OBJ text that read back as those doubles, after the turn back.
TEST(MeshWriter, ShiftedVerticesAreWrittenInDoublePrecision) {
    const CoordinateShift shift{500000.0, 5000000.0, -0.25};
    std::ostringstream ply;
    EXPECT_TRUE(writePly(ply, oneTriangle(), StreamAxisZ, shift));
    const std::string text = ply.str();
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 3\n"
                               "property double x\nproperty double y\nproperty double z\n"
                               "element face 1\nproperty list uchar int vertex_indices\n"
                               "end_header\n";
    ASSERT_EQ(text.substr(0, header.size()), header);
    // Each vertex now takes three doubles, 24 bytes, while the single face keeps its 13. The size
    // must hold before the third vertex is copied from its offset.
    ASSERT_EQ(text.size(), header.size() + 3 * 24 + 13);
    double third[3];
    std::memcpy(third, text.data() + header.size() + 2 * 24, sizeof third);
    EXPECT_EQ(third[0], 500000.0);
    // The float is widened before the addition. Near 5000000 neighbouring floats are 0.5 apart, so
    // a sum in single precision would lose the 0.1 altogether.
    EXPECT_EQ(third[1], 5000000.0 + static_cast<double>(0.1f));
    EXPECT_EQ(third[2], -0.25);

    std::ostringstream obj;
    EXPECT_TRUE(writeObj(obj, oneTriangle(), StreamAxisZ, shift));
    // The long 5000000.1000000015 is correct: 0.1f is slightly more than 0.1, and the text needs
    // these digits to read back as the same double.
    EXPECT_EQ(obj.str(), "v 500000.5 5000002 -1.25\nv 500001 5000000 -0.25\n"
                         "v 500000 5000000.1000000015 -0.25\nf 1 2 3\n");
    // Turned back first ((x', y', z') becomes (x', z', -y') for axis y), then shifted.
    std::ostringstream turned;
    EXPECT_TRUE(writeObj(turned, oneTriangle(), StreamAxisY, shift));
    // The first corner (0.5, 2, -1) turns into (0.5, -1, -2), and the shift makes it (500000.5,
    // 4999999, -2.25). Adding the shift before the turn would move its parts to the wrong axes.
    EXPECT_EQ(linesOf(turned.str())[0], "v 500000.5 4999999 -2.25");
}

// Every other form writes the same doubles: ASCII PLY and OFF as text, PLY with normals with
// double positions and float normals; binary STL can only round them to floats.
TEST(MeshWriter, EveryFormWritesShiftedCoordinates) {
    MeshWriteOptions options;
    options.shift = {500000.0, 5000000.0, 0.0};
    // Works on a copy of the options, so the flags of one call do not carry over into the next
    // while the shift stays the same.
    const auto written = [&](MeshFormat format, bool isAscii, bool hasNormals) {
        MeshWriteOptions chosen = options;
        chosen.isAscii = isAscii;
        chosen.hasNormals = hasNormals;
        std::ostringstream out;
        EXPECT_TRUE(writeMesh(out, oneTriangle(), format, chosen));
        return out.str();
    };
    const std::string ascii = written(MeshFormat::Ply, true, false);
    EXPECT_NE(ascii.find("property double x\n"), std::string::npos);
    EXPECT_NE(ascii.find("end_header\n500000.5 5000002 -1\n"), std::string::npos) << ascii;
    EXPECT_NE(written(MeshFormat::Off, false, false).find("\n500000 5000000.1000000015 0\n"),
              std::string::npos);
    EXPECT_NE(written(MeshFormat::Stl, true, false).find("vertex 500001 5000000 0\n"),
              std::string::npos);
    const std::string normals = written(MeshFormat::Ply, false, true);
    EXPECT_NE(normals.find("property double z\nproperty float nx\n"), std::string::npos);
    const std::string body = normals.substr(normals.find("end_header\n") + 11);
    // A vertex is three double coordinates and three float normal components, 24 + 12 bytes.
    // Normals are directions, so the shift neither changes them nor calls for more precision.
    EXPECT_EQ(body.size(), 3u * (24u + 12u) + 13u);
    double first[3];
    std::memcpy(first, body.data(), sizeof first);
    EXPECT_EQ(first[0], 500000.5);
    EXPECT_EQ(first[1], 5000002.0);
    const std::string objNormals = written(MeshFormat::Obj, false, true);
    // rfind from position 0 can match only at the very start, so this tests that the text begins
    // with the shifted first vertex.
    EXPECT_EQ(objNormals.rfind("v 500000.5 5000002 -1\n", 0), 0u) << objNormals;
    const std::string stl = written(MeshFormat::Stl, false, false);
    float corner[3];
    // 84 skips the header and facet count, 12 more the normal. Both values checked are exact in a
    // float, so rounding does not blur the comparison.
    std::memcpy(corner, stl.data() + 84 + 12, sizeof corner);
    EXPECT_EQ(corner[0], 500000.5f);
    EXPECT_EQ(corner[1], 5000002.0f);
}
