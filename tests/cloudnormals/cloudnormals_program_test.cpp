// cloudnormals run as a program: refusals, the file it leaves, the in-place rule.
#include "common/coordinate_shift.h"
#include "common/point_file.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs cloudnormals as a separate program on small point files built in memory, then checks its
// exit status, its messages and the bytes it leaves on disk. Each case of a test starts from a
// fresh directory, writes its inputs there, runs the program inside it and reads the files back.
// The successful runs are compared record by record with the input, so a changed position or
// header shows as well as a wrong normal. The refused runs must leave the directory as it was
// before the run.
const std::string Cloudnormals = programPath("cloudnormals");

// A sorted file of a 6 x 6 grid in the plane y = 1 (box (0, 1, 0) to (1, 1, 1)), z ascending,
// every normal normalOf.
std::string planeFile(float normalY = 0.0f) {
    std::string bytes;
    appendFloats(bytes, 0, 1, 0);
    appendFloats(bytes, 1, 1, 1);
    // The count must match the two loops below. The refusal messages rely on it too: 28 header
    // bytes and 36 records of 24 bytes make 892.
    appendInt32(bytes, 36);
    // z follows the outer loop, so the records come out already sorted, in six rows of six equal
    // z. Equal neighbours therefore have to pass as sorted.
    for (int k = 0; k < 6; ++k) {
        for (int i = 0; i < 6; ++i) {
            appendFloats(bytes, 0, normalY, 0);
            appendFloats(bytes, 0.2f * static_cast<float>(i), 1, 0.2f * static_cast<float>(k));
        }
    }
    return bytes;
}

// Expects whole records after a complete header, because the subtraction is unsigned and would
// wrap on anything shorter. The callers compare the size of a written file with that of the input
// before they decode it.
std::vector<PointRecord> recordsOf(const std::string& bytes) {
    std::vector<PointRecord> records((bytes.size() - PointHeaderBytes) / PointRecordBytes);
    // A plain byte copy, which needs PointRecord to have the file's layout: three floats of
    // normal, then three of position, with no padding.
    std::memcpy(records.data(), bytes.data() + PointHeaderBytes,
                records.size() * sizeof(PointRecord));
    return records;
}

