// meshcloud run as a program: messages, exit status and the bytes of the files it writes.
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string Meshcloud = programPath("meshcloud");

} // namespace

TEST(MeshcloudProgram, NoArgumentAsksForAFile) {
    const std::string dir = freshDirectory("no_argument");
    const ProgramResult result = runProgram(Meshcloud, {}, dir);
    // Running without arguments counts as a request for help, not as a failure: the message goes
    // to standard output and the status is 0.
    EXPECT_EQ(result.standardOutput, "Please specify an OBJ file.\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(directoryListing(dir), "");
}

TEST(MeshcloudProgram, WritesHeaderAndRecordsByteForByte) {
    const std::string dir = freshDirectory("byte_exact");
    // Two triangles: the unit right triangle, and one in the plane x = 2 facing -x.
    writeFileBytes(dir + "/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nv 2 0 3\nv 2 3 0\n"
                                     "f 1 2 3\nf 4 5 6\n");
    const ProgramResult result = runProgram(Meshcloud, {"tri.obj"}, dir);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);

    std::string expected;
    // The box encloses the stored points, which are triangle centroids, not the mesh vertices: its
    // minimum x is 1/3 although a vertex lies at 0. Box and count take 24 + 4 = 28 bytes, and each
    // record adds 24, the sizes the later tests rely on.
    appendFloats(expected, 1.0f / 3.0f, 1.0f / 3.0f, 0); // boxMin
    appendFloats(expected, 2, 1, 1);                     // boxMax
    appendInt32(expected, 2);
    // The normal is half the cross product of two edges, so its length is the triangle's area (0.5
    // here) and it must not be normalised.
    appendFloats(expected, 0, 0, 0.5f); // normal, then position
    appendFloats(expected, 1.0f / 3.0f, 1.0f / 3.0f, 0);
    appendFloats(expected, -4.5f, 0, 0); // (0,0,3) x (0,3,0) / 2
    appendFloats(expected, 2, 1, 1);
    EXPECT_EQ(readFileBytes(dir + "/tri.pts"), expected);
    EXPECT_EQ(directoryListing(dir), "tri.obj tri.pts");
}

TEST(MeshcloudProgram, EachArgumentIsConvertedOnItsOwn) {
    const std::string dir = freshDirectory("two_arguments");
    writeFileBytes(dir + "/a.obj", "v 0 0 0\nv 3 0 0\nv 0 3 0\nf 1 2 3\n");
    writeFileBytes(dir + "/b.obj", "v 6 6 6\nv 9 6 6\nv 6 9 6\nf 1 2 3\n");
    const ProgramResult result = runProgram(Meshcloud, {"a.obj", "b.obj"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    const std::string b = readFileBytes(dir + "/b.pts");
    // Stops the test on a short file, because the memcpy below reads the first 12 bytes unchecked.
    ASSERT_EQ(b.size(), 28u + 24u);
    float boxMin[3];
    std::memcpy(boxMin, b.data(), sizeof boxMin);
    // Had a.obj's vertices been kept, b's face 1 2 3 would have picked them and given the centroid
    // (1, 1, 0).
    EXPECT_EQ(boxMin[0], 7.0f); // only b's triangle: centroid (7, 7, 6)
    EXPECT_EQ(boxMin[2], 6.0f);
    EXPECT_EQ(readFileBytes(dir + "/a.pts").size(), 28u + 24u);
}

TEST(MeshcloudProgram, UnreadableInputWritesNothingAndFails) {
    const std::string dir = freshDirectory("missing_input");
    // An output left by an earlier run must survive when its input cannot be opened, so the input
    // has to be opened before the output is touched.
    writeFileBytes(dir + "/missing.pts", "old");
    writeFileBytes(dir + "/good.obj", "v 0 0 0\nv 3 0 0\nv 0 3 0\nf 1 2 3\n");
    const ProgramResult result = runProgram(Meshcloud, {"missing.obj", "good.obj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("missing.obj"), std::string::npos);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFileBytes(dir + "/missing.pts"), "old");
    EXPECT_EQ(readFileBytes(dir + "/good.pts").size(), 28u + 24u); // the next argument goes on
    EXPECT_EQ(directoryListing(dir), "good.obj good.pts missing.pts");
}

TEST(MeshcloudProgram, BadFaceIsLeftOutAndTheRunFails) {
    const std::string dir = freshDirectory("bad_face");
    writeFileBytes(dir + "/m.obj", "v 0 0 0\nv 3 0 0\nv 0 3 0\nf 1 2 4\nf 1 2 3\n");
    const ProgramResult result = runProgram(Meshcloud, {"m.obj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("m.obj:4:"), std::string::npos) << result.standardError;
    EXPECT_EQ(readFileBytes(dir + "/m.pts").size(), 28u + 24u);
}

TEST(MeshcloudProgram, ReportsEveryTenThousandthVertexAndTriangle) {
    const std::string dir = freshDirectory("progress");
    std::string text;
    // One vertex past 20000 shows that reports come at multiples of 10000 and not at the end of
    // the list.
    for (int i = 0; i < 20001; ++i) {
        text += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " 1\n";
    }
    // The faces reach vertex 10002 at most, so all indices are defined. Some triangles are flat,
    // such as (0, 0, 1), (1, 1, 1), (2, 2, 1), yet the size expected below counts a record for
    // each face and the output holds no warning.
    for (int i = 1; i <= 10000; ++i) {
        text += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                std::to_string(i + 2) + "\n";
    }
    writeFileBytes(dir + "/big.obj", text);
    const ProgramResult result = runProgram(Meshcloud, {"big.obj"}, dir);
    EXPECT_EQ(result.standardOutput, "read vertex 10000\nread vertex 20000\nread triangle 10000\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/big.pts").size(), 28u + 24u * 10000u);
}

TEST(MeshcloudProgram, OutputNameEqualToTheInputIsRefused) {
    const std::string dir = freshDirectory("own_name");
    // The output name is the input name with its extension replaced by .pts, so for x.pts both are
    // the same file, and opening it for writing would destroy the input. The last check makes sure
    // that the bytes are still there.
    writeFileBytes(dir + "/x.pts", "v 0 0 0\n");
    const ProgramResult result = runProgram(Meshcloud, {"x.pts"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("x.pts"), std::string::npos);
    EXPECT_EQ(readFileBytes(dir + "/x.pts"), "v 0 0 0\n");
}
