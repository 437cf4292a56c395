// slabwave run as a program: what it prints, the surface it writes, and how it refuses input
// it cannot use.
#include "common/exit_status.h"
#include "common/point_file.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string Slabwave = programPath("slabwave");

int availableCoresForTest() {
    // sysconf returns -1 when it cannot tell; the count then falls back to 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// Points on the unit sphere (a spiral of even spacing), normals outward, sorted by z as the
// program needs them.
std::vector<PointRecord> sortedSphere(int count) {
    std::vector<PointRecord> records(static_cast<size_t>(count));
    // The golden angle, about 2.4 radians. Turning by it from one point to the next keeps
    // neighbours from lining up.
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // Equal steps in z cut a sphere into bands of equal area, which spaces the points evenly.
        // The half step at either end keeps them off the poles: two points lie at 0.5 and -0.5,
        // and a single one at z = 0, which is (1, 0, 0).
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double r = std::sqrt(1.0 - z * z);
        const double angle = golden * i;
        const Vec3f p{static_cast<float>(r * std::cos(angle)),
                      static_cast<float>(r * std::sin(angle)), static_cast<float>(z)};
        // On a unit sphere about the origin the outward normal equals the position.
        records[static_cast<size_t>(i)] = PointRecord{p, p};
    }
    // The spiral runs from the top down, so without this the records would be in descending z.
    std::sort(records.begin(), records.end(), [](const PointRecord& a, const PointRecord& b) {
        return a.position.z < b.position.z;
    });
    return records;
}

// A point file with the records' own bounding box, or the given box and count.
void writePoints(const std::string& path, const std::vector<PointRecord>& records,
                 const PointFileHeader* header = nullptr) {
    PointFileHeader box;
    // The box starts at the first record rather than at zero, which would otherwise be drawn into
    // a box that does not contain the origin. With no records it stays at the origin.
    box.boxMin = box.boxMax = records.empty() ? Vec3f{} : records[0].position;
    for (const PointRecord& record : records) {
        for (int a = 0; a < 3; ++a) {
            box.boxMin[a] = std::min(box.boxMin[a], record.position[a]);
            box.boxMax[a] = std::max(box.boxMax[a], record.position[a]);
        }
    }
    box.numPoints = static_cast<int32_t>(records.size());
    std::ofstream out(path, std::ios::binary);
    // A given header is written as it stands, while the records that follow are those passed in.
    // This is how a test makes the two disagree.
    writePointHeader(out, header != nullptr ? *header : box);
    writePointRecords(out, records.data(), static_cast<int64_t>(records.size()));
}

