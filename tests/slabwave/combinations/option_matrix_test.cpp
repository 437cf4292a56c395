// Every combination of the options that decide which stages run, each as a whole slabwave run
// on one small cloud: a clean exit, a well-formed mesh file, the progress lines that the stage
// lists of both passes print for that combination, and the same mesh bytes and lines (times
// aside) from one thread and from several.
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Combination {
    bool daub4;
    bool stream;
    bool blur;
    bool prune;
    bool ptsNode;
    bool evalPass;
    bool aboveBelow;
    bool surfAtPts;
    bool fillInMem;
};

// Bit i of the index switches option i, in the order of the record.
Combination combinationOf(int index) {
    auto bit = [index](int i) { return ((index >> i) & 1) != 0; };
    return {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8)};
}
constexpr int CombinationCount = 1 << 9;

const char* flag(bool on) {
    return on ? "t" : "f";
}

std::vector<std::string> argumentsFor(const Combination& c, const std::string& pointFile,
                                      const char* threads) {
    return {"threads",     threads,
            "pts",         pointFile,
            "depth",       "5",
            "wavelet",     c.daub4 ? "daub4" : "haar",
            "stream",      flag(c.stream),
            "blur",        flag(c.blur),
            "prune",       flag(c.prune),
            "pts_node",    flag(c.ptsNode),
            "eval_pass",   flag(c.evalPass),
            "above_below", flag(c.aboveBelow),
            "surf_at_pts", flag(c.surfAtPts),
            "fill_in_mem", flag(c.fillInMem)};
}

std::string describe(const Combination& c) {
    std::ostringstream text;
    text << (c.daub4 ? "daub4" : "haar") << " stream " << flag(c.stream) << " blur " << flag(c.blur)
         << " prune " << flag(c.prune) << " pts_node " << flag(c.ptsNode) << " eval_pass "
         << flag(c.evalPass) << " above_below " << flag(c.aboveBelow) << " surf_at_pts "
         << flag(c.surfAtPts) << " fill_in_mem " << flag(c.fillInMem);
    return text.str();
}

// What a run of depth 5 prints, worked out from the grid parameters and the stage lists.
struct ExpectedProgress {
    int cellsPerAxis;
    int slabs;
    int readSlab;
    int evalSlab;
    int blurSlab;
    int surfSlab;
    int averageAtPoints;
    int blurInMemory;
    int firstPass;
    int marchingCubesTables;
    int timeLines; // each of "TIME count" and "TIME coeffs"
    int firstPassDepth;
    int secondPassDepth;
};

