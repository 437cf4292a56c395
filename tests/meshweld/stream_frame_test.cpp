// Turning welded vertices back from cloudorder's frame: the turn chosen from a point file's
// header, and both writers turning every vertex back.
#include "common/point_file.h"
#include "meshweld/mesh_writer.h"
#include "meshweld/stream_frame.h"
#include "tests/meshweld/mesh_bytes.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// Gives a header with no point records after it, which is enough for readStreamAxis. The check is
// an EXPECT because gtest's ASSERT needs a function that returns void.
std::string headerBytes(Vec3f boxMin, Vec3f boxMax) {
    std::ostringstream out;
    EXPECT_TRUE(writePointHeader(out, {boxMin, boxMax, 0}));
    return out.str();
}

} // namespace

TEST(StreamFrame, AxisComesFromTheHeaderBoxAsCloudorderChoosesIt) {
    struct Case {
        const char* name;
        Vec3f boxMin;
        Vec3f boxMax;
        int expected;
    };
    // Side lengths decide, not coordinates: in the z case the box ends at z = 0, below the 1 of x
    // and y, yet its side of 3 is the longest. When x and y tie, x is taken.
    const Case cases[] = {
        {"x longest", {2, -1, 1}, {5, -0.5f, 2}, StreamAxisX},
        {"y longest", {0, 0, 0}, {1, 5, 2}, StreamAxisY},
        {"z longest", {0, 0, -3}, {1, 1, 0}, StreamAxisZ},
        {"x and y tie", {0, 0, 0}, {2, 2, 1}, StreamAxisX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(headerBytes(c.boxMin, c.boxMax));
        int streamAxis = -1;
        ASSERT_TRUE(readStreamAxis(in, streamAxis));
        EXPECT_EQ(streamAxis, c.expected);
    }
    // One byte short of the 28-byte header: the read must fail and leave streamAxis at its
    // starting -1.
    std::istringstream cut(headerBytes({0, 0, 0}, {1, 5, 2}).substr(0, 27));
    int streamAxis = -1;
    EXPECT_FALSE(readStreamAxis(cut, streamAxis));
    EXPECT_EQ(streamAxis, -1);
}

TEST(StreamFrame, WritersTurnEveryVertexBackAndKeepTheTriangles) {
    struct Case {
        int streamAxis;
        const char* obj;
    };
    // Taking the Z row's (x, y, z) as the base, the X row is (z, y, -x) and the Y row is (x, z,
    // -y): (0.5, 2, -1) becomes (-1, 2, -0.5) and (0.5, -1, -2). A negated zero is printed as -0.
    // Both turns are rotations, so the face keeps its corner order.
    const Case cases[] = {
        {StreamAxisX, "v -1 2 -0.5\nv 0 0 -1\nv 0 0.1 -0\nf 1 2 3\n"},
        {StreamAxisY, "v 0.5 -1 -2\nv 1 0 -0\nv 0 0 -0.1\nf 1 2 3\n"},
        {StreamAxisZ, "v 0.5 2 -1\nv 1 0 0\nv 0 0.1 0\nf 1 2 3\n"},
    };
    const WeldedMesh mesh = oneTriangle(); // as slabwave would have written it turned
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamAxis);
        std::ostringstream obj;
        EXPECT_TRUE(writeObj(obj, mesh, c.streamAxis));
        EXPECT_EQ(obj.str(), c.obj);

        // The PLY vertices are the same turned-back bits.
        std::ostringstream ply;
        EXPECT_TRUE(writePly(ply, mesh, c.streamAxis));
        const std::string bytes = ply.str();
        // The body begins right after the header's last line, which is 11 characters with its
        // newline.
        const size_t body = bytes.find("end_header\n") + 11;
        for (int i = 0; i < 3; ++i) {
            // The expected bits come from turnBackFromStreamAxis itself, so this checks agreement;
            // the OBJ text above pins the actual numbers.
            const VertexBits expected = turnBackFromStreamAxis(
                mesh.vertices.vertices()[static_cast<size_t>(i)], c.streamAxis);
            VertexBits written;
            bytes.copy(reinterpret_cast<char*>(written.data()), 12,
                       body + 12 * static_cast<size_t>(i));
            EXPECT_EQ(written, expected) << "vertex " << i;
        }
        // Three vertices of 12 bytes, then 13 bytes for the one triangle, and nothing after them.
        EXPECT_EQ(bytes.size(), body + 3 * 12 + 13);
    }
}
