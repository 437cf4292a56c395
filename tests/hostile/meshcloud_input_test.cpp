// meshcloud on OBJ files with faces naming vertices that do not exist, endless lines, NUL
// bytes and binary noise, and with nowhere to write its point file; and on LAS files whose
// headers promise what the file does not hold.
#include "tests/hostile/hostile_case.h"
#include "tests/hostile/point_bytes.h"
#include "tests/meshcloud/las_fixture.h"
#include "tests/programs/program_runner.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// These are vertices 1 to 3 of the cases below, so 1 2 3 is a sound face and 4 is the first index
// past the end.
const std::string Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

struct ObjCase {
    std::string name;
    std::string text; // contents of x.obj
    unsigned accept;
    int32_t records; // points the written file must hold; -1: any number
};

// Turns a table row into a case on x.obj; lasCases and some special cases start from it and
// replace the fields that differ.
HostileCase objCase(const ObjCase& c) {
    HostileCase h;
    h.name = c.name;
    // The lambdas outlive the row, which belongs to a table local to the calling function, so they
    // hold copies of the text and the count.
    const std::string text = c.text;
    h.prepare = [text](const std::string& dir) { writeFileBytes(dir + "/x.obj", text); };
    h.arguments = {"x.obj"};
    h.accept = c.accept;
    h.mention = "x.obj";
    h.outputs = {"x.pts"};
    const int32_t records = c.records;
    h.checkOutput = [records](const std::string& path) {
        const std::string bytes = readFileBytes(path);
        const int32_t count = pointCountOf(bytes);
        // A negative count has to stop the check here, as the conversion to size_t below would
        // turn it into a huge number.
        ASSERT_GE(count, 0);
        // A file is 28 bytes and 24 more per point: 52 bytes for one point, 28 for none.
        EXPECT_EQ(bytes.size(), 28 + 24 * static_cast<size_t>(count));
        if (records >= 0) {
            EXPECT_EQ(count, records);
        }
    };
    return h;
}

std::vector<HostileCase> objCases() {
    // A face that cannot be built is left out and named; the file still holds the sound face.
    const unsigned leftOut = Partial | Refusal;
    // A record count of 1 stands for the one sound face in the text. 4294967298 is 2 to the power
    // of 32 plus 2, which a cut to 32 bits would turn into the valid index 2. 1e39 is beyond the
    // largest float, about 3.4e38, so the first face of HugeCoordinates must yield nothing and the
    // face on vertices 4 to 6 gives the one point.
    const std::vector<ObjCase> table = {
        {"FaceIndexZero", Triangle + "f 0 1 2\nf 1 2 3\n", leftOut, 1},
        {"FaceIndexNegative", Triangle + "f -1 -2 -3\nf 1 2 3\n", leftOut, 1},
        {"FaceIndexBeyondVertices", Triangle + "f 1 2 4\nf 1 2 3\n", leftOut, 1},
        {"FaceIndexBeforeItsVertex", "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", leftOut, 1},
        {"FaceIndexBeyondInt32", Triangle + "f 1 2 4294967298\nf 1 2 3\n", leftOut, 1},
        {"FaceIndexBeyondInt64", Triangle + "f 1 2 99999999999999999999999\nf 1 2 3\n", leftOut, 1},
        {"Line10000Characters", Triangle + "# " + std::string(10000, 'x') + "\nf 1 2 3\n",
         Success | Partial, 1},
        {"FaceLine10000Characters", Triangle + "f 1 2 3" + std::string(10000, ' ') + "\n",
         Success | Partial, -1},
        {"Line2000000Characters", Triangle + "v " + std::string(2000000, '9') + " 1 1\nf 1 2 3\n",
         Success | Partial, 1},
        {"LastLineWithoutNewline", Triangle + "f 1 2 3", Success, -1},
        {"NulBytes", Triangle + std::string("f 1 2\0 3\nv 1\0 2 3\n\0\0\0\nf 1 2 3\n", 28),
         Success | Partial, -1},
        {"BinaryNoise", noiseBytes(100000, 5), Success | Partial, -1},
        {"EmptyFile", "", Success, 0},
        {"HugeCoordinates", "v 1e39 0 0\nv -1e39 0 0\nv 0 1 0\nf 1 2 3\n" + Triangle + "f 4 5 6\n",
         Success, 1},
    };
    std::vector<HostileCase> cases;
    for (const ObjCase& c : table) {
        cases.push_back(objCase(c));
    }

    // With no prepare the directory holds just the earlier x.pts, which must survive, since accept
    // keeps its default of Refusal.
    HostileCase missing;
    missing.name = "MissingFile";
    missing.arguments = {"x.obj"};
    missing.mention = "x.obj";
    missing.outputs = {"x.pts"};
    cases.push_back(missing);

    HostileCase directory = objCase({"InputIsADirectory", "", Refusal, -1});
    directory.prepare = [](const std::string& dir) {
        std::filesystem::create_directory(dir + "/x.obj");
    };
    cases.push_back(directory);

    HostileCase taken = objCase({"OutputNameIsADirectory", Triangle + "f 1 2 3\n", Refusal, -1});
    taken.prepare = [](const std::string& dir) {
        writeFileBytes(dir + "/x.obj", Triangle + "f 1 2 3\n");
        // runHostileCase leaves an existing name alone, so the directory stands where the earlier
        // output would be.
        std::filesystem::create_directory(dir + "/x.pts");
    };
    // The input is sound here, so the message has to name the output that could not be written;
    // the locked case below asks the same.
    taken.mention = "x.pts";
    cases.push_back(taken);

    HostileCase locked = objCase({"UnwritableDirectory", Triangle + "f 1 2 3\n", Refusal, -1});
    locked.mention = "x.pts";
    locked.lockDirectory = true;
    cases.push_back(locked);

    // A binary PLY mesh of 100 million vertices (a sparse file of 1.2 GB) needs more memory
    // than 1 GB of address space gives: the run must stop with a message, not abort.
    HostileCase huge;
    huge.name = "MeshLargerThanMemory";
    huge.prepare = [](const std::string& dir) {
        const uint64_t vertices = 100000000;
        const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                                   std::to_string(vertices) +
                                   "\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\n"
                                   "end_header\n";
        // Each vertex takes 12 bytes for three floats, and the face 13: a count byte and three
        // 4-byte indices. The 1.2 GB of vertices alone exceed the limit of 1 GB set below.
        if (!writeSparseFile(dir + "/x.ply", header, header.size() + 12 * vertices + 13)) {
            GTEST_SKIP() << "this file system cannot hold a sparse file of 1.2 GB";
        }
    };
    huge.arguments = {"x.ply"};
    huge.mention = "out of memory";
    huge.outputs = {"x.pts"};
    huge.addressSpaceBytes = 1000000000;
    huge.reliesOnAddressSpace = true;
    cases.push_back(huge);
    return cases;
}

