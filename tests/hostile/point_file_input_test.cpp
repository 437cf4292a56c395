// Point stream files that are empty, cut, lying about their size, or full of values no cloud
// has, fed to slabwave and to cloudorder (sorting to a second name and in place).
#include "tests/hostile/hostile_case.h"
#include "tests/hostile/point_bytes.h"
#include "tests/programs/program_runner.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Builds damaged and extreme point stream files in memory and turns them into cases for two
// programs. One table pairs the contents of x.pts with the outcomes accepted from slabwave and
// from cloudorder. slabwaveCases and cloudorderCases both walk that table, wrap its rows as
// HostileCase values and add cases that need more than file contents, such as a directory in the
// way or a memory limit. The parameterised tests at the end hand these to runHostileCase, so
// preparation, arguments, accepted outcomes and output check travel as data.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
const Xyz UnitMin{-1, -1, -1};
const Xyz UnitMax{1, 1, 1};
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();

// One row of the table. The outcome fields are bit masks, so Success | Refusal accepts either
// ending. The case builders call bytes once and keep the resulting string.
struct PointFileCase {
    std::string name;
    std::function<std::string()> bytes; // contents of x.pts
    unsigned slabwave;                  // accepted outcomes; 0: not run
    unsigned cloudorder;
    std::string slabwaveKnownFailure = {};
};

// Replaces one of 200 sphere records and leaves the count at 200, so the size still agrees with
// the header and the new values are what the program has to judge. The index must lie in 0 to 199.
// To stay sorted, a replacement needs a z that fits its place: record i has z = -1 + 2 * (i + 0.5)
// / 200.
std::string sphereWith(int index, PointBytesRecord record, Xyz boxMin = UnitMin,
                       Xyz boxMax = UnitMax) {
    std::vector<PointBytesRecord> records = sphereRecords(200);
    records[static_cast<size_t>(index)] = record;
    return pointFile(boxMin, boxMax, 200, records);
}

std::string sphereInBox(Xyz boxMin, Xyz boxMax) {
    return pointFile(boxMin, boxMax, 200, sphereRecords(200));
}