// True when text is a number as "%f" prints it: optional sign, digits, point, six digits; or
// the text printed for a value that is not a number.
bool isPrintedFloat(const std::string& text) {
    if (text == "nan" || text == "-nan") {
        return true;
    }
    const size_t digitsStart = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t point = text.find('.');
    // The point must have a digit before it and exactly six characters after it: "1.250000" has
    // its point at 1 and a length of 8 = 1 + 7. ".500000" is turned down, and so is "inf", which
    // has no point.
    if (point == std::string::npos || point == digitsStart || text.size() != point + 7) {
        return false;
    }
    // The characters apart from the sign and the point must be digits, which rules out a second
    // point or trailing text.
    for (size_t i = digitsStart; i < text.size(); ++i) {
        if (i != point && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// A line matches a pattern that is either exact text or text ending in "%f" (a printed number).
bool lineMatches(const std::string& line, const std::string& pattern) {
    const size_t placeholder = pattern.find("%f");
    if (placeholder == std::string::npos) {
        return line == pattern;
    }
    // The text before the placeholder must be equal and the rest must be one printed number: "TIME
    // count 0.012345" matches "TIME count %f". A line shorter than that text compares as unequal.
    return line.compare(0, placeholder, pattern, 0, placeholder) == 0 &&
           isPrintedFloat(line.substr(std::min(placeholder, line.size())));
}

// The standard output of a run over the default grid (16 slabs of 8 cells over 128) as
// patterns, one a line; with readsPoints false, as when the point file cannot be opened.
std::vector<std::string> defaultRunPattern(bool readsPoints) {
    // Gives 95 lines when the points are read: 19 for the first pass, 4 + 64 for the second and 8
    // for the report. Without them 15 remain.
    std::vector<std::string> lines = {"starting first pass", "depth of tree in first pass: 4",
                                      "init marching cubes table"};
    // With readsPoints false neither loop adds a line, while the headings around them stay.
    for (int k = 0; readsPoints && k < 16; ++k) {
        lines.push_back("read slab " + std::to_string(8 * k) + "/128");
    }
    lines.insert(lines.end(), {"calc average func val at pts", "starting second pass",
                               "depth of tree in second pass: 6", "init marching cubes table"});
    for (int k = 0; readsPoints && k < 16; ++k) {
        lines.push_back("read slab " + std::to_string(8 * k) + "/128");
        lines.push_back("TIME count %f");
        lines.push_back("TIME coeffs %f");
        // The surface stage runs one slab behind, so slab 0 has no such line yet, and the line for
        // the last slab follows after the loop.
        if (k > 0) {
            lines.push_back("surf slab " + std::to_string(8 * (k - 1)) + "/128");
        }
    }
    if (readsPoints) {
        lines.push_back("surf slab 120/128");
    }
    lines.insert(lines.end(),
                 {"nodes pruned: 0", "average function value: %f", "first pass time: %f", "",
                  "second pass time: %f", "", "total time: %f", ""});
    return lines;
}

void expectLinesMatch(const std::string& output, const std::vector<std::string>& patterns) {
    const std::vector<std::string> lines = linesOf(output);
    // Stops here on a different number of lines, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(lines.size(), patterns.size()) << output;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lineMatches(lines[i], patterns[i]))
            << "line " << i + 1 << ": \"" << lines[i] << "\" does not match \"" << patterns[i]
            << "\"";
    }
}

// A binary mesh file with the vertices welded: equal bit patterns are one vertex.
struct WeldedMesh {
    // Distinct vertices in the order of their first appearance; triangles refer to them by index.
    std::vector<Vec3f> vertices;
    std::vector<std::array<int, 3>> triangles; // degenerate ones (two equal corners) left out
    // Number of triangles left out because welding made two of their corners one vertex.
    size_t degenerate = 0;
};

// Reads records of 13 bytes: a tag byte, then three 4-byte values. Tag 0 is a vertex with its
// coordinates; any other tag is a triangle whose references count back from the last vertex
// written. After three vertices, the references -3, -2 and -1 mean the records 0, 1 and 2.
WeldedMesh weld(const std::string& bytes) {
    WeldedMesh mesh;
    // Keyed by the bits and not the float values, so only exactly equal coordinates are joined;
    // 0.0 and -0.0 stay apart.
    std::map<std::array<uint32_t, 3>, int> ids;
    std::vector<int> written; // welded id of every vertex record in file order
    EXPECT_EQ(bytes.size() % 13, 0u);
    // The condition keeps an incomplete record at the end from being read; the check above has
    // already reported it.
    for (size_t at = 0; at + 13 <= bytes.size(); at += 13) {
        std::array<uint32_t, 3> raw;
        std::memcpy(raw.data(), bytes.data() + at + 1, 12);
        if (bytes[at] == 0) {
            // The id is the number of vertices so far, which is the index the vertex gets if it is
            // new. If the bits are known, emplace changes nothing and returns the earlier entry.
            const auto [it, isNew] = ids.emplace(raw, static_cast<int>(mesh.vertices.size()));
            if (isNew) {
                float xyz[3];
                std::memcpy(xyz, raw.data(), 12);
                mesh.vertices.push_back(Vec3f{xyz[0], xyz[1], xyz[2]});
            }
            written.push_back(it->second);
            continue;
        }
        std::array<int, 3> triangle;
        for (int k = 0; k < 3; ++k) {
            const int32_t reference = static_cast<int32_t>(raw[static_cast<size_t>(k)]);
            // References count vertex records, repeated ones included, so they are resolved
            // through the written list and not through the welded vertices.
            const int64_t index = static_cast<int64_t>(written.size()) + reference;
            // A reference of 0 or more would name a vertex not yet written, and a negative index
            // one before the start of the file. Reading stops there, because the index could not
            // be used.
            if (reference >= 0 || index < 0) {
                ADD_FAILURE() << "reference " << reference << " outside the vertices written";
                return mesh;
            }
            triangle[static_cast<size_t>(k)] = written[static_cast<size_t>(index)];
        }
        if (triangle[0] == triangle[1] || triangle[1] == triangle[2] ||
            triangle[0] == triangle[2]) {
            ++mesh.degenerate;
        } else {
            mesh.triangles.push_back(triangle);
        }
    }
    return mesh;
}

// A closed, consistently oriented surface: every directed edge is met by its reverse equally
// often (an edge used once is a boundary edge).
void expectClosedSurfaceNearUnitSphere(const std::string& bytes) {
    const WeldedMesh mesh = weld(bytes);
    // Without a minimum, an empty mesh would pass the edge check, as it has no edge left
    // unmatched.
    ASSERT_GT(mesh.triangles.size(), 1000u);
    EXPECT_LT(mesh.degenerate, mesh.triangles.size() / 10);
    // A triangle a, b, c adds the edges a to b, b to c and c to a. A neighbour with the same
    // orientation runs along the shared edge the other way, so a flipped triangle shows up here
    // just as a hole does.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k) {
            ++directed[{t[static_cast<size_t>(k)], t[static_cast<size_t>((k + 1) % 3)]}];
        }
    }
    size_t unmatched = 0;
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        // Comparing counts instead of asking for exactly one lets several sheets meet in an edge,
        // as long as they pair up.
        if (reverse == directed.end() || reverse->second != count) {
            ++unmatched;
        }
    }
    EXPECT_EQ(unmatched, 0u);

    double volume = 0.0; // positive when the triangles face outward
    for (const auto& t : mesh.triangles) {
        const Vec3f a = mesh.vertices[static_cast<size_t>(t[0])];
        const Vec3f b = mesh.vertices[static_cast<size_t>(t[1])];
        const Vec3f c = mesh.vertices[static_cast<size_t>(t[2])];
        const Vec3f n = cross(b, c);
        // Adds the signed volume of the tetrahedron between the origin and the triangle, a . (b x
        // c) / 6. Over a closed surface the parts outside cancel, leaving about 4.189 for the unit
        // sphere; triangles facing inward would give the same figure with a minus sign.
        volume += (static_cast<double>(a.x) * n.x + static_cast<double>(a.y) * n.y +
                   static_cast<double>(a.z) * n.z) /
                  6.0;
    }
    EXPECT_NEAR(volume, 4.0 / 3.0 * std::numbers::pi, 0.1);
    // Largest distance of a vertex from the sphere, inside or outside. The volume alone would not
    // show a dent that a bump makes up for.
    double farthest = 0.0;
    for (const Vec3f& v : mesh.vertices) {
        const double r = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                                   static_cast<double>(v.z) * v.z);
        farthest = std::max(farthest, std::abs(r - 1.0));
    }
    // The sphere's box has extent 2, padded to 2.4 and split into 128 cells of 0.01875, so three
    // cells are 0.05625.
    EXPECT_LT(farthest, 0.06); // three cells of 2.4 / 128
}