ExpectedProgress expectedFor(const Combination& c) {
    ExpectedProgress e{};
    // Haar: 32 cells, slabDepth 2 (4 slabs) streaming, one slab otherwise, leaves at depth 4.
    // Daubechies-4: 128 cells, slabDepth 4 (16 slabs) streaming, 2 slabs otherwise, leaves 6.
    e.cellsPerAxis = c.daub4 ? 128 : 32;
    e.slabs = c.daub4 ? (c.stream ? 16 : 2) : (c.stream ? 4 : 1);
    e.firstPassDepth = c.daub4 ? 4 : 2;
    e.secondPassDepth = c.daub4 ? 6 : 4;
    const bool evaluates = c.evalPass || c.daub4; // the Daubechies-4 basis forces eval_pass
    const int passes = c.stream ? 2 : 1;
    e.readSlab = passes * e.slabs; // one reading stage per pass, combined or separate
    e.evalSlab = evaluates ? e.slabs + (c.stream ? 1 : 0) : 0; // plus the whole grid
    e.blurSlab = c.blur ? e.slabs : 0;
    e.surfSlab = e.slabs;
    // Streaming: once after the first pass. Otherwise the blur stage or the iso-value stage
    // recomputes it at every slab.
    e.averageAtPoints = c.stream ? 1 : e.slabs;
    e.blurInMemory = c.stream && c.blur ? 1 : 0;
    e.firstPass = c.stream ? 1 : 0;
    e.marchingCubesTables = passes;
    e.timeLines = !c.daub4 && !c.prune ? e.slabs : 0; // the combined second-pass stage
    return e;
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

// The first slab progress line ("<kind> slab a/n") whose start or grid size is wrong, or "".
std::string badSlabLine(const std::vector<std::string>& lines, const ExpectedProgress& e) {
    const int cellsPerSlab = e.cellsPerAxis / e.slabs;
    for (const std::string& line : lines) {
        for (const char* kind : {"read slab ", "eval slab ", "blur slab ", "surf slab "}) {
            if (line.compare(0, std::strlen(kind), kind) != 0) {
                continue;
            }
            int start = -1;
            int cells = -1;
            char rest = 0;
            const int got =
                std::sscanf(line.c_str() + std::strlen(kind), "%d/%d%c", &start, &cells, &rest);
            // The whole-grid evaluation after the first pass prints its range start 0 too.
            if (got != 2 || cells != e.cellsPerAxis || start < 0 || start >= cells ||
                start % cellsPerSlab != 0) {
                return line;
            }
        }
    }
    return "";
}

// The first way in which bytes break the binary mesh format's rules, or "".
std::string meshProblem(const std::string& bytes) {
    if (bytes.size() % 13 != 0) {
        return "size " + std::to_string(bytes.size()) + " is not a multiple of 13";
    }
    int64_t groupVertices = 0; // vertices since the current group's first vertex
    bool previousWasTriangle = false;
    for (size_t at = 0; at < bytes.size(); at += 13) {
        const int record = static_cast<int>(at / 13);
        const unsigned char tag = static_cast<unsigned char>(bytes[at]);
        if (tag == 0) {
            if (previousWasTriangle) {
                groupVertices = 0;
            }
            ++groupVertices;
            previousWasTriangle = false;
            continue;
        }
        if (tag != 1) {
            return "record " + std::to_string(record) + " has tag " + std::to_string(tag);
        }
        if (at == 0) {
            return "the file starts with a triangle";
        }
        for (int k = 0; k < 3; ++k) {
            int32_t reference = 0;
            std::memcpy(&reference, bytes.data() + at + 1 + 4 * k, 4);
            if (reference > -1 || reference < -groupVertices) {
                return "record " + std::to_string(record) + " refers to " +
                       std::to_string(reference) + " in a group of " +
                       std::to_string(groupVertices) + " vertices";
            }
        }
        previousWasTriangle = true;
    }
    if (!bytes.empty() && !previousWasTriangle) {
        return "the file ends with a vertex";
    }
    return "";
}

struct RunRecord {
    ProgramResult result;
    std::string mesh;
    bool meshExists = false;
    ProgramResult sharedResult; // the same run on several threads
    std::string sharedMesh;
};

} // namespace

namespace {

// A vertex record of any position: the check reads only tags and references.
std::string anyVertexRecord() {
    return std::string(1, '\0') + std::string(12, '\x01');
}

} // namespace

TEST(OptionMatrix, MeshCheckFindsEachBrokenRule) {
    const std::string v = anyVertexRecord();
    const std::string group = v + v + v + triangleRecord(-1, -2, -3);
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty file", "", true},
        {"two groups", group + v + v + v + v + triangleRecord(-4, -1, -2), true},
        {"size not a multiple of 13", group + "x", false},
        {"tag 2", v + v + v + "\x02" + triangleRecord(-1, -2, -3).substr(1), false},
        {"reference beyond its group", group + v + v + v + triangleRecord(-1, -2, -4), false},
        {"reference to a later vertex", v + v + v + triangleRecord(0, -1, -2), false},
        {"starts with a triangle", triangleRecord(-1, -1, -1) + group, false},
        {"ends with a vertex", group + v, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meshProblem(c.bytes).empty(), c.valid) << meshProblem(c.bytes);
    }
}

