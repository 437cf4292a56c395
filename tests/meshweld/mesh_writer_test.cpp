#include "meshweld/mesh_writer.h"
#include "tests/meshweld/mesh_bytes.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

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
    std::istringstream in(vertexRecord(1.0000001f, 0, 0) + vertexRecord(1, 0, 0) +
                          vertexRecord(1e-7f, -0.0f, 3e38f) + triangleRecord(-3, -2, -1));
    EXPECT_EQ(weldMeshRecords(in, close).end, WeldEnd::EndOfFile);
    std::ostringstream closeOut;
    EXPECT_TRUE(writeObj(closeOut, close));
    EXPECT_EQ(closeOut.str(), "v 1.0000001 0 0\nv 1 0 0\nv 1e-07 -0 3e+38\nf 1 2 3\n");
}

TEST(MeshWriter, EmptyMeshGivesHeaderOnlyOrNothing) {
    std::ostringstream ply;
    EXPECT_TRUE(writePly(ply, WeldedMesh{}));
    EXPECT_NE(ply.str().find("element vertex 0\n"), std::string::npos);
    EXPECT_NE(ply.str().find("element face 0\n"), std::string::npos);
    EXPECT_EQ(ply.str().substr(ply.str().size() - 11), "end_header\n");
    std::ostringstream obj;
    EXPECT_TRUE(writeObj(obj, WeldedMesh{}));
    EXPECT_EQ(obj.str(), "");
}