TEST(CloudnormalsProgram, WritesUnitNormalsFacingTheViewpointInTheFramesGiven) {
    // The frame file's box is longest along y, so cloudorder turned (x, y, z) into (x, -z, y):
    // the frame's (0.5, 0.5, -5) is the sorted file's (0.5, 5, 0.5), above the plane y = 1, and
    // the frame's +z is the file's -y. The global shift (0, -1000000, 0) puts the user's
    // y = -999995 at the file's y = 5.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        // Writes a .shift side file next to the input, which puts the viewpoint option in the
        // user's unshifted coordinates.
        bool hasShift;
        float facing; // expected normal y
    };
    const Case cases[] = {
        {"viewpoint above", {"--viewpoint", "0.5", "5", "0.5"}, false, 1.0f},
        {"viewpoint below", {"--viewpoint", "0.5", "-5", "0.5"}, false, -1.0f},
        {"viewpoint in a turned frame",
         {"--frame-of", "frame.pts", "--viewpoint", "0.5", "0.5", "-5"},
         false,
         1.0f},
        {"viewpoint less the global shift", {"--viewpoint", "0.5", "-999995", "0.5"}, true, 1.0f},
        // A flat box: patches face up, the box's thinnest side unless told otherwise.
        {"propagation, thinnest side", {}, false, 1.0f},
        {"propagation, up given", {"--up", "0", "-1", "0"}, false, -1.0f},
        {"propagation, the frame's up", {"--frame-of", "frame.pts"}, false, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse one directory name, so it has to come back empty: a points.pts.shift
        // left by the shift case would appear in the listings of the cases after it.
        const std::string dir = freshDirectory("normals_viewpoint");
        writeFileBytes(dir + "/points.pts", planeFile());
        std::string shiftText;
        if (c.hasShift) {
            // The header pointer refers to a temporary string, which lives until the end of this
            // full statement. Splitting the call up would leave the pointer dangling.
            shiftText = formatShiftFile(
                {0.0, -1000000.0, 0.0},
                decodePointHeader(reinterpret_cast<const unsigned char*>(planeFile().data())));
            writeFileBytes(dir + "/points.pts.shift", shiftText);
        }
        // A header with a box of 1 x 4 x 2 and no points, since a frame is given by its box alone.
        // It is written in all cases, used or not, so that the expected listing stays the same.
        std::string frame;
        appendFloats(frame, 0, 0, 0);
        appendFloats(frame, 1, 4, 2);
        appendInt32(frame, 0);
        writeFileBytes(dir + "/frame.pts", frame);
        std::vector<std::string> arguments = c.options;
        arguments.push_back("points.pts");
        arguments.push_back("with_normals.pts");
        const ProgramResult result = runProgram(Cloudnormals, arguments, dir);
        // ASSERT leaves the whole test here, so later cases do not run; the checks below need the
        // output file.
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("Normals complete\n"), std::string::npos);
        EXPECT_EQ(readFileBytes(dir + "/points.pts"), planeFile());
        const std::string written = readFileBytes(dir + "/with_normals.pts");
        ASSERT_EQ(written.size(), planeFile().size());
        EXPECT_EQ(written.substr(0, PointHeaderBytes), planeFile().substr(0, PointHeaderBytes));
        const std::vector<PointRecord> before = recordsOf(planeFile());
        const std::vector<PointRecord> after = recordsOf(written);
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Positions are compared by their bytes, with no tolerance, while normals are computed
            // and get one.
            EXPECT_EQ(std::memcmp(&after[i].position, &before[i].position, sizeof(Vec3f)), 0);
            EXPECT_NEAR(after[i].normal.x, 0.0f, 1e-5f);
            EXPECT_NEAR(after[i].normal.y, c.facing, 1e-5f);
            EXPECT_NEAR(after[i].normal.z, 0.0f, 1e-5f);
        }
        if (c.hasShift) {
            // The output carries the input's shift in its own side file.
            EXPECT_EQ(readFileBytes(dir + "/with_normals.pts.shift"), shiftText);
        } else {
            // Also shows that no side file appears for an input without a shift, and that no
            // temporary file stays behind.
            EXPECT_EQ(directoryListing(dir), "frame.pts points.pts with_normals.pts");
        }
    }
}

TEST(CloudnormalsProgram, IfMissingEstimatesOnlyTheNormalsThatAreMissing) {
    // The upper half of the plane's records (numbers 18 to 35) carry (0, -0.25, 0) in the case
    // "some given": they keep it, and the others follow them to -y rather than to the box's
    // thinnest side, +y, where patches would start on their own.
    struct Case {
        const char* name;
        int firstGiven; // records from this number on carry a normal
        // Text that standard output must contain; null where the case checks none.
        const char* output;
    };
    const Case cases[] = {
        {"none given", 36, nullptr},
        {"some given", 18, "18 points kept the normals they carry\n"},
        {"all given", 0, "Points carry normals; left as they are\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = planeFile();
        // Deliberately not of unit length, so a given normal that was rescaled to length 1 would
        // fail the byte comparison below.
        const float given = -0.25f;
        for (int i = c.firstGiven; i < 36; ++i) {
            // Overwrites only the normal's y, 4 bytes into the record. For record 18 that is byte
            // 28 + 18 * 24 + 4 = 464.
            std::memcpy(before.data() + PointHeaderBytes + i * PointRecordBytes + 4, &given, 4);
        }
        const std::string dir = freshDirectory("normals_if_missing");
        writeFileBytes(dir + "/points.pts", before);
        const ProgramResult result = runProgram(Cloudnormals, {"--if-missing", "points.pts"}, dir);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        if (c.output != nullptr) {
            EXPECT_NE(result.standardOutput.find(c.output), std::string::npos)
                << result.standardOutput;
        }
        const std::string after = readFileBytes(dir + "/points.pts");
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after.substr(0, PointHeaderBytes), before.substr(0, PointHeaderBytes));
        const std::vector<PointRecord> records = recordsOf(after);
        for (int i = 0; i < 36; ++i) {
            const std::size_t at = PointHeaderBytes + i * PointRecordBytes;
            if (i >= c.firstGiven) {
                EXPECT_EQ(after.substr(at, PointRecordBytes), before.substr(at, PointRecordBytes));
            } else {
                // Reached only for records without a normal. With 18 given they follow those to
                // -y; with none given (firstGiven 36) they take the thinnest side, +y.
                const float facing = c.firstGiven < 36 ? -1.0f : 1.0f;
                EXPECT_NEAR(records[i].normal.y, facing, 1e-5f) << "record " << i;
            }
        }
        EXPECT_EQ(directoryListing(dir), "points.pts");
    }
}