std::vector<PointFileCase> pointFileCases() {
    std::vector<PointFileCase> cases = {
        {"EmptyFile", [] { return std::string(); }, Refusal, Refusal},
        {"CountAboveRecords", [] { return pointFile(UnitMin, UnitMax, 11, sphereRecords(10)); },
         Refusal, Refusal},
        {"NegativeCount", [] { return pointFile(UnitMin, UnitMax, -5, sphereRecords(3)); }, Refusal,
         Refusal},
        {"CountInt32MaxInTinyFile", [] { return pointHeader(UnitMin, UnitMax, Int32Max); }, Refusal,
         Refusal},
        // cloudorder turns and sorts whatever box it is given (an axis whose maximum is below
        // its minimum is named and the run goes on), so it may succeed on these boxes.
        {"NanInBox",
         [] {
             // Comparisons with NaN are false, so a test for a maximum below its minimum does not
             // catch this box.
             return sphereInBox({NaN, -1, -1}, UnitMax);
         },
         Refusal, Success | Refusal},
        {"InfinityInBox",
         [] {
             return sphereInBox(UnitMin, {1, Inf, 1});
         },
         Refusal, Success | Refusal},
        {"NegativeInfinityInBox",
         [] {
             return sphereInBox({-1, -1, -Inf}, UnitMax);
         },
         Refusal, Success | Refusal},
        {"MaxBelowMinBox", [] { return sphereInBox(UnitMax, UnitMin); }, Refusal,
         Success | Refusal},
        {"AllPointsEqual",
         [] {
             // Header and records agree here, but minimum and maximum are both 0.5 on the three
             // axes, so the box has no extent.
             const std::vector<PointBytesRecord> same(10, {{0, 0, 1}, {0.5f, 0.5f, 0.5f}});
             return soundPointFile(same);
         },
         Refusal, Success},
        {"NanPosition",
         [] {
             // Records 4 and 6 have z -0.955 and -0.935, so -0.95 keeps the order and the NaN in x
             // is the one thing wrong.
             return sphereWith(5, {{1, 0, 0}, {NaN, 0, -0.95f}});
         },
         Refusal, Success | Refusal},
        {"InfinitePosition",
         [] {
             return sphereWith(5, {{1, 0, 0}, {Inf, 0, -0.95f}});
         },
         Refusal, Success | Refusal},
        {"NanPositionZ",
         [] {
             return sphereWith(5, {{1, 0, 0}, {0, 0, NaN}});
         },
         Refusal, Success | Refusal},
        {"InfinitePositionZ",
         [] {
             // The last place is where an infinite z still counts as ascending, so the order alone
             // gives no reason to refuse it.
             return sphereWith(199, {{1, 0, 0}, {0, 0, Inf}});
         },
         Refusal, Success | Refusal},
        {"NanNormal",
         [] {
             // The position is the record's own, so box and order stay right and the normal is the
             // one bad value.
             return sphereWith(100, {{NaN, 0, 0}, sphereRecords(200)[100].position});
         },
         Refusal, Success},
        {"RecordsNotSortedByZ",
         [] {
             std::vector<PointBytesRecord> records = sphereRecords(200);
             // Swaps z -0.795 with z 0.505. soundPointFile computes box and count from the
             // records, so the order is all that is wrong.
             std::swap(records[20], records[150]);
             return soundPointFile(records);
         },
         Refusal, Success},
        {"RecordAboveItsBox",
         [] {
             // In last place z 50 still ascends, but it lies far above the box's top at 1.
             return sphereWith(199, {{0, 0, 1}, {0, 0, 50}});
         },
         Refusal, Success},
        // Below the first slab or beside the box: the slab reader has no lower bound and takes
        // such a record into the first slab; either a surface or a refusal is sound.
        {"RecordBelowItsBox",
         [] {
             return sphereWith(0, {{0, 0, -1}, {-50, -50, -50}});
         },
         Success | Refusal, Success},
        {"RecordBesideItsBox",
         [] {
             // z 0 fits between records 99 and 101 (-0.005 and 0.015), and x and y are finite, so
             // the record is wrong by its distance from the box alone.
             return sphereWith(100, {{1, 0, 0}, {1e30f, -1e30f, 0}});
         },
         Success | Refusal, Success},
        {"GarbageBytes", [] { return noiseBytes(1000, 7); }, Refusal, Refusal},
        {"GarbageRecordsBehindSoundHeader",
         [] {
             // The size agrees with the 40 records counted, so the noise has to be judged as
             // floats, not by its length.
             return pointHeader({0, 0, 0}, {1, 1, 1}, 40) + noiseBytes(40 * 24, 11);
         },
         Refusal, Success | Refusal},
        {"NoRecords",
         [] {
             return pointHeader({0, 0, 0}, {1, 1, 1}, 0);
         },
         Success, Success},
        {"SoundCloud", [] { return soundPointFile(sphereRecords(200)); }, Success, Success},
    };
    // A header is 28 bytes: two corners of three floats and a 32-bit count. Sizes 1 to 27 cut
    // inside it; size 0 is EmptyFile. The lambda captures size by value because it runs after the
    // loop variable is gone.
    for (int size = 1; size < 28; ++size) {
        cases.push_back({"HeaderCutAt" + std::to_string(size) + "Bytes",
                         [size] { return soundPointFile(sphereRecords(3)).substr(0, size); },
                         Refusal, Refusal});
    }
    return cases;
}