// A small LAS cloud near the origin (no shift), with normals.
std::string smallLas() {
    LasFixture fixture;
    fixture.versionMinor = 4;
    fixture.pointFormat = 6;
    fixture.normals = LasNormals::SeparateFloats;
    fixture.offset[0] = fixture.offset[1] = 0.0;
    fixture.points = {{0, 0, 0, 0, 0, 1}, {1024, 0, 0, 0, 0, 1}, {0, 1024, 0, 0, 0, 1}};
    return fixture.bytes();
}

std::vector<HostileCase> lasCases() {
    const std::string good = smallLas();
    struct LasCase {
        std::string name;
        std::string bytes;
        const char* fileName;
        unsigned accept;
        int32_t records;
    };
    // Each of the three variants changes one header field of the sound file and leaves the points
    // in place. This one claims 2 to the power of 40 points, about 1.1 trillion, where the file
    // holds three.
    std::string hugeCount = good;
    LasFixture::put<uint64_t>(hugeCount, 247, uint64_t{1} << 40);
    // 65535 is the largest value the 16-bit field can hold; three such records would take 196605
    // bytes.
    std::string longRecords = good;
    LasFixture::put<uint16_t>(longRecords, 105, 65535);
    std::string noPoints = good;
    LasFixture::put<uint64_t>(noPoints, 247, 0);
    // LazName has the same bytes as LasWhole, so its refusal turns on the file name alone. The
    // noise follows a valid LASF signature, so a look at the first four bytes is not enough to
    // refuse it.
    const std::vector<LasCase> table = {
        {"LasWhole", good, "x.las", Success, 3},
        {"LasWithoutPoints", noPoints, "x.las", Success, 0},
        {"LasCutShort", good.substr(0, good.size() - 7), "x.las", Refusal, -1},
        {"LasCountOfATrillion", hugeCount, "x.las", Refusal, -1},
        {"LasRecordsOf65535Bytes", longRecords, "x.las", Refusal, -1},
        {"LasBinaryNoise", "LASF" + noiseBytes(100000, 7), "x.las", Refusal, -1},
        {"LasEmptyFile", "", "x.las", Refusal, -1},
        {"LazName", good, "x.laz", Refusal, -1},
    };
    std::vector<HostileCase> cases;
    for (const LasCase& c : table) {
        HostileCase h = objCase({c.name, "", c.accept, c.records});
        const std::string bytes = c.bytes;
        const std::string fileName = c.fileName;
        h.prepare = [bytes, fileName](const std::string& dir) {
            writeFileBytes(dir + "/" + fileName, bytes);
        };
        h.arguments = {fileName};
        h.mention = fileName;
        cases.push_back(h);
    }
    return cases;
}

class MeshcloudObj : public testing::TestWithParam<HostileCase> {};
class MeshcloudLas : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(MeshcloudObj, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("meshcloud", GetParam());
}

// The names in the table become the last part of the test names, so they must be unique within one
// suite.
INSTANTIATE_TEST_SUITE_P(Hostile, MeshcloudObj, testing::ValuesIn(objCases()), HostileCaseName());

TEST_P(MeshcloudLas, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("meshcloud", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hostile, MeshcloudLas, testing::ValuesIn(lasCases()), HostileCaseName());
