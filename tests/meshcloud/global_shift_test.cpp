// The global shift through meshcloud: the same cloud far from the origin is stored as it would be
// at the origin, and the side file gives every coordinate back to its last bit.
#include "common/coordinate_shift.h"
#include "common/point_file.h"
#include "tests/programs/program_runner.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string Meshcloud = programPath("meshcloud");

// Positions whose distance from (500000, 5000000, 0) fits in a float's 24 bits.
const double Positions[][3] = {{0.125, 0.5, 0.0},
                               {-49.99609375, 12.0000019073486328125, -3.5},
                               {31.4159259796142578125, -0.000000059604644775390625, 0x1p-10}};

std::string decimal(double value) {
    char text[40];
    return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// The text cloud of Positions moved by offset (in double, printed exactly), normals (0, 0, 1).
std::string textCloud(double offsetX, double offsetY) {
    std::string text;
    for (const auto& p : Positions) {
        text += decimal(p[0] + offsetX) + ' ' + decimal(p[1] + offsetY) + ' ' + decimal(p[2]) +
                " 0 0 1\n";
    }
    return text;
}

std::vector<PointRecord> recordsOf(const std::string& bytes, PointFileHeader& header) {
    std::istringstream in(bytes);
    EXPECT_TRUE(readPointHeader(in, header));
    std::vector<PointRecord> records(static_cast<size_t>(header.numPoints));
    EXPECT_EQ(readPointRecords(in, records.data(), header.numPoints), header.numPoints);
    return records;
}

} // namespace

TEST(GlobalShift, FarCloudIsStoredAsAtTheOriginAndComesBackBitForBit) {
    const std::string dir = freshDirectory("global_shift");
    writeFileBytes(dir + "/near.xyzn", textCloud(0.0, 0.0));
    writeFileBytes(dir + "/far.xyzn", textCloud(500000.0, 5000000.0));
    const ProgramResult result = runProgram(Meshcloud, {"near.xyzn", "far.xyzn"}, dir);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "global shift: 500000 5000000 0 (subtracted from every "
                                     "position; kept in far.pts.shift)\n");
    // Same records, same header: the far file is the near one.
    EXPECT_EQ(readFileBytes(dir + "/far.pts"), readFileBytes(dir + "/near.pts"));
    EXPECT_EQ(directoryListing(dir), "far.pts far.pts.shift far.xyzn near.pts near.xyzn");

    PointFileHeader header;
    const std::vector<PointRecord> records = recordsOf(readFileBytes(dir + "/far.pts"), header);
    CoordinateShift shift;
    std::string problem;
    ASSERT_TRUE(readShiftOf(dir + "/far.pts", header, shift, problem)) << problem;
    ASSERT_EQ(records.size(), std::size(Positions));
    for (size_t i = 0; i < records.size(); ++i) {
        const double back[3] = {static_cast<double>(records[i].position.x) + shift.x,
                                static_cast<double>(records[i].position.y) + shift.y,
                                static_cast<double>(records[i].position.z) + shift.z};
        const double original[3] = {Positions[i][0] + 500000.0, Positions[i][1] + 5000000.0,
                                    Positions[i][2]};
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(std::bit_cast<uint64_t>(back[axis]), std::bit_cast<uint64_t>(original[axis]))
                << i << ' ' << axis;
        }
    }

    // Converted again nearer the origin, the stale side file goes with the old shift.
    writeFileBytes(dir + "/far.xyzn", textCloud(0.0, 0.0));
    const ProgramResult again = runProgram(Meshcloud, {"far.xyzn"}, dir);
    EXPECT_EQ(again.exitStatus, 0) << again.standardError;
    EXPECT_EQ(again.standardOutput, "");
    EXPECT_EQ(directoryListing(dir), "far.pts far.xyzn near.pts near.xyzn");
}

// Every reader stores positions through the shift; a mesh's triangle points are made from the
// shifted vertices, so they too are the points of the same mesh at the origin.
TEST(GlobalShift, MeshVerticesAreShiftedBeforeTheirTrianglesAreMade) {
    const std::string dir = freshDirectory("global_shift_mesh");
    const std::string near = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0.25 0.5 2\nf 1 2 3\nf 1 2 4\n";
    const std::string far = "v 500000 5000000 0\nv 500001 5000000 0\nv 500000 5000001 0\n"
                            "v 500000.25 5000000.5 2\nf 1 2 3\nf 1 2 4\n";
    writeFileBytes(dir + "/near.obj", near);
    writeFileBytes(dir + "/far.obj", far);
    const std::string plyHeader = "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\n"
                                  "property double y\nproperty double z\nelement face 2\n"
                                  "property list uchar int vertex_indices\nend_header\n";
    writeFileBytes(dir + "/far.ply", plyHeader +
                                         "500000 5000000 0\n500001 5000000 0\n500000 5000001 0\n"
                                         "500000.25 5000000.5 2\n3 0 1 2\n3 0 1 3\n");
    ASSERT_EQ(runProgram(Meshcloud, {"near.obj"}, dir).exitStatus, 0);
    const std::string nearPoints = readFileBytes(dir + "/near.pts");
    for (const char* input : {"far.obj", "far.ply"}) {
        SCOPED_TRACE(input);
        const ProgramResult result = runProgram(Meshcloud, {input}, dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("global shift: 500000 5000000 0 "), std::string::npos)
            << result.standardOutput;
        EXPECT_EQ(readFileBytes(dir + "/far.pts"), nearPoints);
        PointFileHeader header;
        recordsOf(nearPoints, header);
        EXPECT_EQ(readFileBytes(dir + "/far.pts.shift"),
                  formatShiftFile({500000.0, 5000000.0, 0.0}, header));
    }
}

// A mesh vertex that single precision cannot hold even after the shift is named once; the
// triangles that use it are dropped as degenerate, the others kept.
TEST(GlobalShift, VerticesOutOfReachAreNamed) {
    const std::string dir = freshDirectory("global_shift_reach");
    writeFileBytes(dir + "/far.obj", "v 500000 5000000 0\nv 500001 5000000 0\nv 500000 5000001 0\n"
                                     "v 1e39 5000000 0\nf 1 2 3\nf 1 2 4\n");
    const ProgramResult result = runProgram(Meshcloud, {"far.obj"}, dir);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("WARNING: degenerate triangle triangle for 2\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(result.standardError,
              "meshcloud: far.obj: 1 vertices lie farther from the global shift (500000 5000000 "
              "0) than single precision reaches (or are not finite); the triangles using them are "
              "dropped\n");
    PointFileHeader header;
    EXPECT_EQ(recordsOf(readFileBytes(dir + "/far.pts"), header).size(), 1u);
}
