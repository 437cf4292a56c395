#include "meshcloud/obj_reader.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ReadResult {
    PointCloud cloud;
    ObjReadStats stats;
    std::string out;
    std::string err;
};

ReadResult readText(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::ostringstream err;
    ReadResult result;
    result.stats = readObj(in, "mesh.obj", result.cloud, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::vector<Vec3f> positionsOf(const PointCloud& cloud) {
    std::vector<Vec3f> positions;
    for (const PointRecord& record : cloud.records) {
        positions.push_back(record.position);
    }
    return positions;
}

// Four vertices whose triangles have centroids that name them: face 1 2 3 gives (1, 1, 0),
// 1 2 4 gives (1, 0, 1), 2 3 4 gives (1, 1, 1), 1 3 4 gives (0, 1, 1); all exact in float.
const std::string Corners = "v 0 0 0\nv 3 0 0\nv 0 3 0\nv 0 0 3\n";

} // namespace

TEST(TrianglePoint, CentroidAndHalfCrossProductInFloatOrder) {
    struct Case {
        const char* name;
        Vec3f a, b, c;
        Vec3f position, normal;
    };
    const Case cases[] = {
        {"unit right triangle",
         {0, 0, 0},
         {1, 0, 0},
         {0, 1, 0},
         {1.0f / 3.0f, 1.0f / 3.0f, 0},
         {0, 0, 0.5f}},
        {"clockwise turns the normal",
         {0, 0, 0},
         {0, 1, 0},
         {1, 0, 0},
         {1.0f / 3.0f, 1.0f / 3.0f, 0},
         {0, 0, -0.5f}},
        {"collinear gives the zero normal", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}},
        // (a + b) + c keeps the 1 that a + (b + c) would lose in single precision.
        {"a and b are added first",
         {1e8f, 0, 0},
         {-1e8f, 0, 0},
         {1, 0, 0},
         {1.0f / 3.0f, 0, 0},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointRecord record = trianglePoint(c.a, c.b, c.c);
        EXPECT_EQ(record.position.x, c.position.x);
        EXPECT_EQ(record.position.y, c.position.y);
        EXPECT_EQ(record.position.z, c.position.z);
        EXPECT_EQ(record.normal.x, c.normal.x);
        EXPECT_EQ(record.normal.y, c.normal.y);
        EXPECT_EQ(record.normal.z, c.normal.z);
    }
}

TEST(ReadObj, KeepsOneTrianglePerFaceLineByTheLineRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Vec3f> positions;
        int64_t faceLines;
    };
    const Case cases[] = {
        {"a fourth vertex is ignored", Corners + "f 1 2 3 4\n", {{1, 1, 0}}, 1},
        {"v/t/n entries use the vertex number", Corners + "f 1/7/2 2//5 4/1\n", {{1, 0, 1}}, 1},
        {"a vertex of two coordinates is no vertex",
         "v 9 9\n" + Corners + "f 1 2 3\n",
         {{1, 1, 0}},
         1},
        {"a fourth coordinate is ignored",
         "v 0 0 0 1\nv 3 0 0 1\nv 0 3 0 1\nf 1 2 3\n",
         {{1, 1, 0}},
         1},
        {"a face of two vertices is no face line", Corners + "f 1 2\nf 2 3 4\n", {{1, 1, 1}}, 1},
        {"other keywords change nothing",
         Corners + "vn 0 0 1 x\nvt 1 2 3 4\no a b c\ns 1 2 3\n# f 1 2 3\ng x y z\nF 1 2 3\n"
                   "f 1 3 4\n",
         {{0, 1, 1}},
         1},
        {"tabs, runs of blanks and carriage returns",
         "v\t0 0  0\r\n\tv 3 0 0 \r\nv 0 3 0\r\n  f  1\t2 3\t\r\n",
         {{1, 1, 0}},
         1},
        {"a last line without line end is read", Corners + "f 2 3 4", {{1, 1, 1}}, 1},
        {"a last line with only a carriage return", Corners + "f 2 3 4\r", {{1, 1, 1}}, 1},
        {"faces keep their file order", Corners + "f 2 3 4\nf 1 2 3\n", {{1, 1, 1}, {1, 1, 0}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult result = readText(c.text);
        const std::vector<Vec3f> positions = positionsOf(result.cloud);
        ASSERT_EQ(positions.size(), c.positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            EXPECT_EQ(positions[i].x, c.positions[i].x);
            EXPECT_EQ(positions[i].y, c.positions[i].y);
            EXPECT_EQ(positions[i].z, c.positions[i].z);
        }
        EXPECT_EQ(result.stats.faceLines, c.faceLines);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(ReadObj, NonFiniteNormalIsDroppedWithTheWarning) {
    // 1e39 is infinite as a float; the face counter in the warning includes the dropped face.
    const ReadResult result = readText(Corners + "v 1e39 0 0\nf 1 2 3\nf 1 5 3\nf 2 3 4\n");
    EXPECT_EQ(result.out, "WARNING: degenerate triangle triangle for 2\n");
    ASSERT_EQ(result.cloud.records.size(), 2u);
    EXPECT_EQ(result.cloud.records[1].position.z, 1.0f);
    EXPECT_EQ(result.stats.degenerateFaces, 1);
}

TEST(ReadObj, FaceNumbersOutsideTheVertexListSkipTheFaceNamingTheLine) {
    struct Case {
        const char* face;
        const char* message;
    };
    // The face stands on line 5; four vertices exist when it is read.
    const Case cases[] = {
        {"f 0 1 2", "mesh.obj:5: face refers to vertex 0"},
        {"f 1 -1 2", "mesh.obj:5: face refers to vertex -1"},
        {"f 1 2 5", "mesh.obj:5: face refers to vertex 5 but 4 vertices"},
        {"f 99999999999999999999 1 2", "mesh.obj:5: face refers to vertex"},
        {"f x 1 2", "mesh.obj:5: face refers to vertex 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        const ReadResult result = readText(Corners + c.face + "\nf 2 3 4\nv 1 1 1\n");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.stats.invalidFaces, 1);
        ASSERT_EQ(result.cloud.records.size(), 1u); // the following face is still read
        EXPECT_EQ(result.cloud.records[0].position.z, 1.0f);
    }
}

TEST(ReadObj, LongLinesDoNotDisturbTheFollowingLines) {
    // Cut into 255-character pieces, each of these lines would leave a vertex or face line
    // behind; read whole, the comment stays a comment and the face keeps its first three numbers.
    const std::string longComment = "#" + std::string(254, 'x') + "v 9 9 9\n";
    const std::string longFace = "f 2 3 4" + std::string(248, ' ') + "f 1 1 1\n";
    const std::string longVertex = "v 0 0 0 " + std::string(500, '7') + "\n";
    const ReadResult result =
        readText(longComment + longVertex + "v 3 0 0\nv 0 3 0\nv 0 0 3\n" + longFace + "f 1 2 3\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.stats.vertexLines, 4);
    const std::vector<Vec3f> positions = positionsOf(result.cloud);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0].z, 1.0f);
    EXPECT_EQ(positions[1].z, 0.0f);
}

TEST(ReadObj, LineBeyondTheLimitIsSkippedWithAMessage) {
    ObjReadOptions options;
    options.maxLineBytes = 300;
    options.blockBytes = 64; // the overlong line spans several blocks
    std::istringstream in(Corners + "# " + std::string(1000, 'y') + "\nf 1 2 3\n");
    std::ostringstream out;
    std::ostringstream err;
    PointCloud cloud;
    const ObjReadStats stats = readObj(in, "mesh.obj", cloud, out, err, options);
    EXPECT_NE(err.str().find("mesh.obj:5:"), std::string::npos) << err.str();
    EXPECT_EQ(stats.overlongLines, 1);
    ASSERT_EQ(cloud.records.size(), 1u);
    EXPECT_EQ(cloud.records[0].position.x, 1.0f);
}

TEST(ReadObj, ConvertsNumbersLikeAtofAndAtoi) {
    const char* floats[] = {"1.5", "-2",  ".5",  "1e3",   "1e",    "+3",       "0x10",   "inf",
                            "-0",  "abc", "12a", "1e-50", "1e400", "4.2e-320", "-.25e+1"};
    for (const char* text : floats) {
        SCOPED_TRACE(text);
        const double expected = std::atof(text);
        EXPECT_EQ(std::signbit(parseAtof(text)), std::signbit(expected));
        EXPECT_EQ(parseAtof(text), expected);
    }
    EXPECT_TRUE(std::isnan(parseAtof("nan")));
    const char* integers[] = {"12/5/9", "-3", "+4", "x", "", "007", "2//1", " 8"};
    for (const char* text : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseAtoi(text), std::atoi(text));
    }
}

TEST(ComputeBounds, BoxIsTheComponentwiseMinimumAndMaximum) {
    PointCloud cloud;
    cloud.boxMin = {7, 7, 7};
    cloud.boxMax = {8, 8, 8};
    computeBounds(cloud);
    EXPECT_EQ(cloud.boxMin.x, 7.0f); // no records: unchanged
    EXPECT_EQ(cloud.boxMax.z, 8.0f);
    for (const Vec3f p : {Vec3f{1, -2, 3}, Vec3f{-1, 5, 3}, Vec3f{0, 0, -4}}) {
        cloud.records.push_back({{0, 0, 0}, p});
    }
    computeBounds(cloud);
    EXPECT_EQ(cloud.boxMin.x, -1.0f);
    EXPECT_EQ(cloud.boxMin.y, -2.0f);
    EXPECT_EQ(cloud.boxMin.z, -4.0f);
    EXPECT_EQ(cloud.boxMax.x, 1.0f);
    EXPECT_EQ(cloud.boxMax.y, 5.0f);
    EXPECT_EQ(cloud.boxMax.z, 3.0f);
}

TEST(PointFileName, DropsThreeCharactersAndAppendsPts) {
    EXPECT_EQ(pointFileNameFor("bunny.obj"), "bunny.pts");
    EXPECT_EQ(pointFileNameFor("dir/x.OBJ"), "dir/x.pts");
    EXPECT_EQ(pointFileNameFor("ab"), "abpts");
    EXPECT_EQ(pointFileNameFor("abc"), "pts");
}
