// A generated mesh through meshcloud and cloudorder, checked against the rules both promise.
#include "common/point_file.h"
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct PointFile {
    PointFileHeader header;
    std::vector<PointRecord> records;
};

PointFile parse(const std::string& bytes) {
    PointFile file;
    EXPECT_GE(bytes.size(), 28u);
    if (bytes.size() < 28) {
        return file;
    }
    file.header = decodePointHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
    file.records.resize((bytes.size() - 28) / 24);
    std::memcpy(file.records.data(), bytes.data() + 28, file.records.size() * 24);
    return file;
}

// Sorted bytes of each record, so two clouds compare as multisets.
std::vector<std::string> contents(const std::vector<PointRecord>& records) {
    std::vector<std::string> bytes;
    for (const PointRecord& record : records) {
        bytes.emplace_back(reinterpret_cast<const char*>(&record), sizeof record);
    }
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

TEST(FilePipeline, GeneratedMeshComesOutTurnedAndSortedByZ) {
    const std::string dir = freshDirectory("file_pipeline");
    // Two unit cubes side by side along x: 3 long in x, 1 in y and z.
    const ProgramResult made =
        runProgram(programPath("meshgen"), {"obj", "box2", "3000", "boxes.obj"}, dir);
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    const ProgramResult converted = runProgram(programPath("meshcloud"), {"boxes.obj"}, dir);
    ASSERT_EQ(converted.exitStatus, 0) << converted.standardError;
    const PointFile unsorted = parse(readFileBytes(dir + "/boxes.pts"));
    const ProgramResult sorted =
        runProgram(programPath("cloudorder"), {"boxes.pts", "sorted.pts"}, dir);
    ASSERT_EQ(sorted.exitStatus, 0) << sorted.standardError;
    const PointFile result = parse(readFileBytes(dir + "/sorted.pts"));

    // 24 m^2 triangles for the smallest m with at least 3000: m = 12.
    EXPECT_EQ(unsorted.header.numPoints, 3456);
    EXPECT_EQ(unsorted.records.size(), 3456u);
    EXPECT_EQ(result.header.numPoints, 3456);
    ASSERT_EQ(result.records.size(), 3456u);

    for (size_t i = 1; i < result.records.size(); ++i) {
        ASSERT_LE(result.records[i - 1].position.z, result.records[i].position.z) << i;
    }

    // x was longest, so every normal and position (x, y, z) became (-z, y, x).
    std::vector<PointRecord> turned = unsorted.records;
    for (PointRecord& r : turned) {
        r.normal = {-r.normal.z, r.normal.y, r.normal.x};
        r.position = {-r.position.z, r.position.y, r.position.x};
    }
    EXPECT_EQ(contents(result.records), contents(turned));
    const PointFileHeader& in = unsorted.header;
    const PointFileHeader& out = result.header;
    EXPECT_EQ(out.boxMin.z, in.boxMin.x);
    EXPECT_EQ(out.boxMax.z, in.boxMax.x);
    EXPECT_EQ(out.boxMin.x, -in.boxMax.z);
    EXPECT_EQ(out.boxMax.x, -in.boxMin.z);
    EXPECT_EQ(out.boxMin.y, in.boxMin.y);
    EXPECT_EQ(out.boxMax.y, in.boxMax.y);
    // The longest side now lies along z: centroids on the cube faces span 3 there, 1 elsewhere.
    EXPECT_FLOAT_EQ(out.boxMax.z - out.boxMin.z, 3.0f);
    EXPECT_FLOAT_EQ(out.boxMax.x - out.boxMin.x, 1.0f);
    EXPECT_FLOAT_EQ(out.boxMax.y - out.boxMin.y, 1.0f);
}
