/*
 * Feeds short OBJ texts to readObj and checks the points that reach the sink, the counters and the
 * two message streams. The tests go through readText, which gathers all of these in a ReadResult,
 * except the one on overlong lines, which calls readObj itself to set its own options. They share
 * the Corners vertices, so a centroid is enough to tell which face was kept.
 */
#include "meshcloud/obj_reader.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ReadResult {
    CollectingSink sink;
    ObjReadStats stats;
    std::string out;
    std::string err;
};

ReadResult readText(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    std::ostringstream err;
    ReadResult result;
    result.stats = readObj(in, "mesh.obj", result.sink, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::vector<Vec3f> positionsOf(const std::vector<PointRecord>& records) {
    std::vector<Vec3f> positions;
    for (const PointRecord& record : records) {
        positions.push_back(record.position);
    }
    return positions;
}

// Four vertices whose triangles have centroids that name them: face 1 2 3 gives (1, 1, 0),
// 1 2 4 gives (1, 0, 1), 2 3 4 gives (1, 1, 1), 1 3 4 gives (0, 1, 1); all exact in float.
const std::string Corners = "v 0 0 0\nv 3 0 0\nv 0 3 0\nv 0 0 3\n";

} // namespace

TEST(ReadObj, KeepsOneTrianglePerFaceLineByTheLineRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Vec3f> positions;
        int64_t faceLines;
    };
    // Vertices that are not accepted must not take a number: if "v 9 9" counted as vertex 1, "f 1
    // 2 3" would use it and the two corners after it, and the centroid would no longer be (1, 1,
    // 0).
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
        const std::vector<Vec3f> positions = positionsOf(result.sink.records);
        // The sizes must match before the loop indexes both vectors; on a mismatch ASSERT_EQ
        // leaves the test, so the remaining cases don't run.
        ASSERT_EQ(positions.size(), c.positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            EXPECT_EQ(positions[i].x, c.positions[i].x);
            EXPECT_EQ(positions[i].y, c.positions[i].y);
            EXPECT_EQ(positions[i].z, c.positions[i].z);
        }
        EXPECT_EQ(result.stats.faceLines, c.faceLines);
        // Ignored lines and extra numbers pass without a message on either stream.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(ReadObj, NonFiniteNormalIsDroppedWithTheWarning) {
    // 1e39 is infinite as a float; the face counter in the warning includes the dropped face.
    const ReadResult result = readText(Corners + "v 1e39 0 0\nf 1 2 3\nf 1 5 3\nf 2 3 4\n");
    // The warning goes to out, not err, and 2 is the position among the face lines, not the line
    // number in the text.
    EXPECT_EQ(result.out, "WARNING: degenerate triangle triangle for 2\n");
    ASSERT_EQ(result.sink.records.size(), 2u);
    // The second record is the third face, 2 3 4, with centroid (1, 1, 1); z tells it from the
    // first face, whose z is 0.
    EXPECT_EQ(result.sink.records[1].position.z, 1.0f);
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
        // The vertex after the faces would be number 5. "f 1 2 5" is still refused with "4
        // vertices", so a face may refer only to vertices that stand before it.
        const ReadResult result = readText(Corners + c.face + "\nf 2 3 4\nv 1 1 1\n");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.stats.invalidFaces, 1);
        ASSERT_EQ(result.sink.records.size(), 1u); // the following face is still read
        EXPECT_EQ(result.sink.records[0].position.z, 1.0f);
    }
}

TEST(ReadObj, LongLinesDoNotDisturbTheFollowingLines) {
    // Cut into 255-character pieces, each of these lines would leave a vertex or face line
    // behind; read whole, the comment stays a comment and the face keeps its first three numbers.
    const std::string longComment = "#" + std::string(254, 'x') + "v 9 9 9\n";
    // "f 2 3 4" has 7 characters and the blanks add 248, which puts "f 1 1 1" at the start of the
    // second piece.
    const std::string longFace = "f 2 3 4" + std::string(248, ' ') + "f 1 1 1\n";
    const std::string longVertex = "v 0 0 0 " + std::string(500, '7') + "\n";
    const ReadResult result =
        readText(longComment + longVertex + "v 3 0 0\nv 0 3 0\nv 0 0 3\n" + longFace + "f 1 2 3\n");
    EXPECT_EQ(result.err, "");
    // The long vertex line counts once and becomes vertex 1, with its 500-digit fourth value
    // ignored; the three short lines give vertices 2 to 4.
    EXPECT_EQ(result.stats.vertexLines, 4);
    const std::vector<Vec3f> positions = positionsOf(result.sink.records);
    ASSERT_EQ(positions.size(), 2u);
    // z is 1 for face 2 3 4 and 0 for face 1 2 3, so these two checks also fix the order.
    EXPECT_EQ(positions[0].z, 1.0f);
    EXPECT_EQ(positions[1].z, 0.0f);
}

TEST(ReadObj, LineBeyondTheLimitIsSkippedWithAMessage) {
    ObjReadOptions options;
    // The comment line has 1002 characters, well over this limit, while the other lines stay far
    // below it.
    options.maxLineBytes = 300;
    options.blockBytes = 64; // the overlong line spans several blocks
    std::istringstream in(Corners + "# " + std::string(1000, 'y') + "\nf 1 2 3\n");
    std::ostringstream out;
    std::ostringstream err;
    CollectingSink sink;
    const ObjReadStats stats = readObj(in, "mesh.obj", sink, out, err, options);
    EXPECT_NE(err.str().find("mesh.obj:5:"), std::string::npos) << err.str();
    EXPECT_EQ(stats.overlongLines, 1);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].position.x, 1.0f);
}