// cloudorder's output: the input's count of records, in non-decreasing z.
void checkSortedFile(const std::string& path, int32_t count) {
    const std::string bytes = readFileBytes(path);
    ASSERT_EQ(pointCountOf(bytes), count);
    // A failed ASSERT leaves the function, so the loop below steps through whole records: 200 of
    // them make 28 + 4800 = 4828 bytes.
    ASSERT_EQ(bytes.size(), 28 + 24 * static_cast<size_t>(count));
    float previousZ = -Inf;
    for (size_t at = 28; at < bytes.size(); at += 24) {
        float z = 0;
        // z is the sixth float of a record, behind the normal's 12 bytes and the position's x and
        // y, hence 20. It is copied out because the string's bytes need not be aligned for a
        // float.
        std::memcpy(&z, bytes.data() + at + 20, sizeof z);
        // NaN has no place in an order and would fail EXPECT_GE wherever it stood. Passing over it
        // keeps the last real z for comparison: 1, NaN, 0.5 still fails at 0.5.
        if (!std::isnan(z)) {
            EXPECT_GE(z, previousZ) << "record at " << at;
            previousZ = z;
        }
    }
}

HostileCase slabwaveCase(const PointFileCase& c) {
    HostileCase h;
    h.name = c.name;
    // Built now and captured by value, so prepare does not depend on c, which lives in the
    // caller's temporary table.
    const std::string bytes = c.bytes();
    h.prepare = [bytes](const std::string& dir) {
        writeFileBytes(dir + "/x.pts", bytes);
        writeFileBytes(dir + "/output01.bobj", "the second file of an earlier, larger run\n");
    };
    h.surplus = {"output01.bobj"};
    h.arguments = {"pts", "x.pts"};
    h.accept = c.slabwave;
    h.mention = "x.pts";
    h.outputs = {"output00.bobj"};
    h.checkOutput = checkMeshFile;
    h.knownFailure = c.slabwaveKnownFailure;
    return h;
}

std::vector<HostileCase> slabwaveCases() {
    std::vector<HostileCase> cases;
    for (const PointFileCase& c : pointFileCases()) {
        if (c.slabwave != 0) {
            cases.push_back(slabwaveCase(c));
        }
    }
    // A file of the size its header promises, 2^31 - 1 records (51 GB on paper, nothing on
    // disk), whose records lie outside its box: refused without reading them all.
    HostileCase huge;
    // Holes in a sparse file read as zeros, so the records sit at the origin, above the box's top
    // at -1. The size needs 64-bit arithmetic: 28 + 24 * 2147483647 = 51539607556.
    huge.name = "HugeFileOfRecordsOutsideItsBox";
    huge.prepare = [](const std::string& dir) {
        if (!writeSparseFile(dir + "/x.pts", pointHeader({-2, -2, -2}, {-1, -1, -1}, Int32Max),
                             28 + 24 * uint64_t{Int32Max})) {
            GTEST_SKIP() << "this file system cannot hold a sparse file of 51 GB";
        }
    };
    huge.arguments = {"pts", "x.pts"};
    huge.mention = "x.pts";
    huge.outputs = {"output00.bobj"};
    cases.push_back(huge);
    return cases;
}

