// meshtext on binary mesh files that are cut, tagged oddly, refer far outside themselves or are
// noise, and with nowhere to write its text.
#include "tests/hostile/hostile_case.h"
#include "tests/programs/program_runner.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Builds one 13-byte record: the tag, then 12 raw bytes in the machine's byte order. values must
// point to at least 12 bytes; the length is passed so that zero bytes are copied too.
std::string meshRecord(unsigned char tag, const void* values) {
    std::string bytes(1, static_cast<char>(tag));
    bytes.append(static_cast<const char*>(values), 12);
    return bytes;
}

std::string vertex(float x, float y, float z) {
    const float values[3] = {x, y, z};
    return meshRecord(0, values);
}

// The tag is a parameter so that a case can store one other than 1.
std::string triangle(unsigned char tag, int32_t a, int32_t b, int32_t c) {
    const int32_t values[3] = {a, b, c};
    return meshRecord(tag, values);
}

// Four records, 52 bytes. References count back from the triangle, so -3 is the first of the three
// vertices.
const std::string Group =
    vertex(0.5f, 2, -1) + vertex(0, 0, 0) + vertex(1, 1, 1) + triangle(1, -3, -2, -1);

struct MeshCase {
    std::string name;
    std::string bytes; // contents of x.bobj
    unsigned accept;
    std::string text; // the whole OBJ text when it is known; empty: checked line by line
};

// A line per complete record, each a vertex or a face line.
void checkText(const std::string& path, size_t inputBytes, const std::string& expected) {
    const std::string text = readFileBytes(path);
    if (!expected.empty()) {
        EXPECT_EQ(text, expected);
        return;
    }
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t end = text.find('\n', at);
        // This has to end the scan: with npos, end + 1 wraps to 0 and the loop would start over
        // without end.
        ASSERT_NE(end, std::string::npos) << "the text does not end with a line end";
        const std::string line = text.substr(at, end - at);
        EXPECT_TRUE(line.rfind("v ", 0) == 0 || line.rfind("f ", 0) == 0) << line;
        at = end + 1;
    }
    // The division drops a cut record: 6505 bytes of noise ask for 500 lines, a lone tag byte for
    // none.
    EXPECT_EQ(lines, inputBytes / 13);
}

HostileCase meshCase(const MeshCase& c) {
    HostileCase h;
    h.name = c.name;
    const std::string bytes = c.bytes;
    h.prepare = [bytes](const std::string& dir) { writeFileBytes(dir + "/x.bobj", bytes); };
    h.arguments = {"x.bobj"};
    h.accept = c.accept;
    h.mention = "x.bobj";
    h.outputs = {"x.bobj.obj"};
    const std::string expected = c.text;
    // The check is handed the path of the output alone, so the size of the input travels in the
    // capture.
    h.checkOutput = [size = bytes.size(), expected](const std::string& path) {
        checkText(path, size, expected);
    };
    return h;
}

std::vector<HostileCase> meshCases() {
    constexpr int32_t Low = std::numeric_limits<int32_t>::min();
    constexpr int32_t High = std::numeric_limits<int32_t>::max();
    const std::string groupText = "v 0.5 2 -1\nv 0 0 0\nv 1 1 1\nf -3 -2 -1\n";
    // A record cut by the end of the file: the records before it may be written, or nothing.
    const unsigned cut = Partial | Refusal;
    // Where the text is known it must match to the byte. SizeNotAMultipleOf13 has 52 + 7 bytes,
    // and a partial run must write the four whole records and nothing of the fifth. GarbageTags
    // expects the tags 255, 7 and 128 to come out as faces. An empty text leaves the spelling of
    // numbers open, as for NaN and infinity.
    const std::vector<MeshCase> table = {
        {"SizeNotAMultipleOf13", Group + vertex(3, 3, 3).substr(0, 7), cut, groupText},
        {"LoneTagByte", std::string(1, '\0'), cut, ""},
        {"TwelveBytes", vertex(1, 2, 3).substr(0, 12), cut, ""},
        {"GarbageTags", triangle(0xff, 1, 2, 3) + triangle(7, -1, -1, -1) + triangle(0x80, 0, 0, 0),
         Success, "f 1 2 3\nf -1 -1 -1\nf 0 0 0\n"},
        // References are copied as stored; OBJ readers judge them, so far-off values only have
        // to come through unchanged.
        {"ReferencesFarOutOfRange", triangle(1, Low, High, 0) + triangle(1, 5, 6, 7), Success,
         "f -2147483648 2147483647 0\nf 5 6 7\n"},
        {"NonFiniteVertex",
         vertex(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity()),
         Success, ""},
        {"Noise", noiseBytes(13 * 500, 9), Success, ""},
        {"NoiseWithCutRecord", noiseBytes(13 * 500 + 5, 13), cut, ""},
        {"EmptyFile", "", Success, ""},
    };
    std::vector<HostileCase> cases;
    for (const MeshCase& c : table) {
        cases.push_back(meshCase(c));
    }

    // There is no prepare, so the one file present is the earlier output, and the default Refusal
    // requires it to stay.
    HostileCase missing;
    missing.name = "MissingFile";
    missing.arguments = {"x.bobj"};
    missing.mention = "x.bobj";
    missing.outputs = {"x.bobj.obj"};
    cases.push_back(missing);

    HostileCase directory = meshCase({"InputIsADirectory", "", Refusal, ""});
    directory.prepare = [](const std::string& dir) {
        std::filesystem::create_directory(dir + "/x.bobj");
    };
    cases.push_back(directory);

    HostileCase taken = meshCase({"OutputNameIsADirectory", Group, Refusal, ""});
    taken.prepare = [](const std::string& dir) {
        writeFileBytes(dir + "/x.bobj", Group);
        std::filesystem::create_directory(dir + "/x.bobj.obj");
    };
    // The default mention x.bobj is also found inside x.bobj.obj, so the full output name is
    // needed to tell that the message speaks of the output.
    taken.mention = "x.bobj.obj";
    cases.push_back(taken);

    // Input and earlier output are in place before the lock, so the run can read x.bobj but cannot
    // create, rename or remove files beside it.
    HostileCase locked = meshCase({"UnwritableDirectory", Group, Refusal, ""});
    locked.mention = "x.bobj.obj";
    locked.lockDirectory = true;
    cases.push_back(locked);
    return cases;
}

class MeshtextMesh : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(MeshtextMesh, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("meshtext", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hostile, MeshtextMesh, testing::ValuesIn(meshCases()), HostileCaseName());