TEST(CloudnormalsProgram, RefusesBadInputAndLeavesEveryFileAsItWas) {
    std::string unsorted = planeFile();
    // The last record's z (its last float) below the one before it.
    const float low = 0.1f;
    // The last record had z = 1, like record 34 before it; 0.1 puts it below, so record 35,
    // counted from 0, is the one reported.
    std::memcpy(unsorted.data() + unsorted.size() - 4, &low, 4);
    std::string notFinite = planeFile();
    const float nan = std::nanf("");
    // Skips three records and the 12 bytes of normal, which lands on the x of record 3's position.
    std::memcpy(notFinite.data() + PointHeaderBytes + 3 * PointRecordBytes + 12, &nan, 4);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> arguments;
        // 1 for records out of order or not finite and for an input that cannot be opened; 2 for
        // bad options, an unreadable frame and files of the wrong length.
        int status;
        // The whole of standard error, compared for equality, so any extra line fails the case.
        const char* message;
    };
    // Lengths miss by a single byte: 891 of 892 for the file, 27 of 28 for the header. In the case
    // with a short viewpoint, the file name falls where the third number belongs.
    const Case cases[] = {
        {"unsorted",
         unsorted,
         {"points.pts"},
         1,
         "point file points.pts is not sorted by z (record 35 lies below the one before it); "
         "sort it with cloudorder first. No normals were written\n"},
        {"unsorted into another file",
         unsorted,
         {"points.pts", "old.pts"},
         1,
         "point file points.pts is not sorted by z (record 35 lies below the one before it); "
         "sort it with cloudorder first. No normals were written\n"},
        {"position not finite",
         notFinite,
         {"points.pts"},
         1,
         "point file points.pts: record 3 has a position that is not finite; no normals were "
         "written\n"},
        {"cut short",
         planeFile().substr(0, planeFile().size() - 1),
         {"points.pts"},
         2,
         "point file points.pts holds 891 bytes, where its header's 36 points need 892; no "
         "normals were written\n"},
        {"header cut short",
         planeFile().substr(0, 27),
         {"points.pts"},
         2,
         "point file points.pts is shorter than its 28-byte header\n"},
        {"missing", planeFile(), {"absent.pts"}, 1, "cannot open point file absent.pts\n"},
        {"two neighbours",
         planeFile(),
         {"--neighbours", "2", "points.pts"},
         2,
         "--neighbours needs a whole number from 3 to 1000\n"},
        {"viewpoint cut short",
         planeFile(),
         {"--viewpoint", "1", "2", "points.pts"},
         2,
         "--viewpoint needs three finite numbers\n"},
        {"radius not positive",
         planeFile(),
         {"--radius", "0", "points.pts"},
         2,
         "--radius needs a positive number\n"},
        {"frame missing",
         planeFile(),
         {"--frame-of", "absent.pts", "points.pts"},
         2,
         "--frame-of absent.pts: cannot read its point file header\n"},
        {"if-missing into another file",
         planeFile(),
         {"--if-missing", "points.pts", "b.pts"},
         2,
         "--if-missing works in place; name one file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("normals_refusal");
        writeFileBytes(dir + "/points.pts", c.bytes);
        // Present in all cases, and named as the output in one of them, where a refusal must come
        // without truncating or replacing it.
        writeFileBytes(dir + "/old.pts", "old");
        const ProgramResult result = runProgram(Cloudnormals, c.arguments, dir);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.standardError, c.message);
        EXPECT_EQ(readFileBytes(dir + "/points.pts"), c.bytes);
        EXPECT_EQ(readFileBytes(dir + "/old.pts"), "old");
        // Catches a partial output or temporary file, and the b.pts that the last case names but
        // must not create.
        EXPECT_EQ(directoryListing(dir), "old.pts points.pts");
    }
}

} // namespace