// Fixture that builds a cloud of 20000 points once for the whole suite. The tests share it, so
// they must copy it before changing a record.
class SlabwaveProgram : public testing::Test {
  protected:
    static void SetUpTestSuite() { sphere_ = new std::vector<PointRecord>(sortedSphere(20000)); }
    static void TearDownTestSuite() {
        delete sphere_;
        // Cleared so that no pointer to the deleted cloud is left behind.
        sphere_ = nullptr;
    }
    static std::vector<PointRecord>* sphere_;
};

std::vector<PointRecord>* SlabwaveProgram::sphere_ = nullptr;

TEST_F(SlabwaveProgram, DefaultRunPrintsItsPassesAndWritesAClosedSphere) {
    const std::string dir = freshDirectory("default_run");
    writePoints(dir + "/sphere.pts", *sphere_);
    const ProgramResult result = runProgram(Slabwave, {"pts", "sphere.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    expectLinesMatch(result.standardOutput, defaultRunPattern(true));
    // The whole listing is compared, so a temporary file left beside the surface would fail the
    // test too.
    EXPECT_EQ(directoryListing(dir), "output00.bobj sphere.pts");
    expectClosedSurfaceNearUnitSphere(readFileBytes(dir + "/output00.bobj"));
}

TEST_F(SlabwaveProgram, SinglePassRunWritesAClosedSphere) {
    const std::string dir = freshDirectory("single_pass");
    writePoints(dir + "/sphere.pts", *sphere_);
    // With stream off the grid is handled in one piece; the surface has to meet the same
    // conditions as in the default run.
    const ProgramResult result = runProgram(Slabwave, {"pts", "sphere.pts", "stream", "f"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(directoryListing(dir), "output00.bobj sphere.pts");
    expectClosedSurfaceNearUnitSphere(readFileBytes(dir + "/output00.bobj"));
}

// Every refused run: a message on standard error, a non-zero status, and no surface file, so
// that the output00.bobj of an earlier run stays as it was.
struct Refusal {
    const char* name;
    // Program arguments as pairs of option name and value, except where a missing value is the
    // point of the case.
    std::vector<std::string> arguments;
    // Writes the run's input files into the directory.
    void (*prepare)(const std::string& dir, const std::vector<PointRecord>& sphere);
};

void writeSphere(const std::string& dir, const std::vector<PointRecord>& sphere) {
    writePoints(dir + "/in.pts", sphere);
}

void writeShortFile(const std::string& dir, const std::vector<PointRecord>& sphere) {
    // The 500 lowest points, in order, behind a header that announces 1000.
    const std::vector<PointRecord> half(sphere.begin(), sphere.begin() + 500);
    PointFileHeader header;
    header.boxMin = {-1, -1, -1};
    header.boxMax = {1, 1, 1};
    header.numPoints = 1000;
    writePoints(dir + "/in.pts", half, &header);
}

void writeUnsorted(const std::string& dir, const std::vector<PointRecord>& sphere) {
    // Only the order is wrong: box and count are worked out from the records and agree with them.
    std::vector<PointRecord> reversed(sphere.rbegin(), sphere.rend());
    writePoints(dir + "/in.pts", reversed);
}

void writeDegenerateBox(const std::string& dir, const std::vector<PointRecord>&) {
    // Ten equal positions give a box without extent, from which no scale can be made.
    const PointRecord same{{0, 0, 1}, {0.5f, 0.5f, 0.5f}};
    writePoints(dir + "/in.pts", std::vector<PointRecord>(10, same));
}

void writeNonFinitePosition(const std::string& dir, const std::vector<PointRecord>& sphere) {
    std::vector<PointRecord> records(sphere.begin(), sphere.begin() + 1000);
    PointFileHeader header;
    header.boxMin = {-1, -1, -1};
    header.boxMax = {1, 1, 1};
    header.numPoints = 1000;
    // The header is given by hand with a finite box and the right count, so the fault lies in this
    // record alone.
    records[10].position.x = std::numeric_limits<float>::quiet_NaN();
    writePoints(dir + "/in.pts", records, &header);
}

// A record far outside the box that the header gives (the file's box claims the unit cube).
void writeRecordOutsideBox(const std::string& dir, const std::vector<PointRecord>& sphere) {
    std::vector<PointRecord> records(sphere.begin(), sphere.begin() + 1000);
    PointFileHeader header;
    header.boxMin = {-1, -1, -1};
    header.boxMax = {1, 1, 1};
    header.numPoints = 1000;
    // Only x changes, so the order by z still holds. The box is given by hand because one worked
    // out from the records would stretch to x = 50 and take the point in.
    records[10].position.x = 50.0f;
    writePoints(dir + "/in.pts", records, &header);
}

// Leaves the directory without input, so the point file cannot be opened.
void writeNothing(const std::string&, const std::vector<PointRecord>&) {}

// 200 points on the unit sphere: at depth 7 no cell holds more than two of them, so pruning
// finds no supported cell anywhere.
void writeSparseSphere(const std::string& dir, const std::vector<PointRecord>&) {
    writePoints(dir + "/in.pts", sortedSphere(200));
}

// Covers point files that cannot be used, faulty options and pruning that leaves nothing.
// /dev/zero has no end, so that run can finish only if the program limits how much configuration
// it reads.
const Refusal Refusals[] = {
    {"point file missing", {"pts", "in.pts"}, writeNothing},
    {"point file shorter than its header", {"pts", "in.pts"}, writeShortFile},
    {"records not sorted by z", {"pts", "in.pts"}, writeUnsorted},
    {"box of one point", {"pts", "in.pts"}, writeDegenerateBox},
    {"position not finite", {"pts", "in.pts"}, writeNonFinitePosition},
    {"record outside the box, haar", {"pts", "in.pts"}, writeRecordOutsideBox},
    {"record outside the box, daub4", {"pts", "in.pts", "wavelet", "daub4"}, writeRecordOutsideBox},
    {"configuration file missing", {"pts", "in.pts", "cfg", "absent.cfg"}, writeSphere},
    {"configuration from an endless source", {"pts", "in.pts", "cfg", "/dev/zero"}, writeSphere},
    {"option name without value", {"pts", "in.pts", "depth"}, writeSphere},
    {"depth leaving no tree", {"pts", "in.pts", "depth", "0"}, writeSphere},
    {"negative depth", {"pts", "in.pts", "depth", "-3"}, writeSphere},
    {"pruning leaves no point, haar", {"pts", "in.pts", "prune", "t"}, writeSparseSphere},
    {"pruning leaves no point, one pass",
     {"pts", "in.pts", "prune", "t", "stream", "f"},
     writeSparseSphere},
    {"pruning leaves no point, daub4",
     {"pts", "in.pts", "prune", "t", "wavelet", "daub4"},
     writeSparseSphere},
    {"negative thread count", {"pts", "in.pts", "threads", "-1"}, writeSphere},
    {"thread count beyond the limit", {"pts", "in.pts", "threads", "1025"}, writeSphere},
};

TEST_F(SlabwaveProgram, RefusedRunsReportOnStandardErrorAndWriteNoSurface) {
    const std::string earlier = "the surface of an earlier run";
    for (const Refusal& refusal : Refusals) {
        SCOPED_TRACE(refusal.name);
        // Each refusal runs twice, without and with an earlier surface in place, to show that a
        // run neither creates the file nor touches an existing one.
        for (const bool hasEarlierOutput : {false, true}) {
            const std::string dir = freshDirectory("refused");
            refusal.prepare(dir, *sphere_);
            if (hasEarlierOutput) {
                writeFileBytes(dir + "/output00.bobj", earlier);
            }
            // Taken after the input files are written, so it holds just what the run found.
            const std::string before = directoryListing(dir);
            const ProgramResult result = runProgram(Slabwave, refusal.arguments, dir);
            EXPECT_NE(result.exitStatus, 0);
            EXPECT_NE(result.standardError, "");
            EXPECT_EQ(directoryListing(dir), before); // nothing created, nothing left behind
            if (hasEarlierOutput) {
                // The listing shows names only, so the content is compared as well to catch an
                // overwritten file.
                EXPECT_EQ(readFileBytes(dir + "/output00.bobj"), earlier);
            }
        }
    }
}

TEST_F(SlabwaveProgram, PruningThatLeavesNoPointSaysWhatToTry) {
    const std::string dir = freshDirectory("pruned_away");
    writeSparseSphere(dir, *sphere_);
    for (const char* wavelet : {"haar", "daub4"}) {
        SCOPED_TRACE(wavelet);
        ProgramResult result =
            runProgram(Slabwave, {"pts", "in.pts", "prune", "t", "wavelet", wavelet}, dir);
        EXPECT_EQ(result.exitStatus, 1);
        // The message has to name the file, say what happened and offer both ways out: a lower
        // depth or no pruning.
        for (const char* part : {"in.pts", "pruning deleted every", "lower depth", "prune f"}) {
            EXPECT_NE(result.standardError.find(part), std::string::npos) << result.standardError;
        }
        // The run must stop before its closing report, which would give an average over no points.
        EXPECT_EQ(result.standardOutput.find("average function value"), std::string::npos);
        // The same cloud at a depth that suits it keeps points and makes a surface.
        result = runProgram(Slabwave,
                            {"pts", "in.pts", "prune", "t", "wavelet", wavelet, "depth",
                             wavelet == std::string("haar") ? "3" : "2"},
                            dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_GT(readFileBytes(dir + "/output00.bobj").size(), 0u);
    }
}

TEST_F(SlabwaveProgram, MissingPointFileStillPrintsBothPassesAndTheReport) {
    const std::string dir = freshDirectory("missing_points");
    const ProgramResult result = runProgram(Slabwave, {"pts", "absent.pts"}, dir);
    // The missing file is reported through the exit status and standard error, although both
    // passes run to their end and print their headings.
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("absent.pts"), std::string::npos) << result.standardError;
    expectLinesMatch(result.standardOutput, defaultRunPattern(false));
    EXPECT_EQ(directoryListing(dir), "");
}

// A run leaves exactly its own set of output files: the higher-numbered files of an earlier,
// larger run are removed when it publishes (and it says so), so that welding output*.bobj
// never mixes two surfaces. Files that are not named as outputs are left alone.
TEST_F(SlabwaveProgram, SurplusOutputsOfAnEarlierRunAreRemoved) {
    const std::string dir = freshDirectory("surplus_outputs");
    writePoints(dir + "/sphere.pts", *sphere_);
    // Only "output", two or more digits and ".bobj" count as output names here: output100.bobj
    // goes, while output1.bobj, output01.bobj.obj and output03.txt stay. The run writes
    // output00.bobj anew.
    for (const char* name : {"output00.bobj", "output01.bobj", "output02.bobj", "output100.bobj",
                             "output1.bobj", "output01.bobj.obj", "output03.txt"}) {
        writeFileBytes(dir + "/" + name, "earlier run");
    }
    const ProgramResult result = runProgram(Slabwave, {"pts", "sphere.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(directoryListing(dir),
              "output00.bobj output01.bobj.obj output03.txt output1.bobj sphere.pts");
    // Each removal is named on standard error, so that stream is not empty here although the run
    // succeeds.
    for (const char* name : {"output01.bobj", "output02.bobj", "output100.bobj"}) {
        EXPECT_NE(result.standardError.find(std::string("removed ") + name), std::string::npos)
            << result.standardError;
    }
    expectClosedSurfaceNearUnitSphere(readFileBytes(dir + "/output00.bobj"));
}

TEST_F(SlabwaveProgram, UnwritableOutputDirectoryIsReported) {
    // Permission bits do not hold back the superuser, so the run would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write to any directory";
    }
    const std::string dir = freshDirectory("read_only");
    writePoints(dir + "/in.pts", *sphere_);
    writeFileBytes(dir + "/output00.bobj", "earlier");
    // Mode 0555 forbids creating, renaming and removing entries in the directory, but not writing
    // into the existing output file. The unchanged content checked below shows that the program
    // did not write into it directly.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const ProgramResult result = runProgram(Slabwave, {"pts", "in.pts"}, dir);
    ::chmod(dir.c_str(), 0755);
    // The directory is already writable again here, whatever the checks find.
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("output00.bobj"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(directoryListing(dir), "in.pts output00.bobj");
    EXPECT_EQ(readFileBytes(dir + "/output00.bobj"), "earlier");
}

} // namespace

// Slabs of many batches of points, and a cloud of one point, on two threads and on far more
// threads than the machine has cores: the bytes and the lines (times aside) are those of one
// thread.
TEST_F(SlabwaveProgram, MoreThreadsThanCoresWriteTheBytesOfOne) {
    struct Case {
        const char* name;
        int points;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"haar, slabs of many batches", 120000, {"depth", "5"}},
        {"daub4, slabs of many batches", 120000, {"depth", "3", "wavelet", "daub4"}},
        {"haar, one point", 1, {"depth", "5"}},
        {"daub4, one point", 1, {"depth", "3", "wavelet", "daub4"}},
    };
    const std::string many = std::to_string(std::max(2 * availableCoresForTest(), 40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("many_threads");
        std::vector<PointRecord> records = sortedSphere(c.points);
        PointFileHeader header;
        header.boxMin = {-1, -1, -1};
        header.boxMax = {1, 1, 1};
        header.numPoints = c.points;
        writePoints(dir + "/in.pts", records, &header);
        std::string firstMesh;
        std::string firstLines;
        for (const std::string& threads : {std::string("1"), std::string("2"), many}) {
            SCOPED_TRACE("threads " + threads);
            std::vector<std::string> arguments = {"pts", "in.pts", "threads", threads};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const ProgramResult result = runProgram(Slabwave, arguments, dir);
            ASSERT_EQ(result.exitStatus, 0) << result.standardError;
            const std::string mesh = readFileBytes(dir + "/output00.bobj");
            if (threads == "1") {
                firstMesh = mesh;
                firstLines = withoutTimes(result.standardOutput);
                EXPECT_TRUE(c.points == 1 || !mesh.empty()) << "no surface from a sphere";
            } else {
                EXPECT_TRUE(mesh == firstMesh);
                EXPECT_EQ(withoutTimes(result.standardOutput), firstLines);
            }
        }
    }
}

namespace {

// The sphere with, at every plane between two leaves of a Haar run of depth 5 (16 layers, 4
// slabs) and at the leaves' centre planes, a disc of points lying exactly on it: the points on a
// slab's lower plane are read with that slab but counted in the leaves below it.
std::vector<PointRecord> sphereWithPointsOnLeafPlanes() {
    std::vector<PointRecord> records = sortedSphere(60000);
    // The header's box [-1, 1] is padded to [-1.2, 1.2]: a layer is 2.4 / 16 high.
    for (int plane = 1; plane < 32; ++plane) {
        const auto z = static_cast<float>(-1.2 + 2.4 * plane / 32.0);
        for (int i = 0; i < 1500; ++i) {
            const double angle = 0.01 * i;
            const double r = 0.9 * std::sqrt((i + 0.5) / 1500.0);
            const Vec3f p{static_cast<float>(r * std::cos(angle)),
                          static_cast<float>(r * std::sin(angle)), z};
            records.push_back(PointRecord{p, Vec3f{p.x, p.y, 0.3f}});
        }
    }
    std::stable_sort(
        records.begin(), records.end(),
        [](const PointRecord& a, const PointRecord& b) { return a.position.z < b.position.z; });
    return records;
}

// Runs slabwave in dir on one thread, on two (one inserting thread beside the reading) and on
// many; the exit status, both outputs (times aside) and the surface must be the same.
void expectManyThreadsRunAsOne(const std::string& dir, const std::vector<std::string>& options) {
    const std::string many = std::to_string(std::max(2 * availableCoresForTest(), 40));
    ProgramResult first;
    std::string firstMesh;
    for (const std::string& threads : {std::string("1"), std::string("2"), many}) {
        SCOPED_TRACE("threads " + threads);
        std::remove((dir + "/output00.bobj").c_str());
        std::vector<std::string> arguments = {"pts", "in.pts", "threads", threads};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramResult result = runProgram(Slabwave, arguments, dir);
        const std::string mesh = readFileBytes(dir + "/output00.bobj");
        if (threads == "1") {
            first = result;
            firstMesh = mesh;
            continue;
        }
        EXPECT_EQ(result.exitStatus, first.exitStatus);
        EXPECT_EQ(result.standardError, first.standardError);
        EXPECT_EQ(withoutTimes(result.standardOutput), withoutTimes(first.standardOutput));
        EXPECT_TRUE(mesh == firstMesh);
    }
}

} // namespace

// Points on the planes between leaves and between slabs, where the insertion of a slab and the
// additions of its terms meet, under every weighting and counting.
TEST_F(SlabwaveProgram, PointsOnLeafAndSlabPlanesWriteTheBytesOfOneThread) {
    const std::vector<std::vector<std::string>> optionSets = {
        {"depth", "5"},
        {"depth", "5", "weights", "area"},
        {"depth", "5", "weights", "density"},
        {"depth", "5", "wavelet", "daub4", "weights", "density"},
        {"depth", "5", "wavelet", "daub4", "weights", "density", "late_release", "t"},
        {"depth", "5", "pts_node", "t"},
        {"depth", "5", "late_release", "t"},
        {"depth", "5", "stream", "f"},
        {"depth", "7"},
    };
    const std::string dir = freshDirectory("leaf_planes");
    PointFileHeader header;
    header.boxMin = {-1, -1, -1};
    header.boxMax = {1, 1, 1};
    const std::vector<PointRecord> records = sphereWithPointsOnLeafPlanes();
    header.numPoints = static_cast<int32_t>(records.size());
    writePoints(dir + "/in.pts", records, &header);
    for (const std::vector<std::string>& options : optionSets) {
        std::string named;
        for (const std::string& word : options) {
            named += word + " ";
        }
        SCOPED_TRACE(named);
        expectManyThreadsRunAsOne(dir, options);
    }
}

// A fault in a record deep inside a slab of many batches, met while the slab's points are being
// inserted beside the additions of its terms: the same message, status and lines as one thread.
TEST_F(SlabwaveProgram, FaultsInsideALargeSlabAreReportedAsOnOneThread) {
    struct Case {
        const char* name;
        void (*spoil)(PointRecord& record);
    };
    const Case cases[] = {
        {"position not finite",
         [](PointRecord& r) { r.position.y = std::numeric_limits<float>::infinity(); }},
        {"normal not finite",
         [](PointRecord& r) { r.normal.x = std::numeric_limits<float>::quiet_NaN(); }},
        {"record outside the box", [](PointRecord& r) { r.position.x = 50.0f; }},
        {"record below the one before it", [](PointRecord& r) { r.position.z = -1.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("slab_fault");
        std::vector<PointRecord> records = sortedSphere(120000);
        c.spoil(records[90000]); // in the third of the four slabs of depth 5, past its first batch
        PointFileHeader header;
        header.boxMin = {-1, -1, -1};
        header.boxMax = {1, 1, 1};
        header.numPoints = static_cast<int32_t>(records.size());
        writePoints(dir + "/in.pts", records, &header);
        for (const char* wavelet : {"haar", "daub4"}) {
            SCOPED_TRACE(wavelet);
            expectManyThreadsRunAsOne(dir, {"depth", "5", "wavelet", wavelet});
        }
    }
}

// The two reports of a run stopped for lack of memory: that of the node blocks, or that of any
// other allocation.
enum class OutOfMemoryStop { Nodes, Other, Either };

// True when report is one report of a run stopped for lack of memory, once, and of the kind
// asked for.
bool isOneOutOfMemoryReport(const std::string& report, OutOfMemoryStop stop) {
    const std::string nodes = "out of memory after ";
    const std::string nodesEnd = " bytes; stopping\n";
    if (std::count(report.begin(), report.end(), '\n') != 1) {
        return false;
    }
    if (report.rfind(nodes, 0) == 0) {
        return stop != OutOfMemoryStop::Other && report.size() > nodes.size() + nodesEnd.size() &&
               report.compare(report.size() - nodesEnd.size(), nodesEnd.size(), nodesEnd) == 0 &&
               report.find(" octree nodes of ") != std::string::npos;
    }
    return stop != OutOfMemoryStop::Nodes &&
           report == "slabwave: out of memory; the run was stopped, its unfinished output "
                     "removed, and files of earlier runs left as they were\n";
}

// The "bounded_run: peak data N KiB" line of standard error, as N; -1 without one.
long long peakDataKibibytes(const std::string& standardError) {
    const std::string head = "bounded_run: peak data ";
    const size_t at = standardError.rfind(head);
    return at == std::string::npos ? -1 : std::atoll(standardError.c_str() + at + head.size());
}

// Memory running out while work threads make the tree's nodes and add its terms. In a run of
// one slab the reading thread only hands the points over to the inserting threads, so the limit
// (far below what the whole tree takes) is met on an inserting thread, by a node block or by the
// terms it adds; in a streamed run the limit is met later, in the first pass or in the second
// with the surface of the first slabs already written to the unfinished output, by a node or by
// any other allocation of a work thread (a batch of terms, a buffer of the surface), and the
// case meant to meet it by a batch of terms must end with the report of an allocation other than
// the nodes'. Either way the run must end as on one thread: one report, once, on standard error,
// the lines printed before it flushed, the out-of-memory status, and the earlier output as it
// was, with no unfinished file beside it. Which thread gets there first varies, so each case
// runs a few times. The data limit (private writable memory: the heap, the chunks of nodes and
// the threads' stacks, each pinned to 8 MiB) grows with the thread count by a stack. The
// streamed Haar run holds little more at its peak than once its threads have started, so its
// limit is taken from its own peak, measured first by a run without a limit: nine tenths of it,
// which the run must pass. A run that is not stopped within the time bound fails as killed.
TEST_F(SlabwaveProgram, OutOfMemoryOnWorkThreadsStopsTheRunOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a data limit";
#endif
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int dataKibibytes; // beside the threads' stacks; 0: from the peak of a run without limit
        OutOfMemoryStop stop;
    };
    const Case cases[] = {
        {"haar, one slab", {"stream", "f", "wavelet", "haar"}, 50000, OutOfMemoryStop::Either},
        {"daub4, one slab", {"stream", "f", "wavelet", "daub4"}, 50000, OutOfMemoryStop::Either},
        {"haar, streamed", {"wavelet", "haar"}, 0, OutOfMemoryStop::Either},
        {"daub4, streamed", {"wavelet", "daub4"}, 32000, OutOfMemoryStop::Either},
        // Here a work thread's batch of terms grows beyond the limit before the nodes do.
        {"daub4, streamed, terms outgrowing the memory",
         {"wavelet", "daub4"},
         57000,
         OutOfMemoryStop::Other},
    };
    const std::string dir = freshDirectory("out_of_memory_on_threads");
    writePoints(dir + "/in.pts", sortedSphere(200000));
    for (const Case& c : cases) {
        for (const int threads : {2, 3, 4, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            std::vector<std::string> command = {
                "pts",         "in.pts", "depth",   "10",
                "fill_in_mem", "f",      "threads", std::to_string(threads)};
            command.insert(command.end(), c.options.begin(), c.options.end());
            const auto bounded = [&](const std::string& limits, bool isPeakAsked) {
                std::vector<std::string> arguments = {
                    "20", "0", "/bin/sh", "-c", limits + " && exec \"$0\" \"$@\"", Slabwave};
                if (isPeakAsked) {
                    arguments.insert(arguments.begin(), "--peak-data");
                }
                arguments.insert(arguments.end(), command.begin(), command.end());
                return runProgram(programPath("bounded_run"), arguments, dir);
            };
            long long dataKibibytes = c.dataKibibytes + 8192LL * threads;
            if (c.dataKibibytes == 0) {
                std::filesystem::remove(dir + "/output00.bobj");
                const ProgramResult unlimited = bounded("ulimit -s 8192", true);
                ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.standardError;
                const long long peak = peakDataKibibytes(unlimited.standardError);
                ASSERT_GT(peak, 0) << unlimited.standardError;
                dataKibibytes = peak * 9 / 10;
            }
            const std::string limits =
                "ulimit -s 8192 && ulimit -d " + std::to_string(dataKibibytes);
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE("run " + std::to_string(run));
                writeFileBytes(dir + "/output00.bobj", "earlier run");
                const ProgramResult result = bounded(limits, false);
                ASSERT_EQ(result.exitStatus, ExitOutOfMemory) << result.standardError;
                EXPECT_TRUE(isOneOutOfMemoryReport(result.standardError, c.stop))
                    << result.standardError;
                EXPECT_NE(result.standardOutput.find("read slab 0/"), std::string::npos)
                    << result.standardOutput;
                EXPECT_EQ(directoryListing(dir), "in.pts output00.bobj");
                EXPECT_EQ(readFileBytes(dir + "/output00.bobj"), "earlier run");
            }
        }
    }
}
