/*
 * Checks the mesh builder, the point sampler and the binary mesh writer by measuring what they
 * produce. The mesh test works on the triangles in memory, adding up edges and a signed volume,
 * while the two file tests write into a directory of their own, read the bytes back and decode
 * them at fixed offsets. Those offsets, 28 and 24 for points and 13 and 52 for mesh records, are
 * written out here, so a layout change has to be made here too.
 */
#include "common/point_file.h"
#include "tests/programs/program_runner.h"
#include "tools/meshgen/shapes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <sstream>
#include <utility>

namespace {

// Widening one factor makes each product a double, so float rounding does not use up the tight
// tolerances applied to the result.
double length(Vec3f v) {
    return std::sqrt(double{v.x} * v.x + double{v.y} * v.y + double{v.z} * v.z);
}

} // namespace

TEST(MakeMesh, ShapesAreClosedOutwardAndAsLargeAsAsked) {
    struct Case {
        Shape shape;
        int64_t triangles;
        double volume; // of the ideal solid
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {{Shape::Sphere, 2000, 4.0 / 3.0 * pi},
                          {Shape::Torus, 2000, 2.0 * pi * pi * 1.0 * 0.4 * 0.4},
                          {Shape::Box2, 500, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        const TriangleMesh mesh = makeMesh(c.shape, c.triangles);
        // A lower bound, because counts round up to what the grid allows: the sphere and torus hit
        // 2000 exactly, but 500 for the boxes becomes 24 * 5 * 5 = 600.
        EXPECT_GE(static_cast<int64_t>(mesh.triangles.size()), c.triangles);
        // Closed and consistently turned: each directed edge once, and its reverse once.
        std::map<std::pair<int32_t, int32_t>, int> edges;
        double volume = 0.0;
        for (const auto& t : mesh.triangles) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(t[k], 0);
                ASSERT_LT(static_cast<size_t>(t[k]), mesh.vertices.size());
                ++edges[{t[k], t[(k + 1) % 3]}];
            }
            const Vec3f a = mesh.vertices[static_cast<size_t>(t[0])];
            const Vec3f b = mesh.vertices[static_cast<size_t>(t[1])];
            const Vec3f d = mesh.vertices[static_cast<size_t>(t[2])];
            // Signed volume of the tetrahedron from the origin to the triangle, a . (b x d) / 6.
            // Over a closed surface the parts outside the solid cancel, so the sum is the enclosed
            // volume, negative if the triangles face inward.
            volume += (double{a.x} * (double{b.y} * d.z - double{b.z} * d.y) -
                       double{a.y} * (double{b.x} * d.z - double{b.z} * d.x) +
                       double{a.z} * (double{b.x} * d.y - double{b.y} * d.x)) /
                      6.0;
        }
        for (const auto& [edge, count] : edges) {
            ASSERT_EQ(count, 1);
            ASSERT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
        // Positive: outward. The inscribed triangulation loses a little volume; 2% covers it at
        // this size.
        EXPECT_NEAR(volume, c.volume, 0.02 * c.volume);
    }
}

TEST(SampledPointFile, HeaderBoundsTheSamplesOnTheSurface) {
    const std::string dir = freshDirectory("sampled");
    const std::string name = dir + "/s.pts";
    std::ostringstream err;
    ASSERT_TRUE(writeSampledPointFile(name, Shape::Sphere, 1000, err));
    const std::string bytes = readFileBytes(name);
    ASSERT_EQ(bytes.size(), 28u + 24u * 1000u);
    const PointFileHeader header =
        decodePointHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(header.numPoints, 1000);
    // Starts far outside the unit sphere, so the first sample replaces both bounds.
    Vec3f low{1e9f, 1e9f, 1e9f};
    Vec3f high{-1e9f, -1e9f, -1e9f};
    for (int i = 0; i < 1000; ++i) {
        PointRecord record;
        std::memcpy(&record, bytes.data() + 28 + 24 * i, 24);
        EXPECT_NEAR(length(record.position), 1.0, 1e-6);
        // Each normal carries an equal share of the area 4 pi, about 0.01257 for 1000 points.
        EXPECT_NEAR(length(record.normal), 4.0 * std::numbers::pi / 1000.0, 1e-8);
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], record.position[axis]);
            high[axis] = std::max(high[axis], record.position[axis]);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        // Exact equality holds because the box is taken from the same rounded floats that the
        // records store.
        EXPECT_EQ(header.boxMin[axis], low[axis]);
        EXPECT_EQ(header.boxMax[axis], high[axis]);
    }
}

TEST(BinaryMeshFile, EachTriangleIsThreeVerticesAndOneRelativeFace) {
    const std::string dir = freshDirectory("binary_mesh");
    const TriangleMesh mesh = makeMesh(Shape::Box2, 24);
    std::ostringstream err;
    ASSERT_TRUE(writeBinaryMeshFile(dir + "/m.bobj", mesh, err));
    const std::string bytes = readFileBytes(dir + "/m.bobj");
    // Four 13-byte records per triangle, each a tag byte and 12 bytes of payload.
    ASSERT_EQ(bytes.size(), 52u * mesh.triangles.size());
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const char* group = bytes.data() + 52 * t;
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(group[13 * k], 0);
            float xyz[3];
            // The payload starts at an odd distance from its tag, hence a copy instead of a cast
            // to float pointer.
            std::memcpy(xyz, group + 13 * k + 1, 12);
            const Vec3f& v = mesh.vertices[static_cast<size_t>(mesh.triangles[t][k])];
            EXPECT_EQ(xyz[0], v.x);
            EXPECT_EQ(xyz[1], v.y);
            EXPECT_EQ(xyz[2], v.z);
        }
        ASSERT_EQ(group[39], 1);
        int32_t references[3];
        std::memcpy(references, group + 40, 12);
        EXPECT_EQ(references[0], -3);
        EXPECT_EQ(references[1], -2);
        EXPECT_EQ(references[2], -1);
    }
}