std::vector<HostileCase> cloudorderCases() {
    std::vector<HostileCase> cases;
    for (const PointFileCase& c : pointFileCases()) {
        if (c.cloudorder == 0) {
            continue;
        }
        const std::string bytes = c.bytes();
        // The output is held to the count the input's header states; an input shorter than a
        // header gives 0.
        const int32_t count = pointCountOf(bytes);
        for (const bool inPlace : {false, true}) {
            HostileCase h;
            // GoogleTest needs unique parameter names within a suite, and the suffix keeps the two
            // forms of a row apart.
            h.name = c.name + (inPlace ? "InPlace" : "ToSecondName");
            h.prepare = [bytes](const std::string& dir) { writeFileBytes(dir + "/x.pts", bytes); };
            h.arguments = inPlace ? std::vector<std::string>{"x.pts"}
                                  : std::vector<std::string>{"x.pts", "y.pts"};
            h.accept = c.cloudorder;
            h.mention = "x.pts";
            h.outputs = {inPlace ? "x.pts" : "y.pts"};
            h.checkOutput = [count](const std::string& path) { checkSortedFile(path, count); };
            cases.push_back(h);
        }
    }

    HostileCase missing;
    missing.name = "MissingInput";
    missing.arguments = {"x.pts", "y.pts"};
    missing.mention = "x.pts";
    missing.outputs = {"y.pts"};
    cases.push_back(missing);

    HostileCase directoryInput;
    directoryInput.name = "InputIsADirectoryInPlace";
    directoryInput.prepare = [](const std::string& dir) {
        std::filesystem::create_directory(dir + "/x.pts");
    };
    directoryInput.arguments = {"x.pts"};
    directoryInput.mention = "x.pts";
    directoryInput.outputs = {"x.pts"};
    cases.push_back(directoryInput);

    const std::string sound = soundPointFile(sphereRecords(200));
    HostileCase directoryOutput;
    directoryOutput.name = "SortTargetIsADirectory";
    directoryOutput.prepare = [sound](const std::string& dir) {
        writeFileBytes(dir + "/x.pts", sound);
        std::filesystem::create_directory(dir + "/y.pts");
    };
    directoryOutput.arguments = {"x.pts", "y.pts"};
    // The input is sound here, so the name expected is the output's.
    directoryOutput.mention = "y.pts";
    directoryOutput.outputs = {"y.pts"};
    cases.push_back(directoryOutput);

    for (const bool inPlace : {false, true}) {
        HostileCase locked;
        locked.name = inPlace ? "UnwritableDirectoryInPlace" : "UnwritableDirectory";
        locked.prepare = [sound](const std::string& dir) { writeFileBytes(dir + "/x.pts", sound); };
        locked.arguments = inPlace ? std::vector<std::string>{"x.pts"}
                                   : std::vector<std::string>{"x.pts", "y.pts"};
        // The name expected is that of a chunk file, not of the output, in both forms.
        locked.mention = "tmp_chunk_00000_";
        locked.outputs = {inPlace ? "x.pts" : "y.pts"};
        locked.lockDirectory = true;
        cases.push_back(locked);
    }

    // 75000001 records of a sound-looking sparse file need a chunk of 1.8 GB: with 1 GB of
    // address space the sort must stop cleanly before writing anything.
    HostileCase huge;
    huge.name = "ChunkLargerThanMemory";
    huge.prepare = [](const std::string& dir) {
        const int32_t count = 75000001;
        // The records read as zeros and lie on the box's lower corner, so the values give no cause
        // for refusal. They take 24 * 75000001 = 1800000024 bytes, against the limit of 1000000000
        // set below.
        if (!writeSparseFile(dir + "/x.pts", pointHeader({0, 0, 0}, {1, 1, 2}, count),
                             28 + 24 * uint64_t{count})) {
            GTEST_SKIP() << "this file system cannot hold a sparse file of 1.8 GB";
        }
    };
    huge.arguments = {"x.pts", "y.pts"};
    huge.mention = "x.pts";
    huge.outputs = {"y.pts"};
    huge.addressSpaceBytes = 1000000000;
    huge.reliesOnAddressSpace = true;
    cases.push_back(huge);
    return cases;
}

// Parameters are registered per suite, so two fixture types keep one program from running on the
// other's cases.
class SlabwavePointFile : public testing::TestWithParam<HostileCase> {};
class CloudorderPointFile : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(SlabwavePointFile, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("slabwave", GetParam());
}

TEST_P(CloudorderPointFile, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("cloudorder", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hostile, SlabwavePointFile, testing::ValuesIn(slabwaveCases()),
                         HostileCaseName());
INSTANTIATE_TEST_SUITE_P(Hostile, CloudorderPointFile, testing::ValuesIn(cloudorderCases()),
                         HostileCaseName());