TEST(OptionMatrix, EveryCombinationRunsCleanlyAndPrintsItsStages) {
    namespace fs = std::filesystem;
    const std::string dir = freshDirectory("option_matrix");
    const ProgramResult made =
        runProgram(programPath("meshgen"), {"pts", "torus", "300", "cloud.pts"}, dir);
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    const ProgramResult sorted = runProgram(programPath("cloudorder"), {"cloud.pts"}, dir);
    ASSERT_EQ(sorted.exitStatus, 0) << sorted.standardError;
    const std::string pointFile = dir + "/cloud.pts";

    // The runs are independent processes, each in its own directory, so they go in parallel.
    std::vector<RunRecord> runs(CombinationCount);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < CombinationCount; i = next++) {
            const std::string runDir = dir + "/run" + std::to_string(i);
            fs::create_directories(runDir);
            const std::string meshPath = runDir + "/output00.bobj";
            runs[i].result = runProgram(programPath("slabwave"),
                                        argumentsFor(combinationOf(i), pointFile, "1"), runDir);
            runs[i].meshExists = fs::exists(meshPath);
            runs[i].mesh = readFileBytes(meshPath);
            runs[i].sharedResult = runProgram(
                programPath("slabwave"), argumentsFor(combinationOf(i), pointFile, "3"), runDir);
            runs[i].sharedMesh = readFileBytes(meshPath);
            fs::remove_all(runDir);
        }
    };
    const unsigned workerCount = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < workerCount; ++w) {
        workers.emplace_back(worker);
    }
    for (std::thread& w : workers) {
        w.join();
    }

    for (int i = 0; i < CombinationCount; ++i) {
        const Combination c = combinationOf(i);
        SCOPED_TRACE(describe(c));
        const ProgramResult& r = runs[i].result;
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.standardError, "");
        EXPECT_TRUE(runs[i].meshExists);
        EXPECT_EQ(meshProblem(runs[i].mesh), "");
        EXPECT_GT(runs[i].mesh.size(), 0u) << "no surface from a torus";

        const std::vector<std::string> lines = linesOf(r.standardOutput);
        const ExpectedProgress e = expectedFor(c);
        EXPECT_EQ(countStartingWith(lines, "read slab "), e.readSlab);
        EXPECT_EQ(countStartingWith(lines, "eval slab "), e.evalSlab);
        EXPECT_EQ(countStartingWith(lines, "blur slab "), e.blurSlab);
        EXPECT_EQ(countStartingWith(lines, "surf slab "), e.surfSlab);
        EXPECT_EQ(countStartingWith(lines, "calc average func val at pts"), e.averageAtPoints);
        EXPECT_EQ(countStartingWith(lines, "blur in memory"), e.blurInMemory);
        EXPECT_EQ(countStartingWith(lines, "starting first pass"), e.firstPass);
        EXPECT_EQ(countStartingWith(lines, "starting second pass"), 1);
        EXPECT_EQ(countStartingWith(lines, "init marching cubes table"), e.marchingCubesTables);
        EXPECT_EQ(countStartingWith(lines, "TIME count "), e.timeLines);
        EXPECT_EQ(countStartingWith(lines, "TIME coeffs "), e.timeLines);
        EXPECT_EQ(badSlabLine(lines, e), "");
        EXPECT_EQ(countStartingWith(lines, "depth of tree in first pass: " +
                                               std::to_string(e.firstPassDepth)),
                  e.firstPass);
        EXPECT_EQ(countStartingWith(lines, "depth of tree in second pass: " +
                                               std::to_string(e.secondPassDepth)),
                  1);
        if (!c.prune) {
            EXPECT_EQ(countStartingWith(lines, "nodes pruned: 0"), 1);
        }
        EXPECT_EQ(countStartingWith(lines, "total time: "), 1);

        EXPECT_EQ(runs[i].sharedResult.exitStatus, 0);
        EXPECT_TRUE(runs[i].sharedMesh == runs[i].mesh) << "three threads wrote other bytes";
        EXPECT_EQ(withoutTimes(runs[i].sharedResult.standardOutput),
                  withoutTimes(r.standardOutput));
    }
}
