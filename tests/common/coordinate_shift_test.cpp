/*
 * Checks how large double coordinates are made small enough for floats and restored later. A shift
 * is chosen from the first point, subtracted from each coordinate before the cast to float, turned
 * along with the stream axis, and kept as text in a side file next to the point file. That text
 * also records the point count and box, which tie it to one point file. Comparisons are mostly by
 * bits, because a restored coordinate has to equal the original, sign of zero included.
 */
#include "common/coordinate_shift.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

// The box holds values that careless text output would damage: a negative zero, 1e-38 below the
// smallest normal float, and the largest finite float.
PointFileHeader sampleHeader() {
    PointFileHeader header;
    header.boxMin = {-1.5f, 0.1f, -0.0f};
    header.boxMax = {2.0f, 1e-38f, 3.4028235e38f};
    header.numPoints = 12;
    return header;
}

// Plain == would accept -0.0 for 0.0, so a lost sign would go unnoticed.
bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller reads it.
void writeAll(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

} // namespace

TEST(CoordinateShift, RuleKeepsSmallCoordinatesAndRoundsLargeOnes) {
    struct Case {
        double c;
        double shift;
    };
    // Below 10000 in magnitude the shift is 0; from there on it is the coordinate rounded to the
    // nearest 100, halves away from zero: 500049.99 gives 500000, 500050 gives 500100 and -5000050
    // gives -5000100. Infinity and NaN give 0, so they never become a shift.
    const Case cases[] = {
        {0.0, 0.0},
        {9999.99, 0.0},
        {-9999.99, 0.0},
        {10000.0, 10000.0},
        {500049.99, 500000.0},
        {500050.0, 500100.0},
        {-5000050.0, -5000100.0},
        {4999950.01, 5000000.0},
        {1e300, 1e300},
        {std::numeric_limits<double>::infinity(), 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const Case& c : cases) {
        // The middle coordinate stays at 1.0 to show that each axis is decided on its own: y keeps
        // shift 0 even when x and z get a large one.
        const CoordinateShift shift = shiftForFirstPoint(c.c, 1.0, c.c);
        EXPECT_EQ(shift.x, c.shift) << c.c;
        EXPECT_EQ(shift.y, 0.0);
        EXPECT_EQ(shift.z, c.shift) << c.c;
    }
}

// A coordinate whose distance from the shift fits in a float's 24 bits comes back to its last
// bit after the subtraction, the float and the addition.
TEST(CoordinateShift, ShiftedCoordinatesComeBackExactly) {
    const double shift = 5000000.0;
    // The last value lies 0x1.fffffep-3 below the shift, a distance that uses all 24 significant
    // bits of a float.
    const double coordinates[] = {5000000.0, 5000000.125, 4999999.0000002384185791015625,
                                  5000123.4375, 5000000.0 - 0x1.fffffep-3};
    for (const double c : coordinates) {
        float local = 0.0f;
        ASSERT_TRUE(shiftToLocal(c, shift, local));
        EXPECT_TRUE(sameBits(static_cast<double>(local) + shift, c)) << c;
    }
    // Any coordinate comes back within half a float step of its distance from the shift.
    const double c = 5000000.123456789;
    float local = 0.0f;
    ASSERT_TRUE(shiftToLocal(c, shift, local));
    // The distance 0.1234... lies between 2^-4 and 2^-3, where neighbouring floats are 2^-27
    // apart, so rounding moves it by at most 2^-28.
    EXPECT_LE(std::fabs(static_cast<double>(local) + shift - c), 0x1p-28);
}

TEST(CoordinateShift, LocalValueBeyondFloatIsRefused) {
    float local = 0.0f;
    EXPECT_FALSE(shiftToLocal(1e39, 0.0, local));
    EXPECT_FALSE(shiftToLocal(-1e39, 0.0, local));
    EXPECT_FALSE(shiftToLocal(std::numeric_limits<double>::quiet_NaN(), 0.0, local));
    // The range check applies to the difference, not to the coordinate: 1e39 is beyond float, but
    // 1e39 - 1e39 is 0 and fits.
    EXPECT_TRUE(shiftToLocal(1e39, 1e39, local));
    EXPECT_EQ(local, 0.0f);
}

TEST(CoordinateShift, TurnsComeBackExactly) {
    const CoordinateShift shift{500000.25, -5000000.0, 0.1};
    for (const int axis : {0, 1, 2}) {
        // A turn only swaps and negates components, which loses no bits in floating point, so the
        // way back can be compared bit for bit.
        const CoordinateShift back = turnShiftBack(turnShift(shift, axis), axis);
        EXPECT_TRUE(sameBits(back.x, shift.x) && sameBits(back.y, shift.y) &&
                    sameBits(back.z, shift.z))
            << axis;
    }
    const CoordinateShift turnedX = turnShift(shift, 0);
    EXPECT_EQ(turnedX.x, -0.1);
    EXPECT_EQ(turnedX.z, 500000.25);
    const CoordinateShift turnedY = turnShift(shift, 1);
    EXPECT_EQ(turnedY.y, -0.1);
    EXPECT_EQ(turnedY.z, -5000000.0);
}

TEST(CoordinateShift, FileTextRoundTripsEveryBit) {
    // These need care in text: 0.1 + 0.2 takes 17 digits (0.30000000000000004), 4.9e-324 is the
    // smallest positive double, and nextafter gives a neighbour one bit away from 1e6. Writing
    // -value as y covers the other sign.
    const double values[] = {500000.0, 0.1 + 0.2, -5000000.000000001,      1e300,
                             4.9e-324, -0.0,      std::nextafter(1e6, 2e6)};
    const PointFileHeader header = sampleHeader();
    for (const double value : values) {
        const CoordinateShift shift{value, -value, 1.0};
        CoordinateShift read;
        PointFileHeader readHeader;
        std::string problem;
        ASSERT_TRUE(parseShiftFile(formatShiftFile(shift, header), read, readHeader, problem))
            << problem;
        EXPECT_TRUE(sameBits(read.x, shift.x) && sameBits(read.y, shift.y)) << value;
        EXPECT_EQ(readHeader.numPoints, 12);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(std::bit_cast<uint32_t>(readHeader.boxMin[axis]),
                      std::bit_cast<uint32_t>(header.boxMin[axis]));
            EXPECT_EQ(std::bit_cast<uint32_t>(readHeader.boxMax[axis]),
                      std::bit_cast<uint32_t>(header.boxMax[axis]));
        }
    }
    // Numbers are written in the shortest form that reads back to the same bits, so 0.1f appears
    // as 0.1, and negative zero keeps its sign as -0.
    EXPECT_EQ(formatShiftFile({500000.0, 5000000.0, 0.0}, sampleHeader()),
              "coordinate shift\nshift 500000 5000000 0\n"
              "of 12 points in box -1.5 0.1 -0 2 1e-38 3.4028235e+38\n");
}

TEST(CoordinateShift, BrokenFilesAreRefused) {
    // Apart from the empty text, each entry breaks one rule: the first line, the number of shift
    // values, their being finite numbers, the presence of the last line, six box values, a whole
    // point count, or nothing after the third line.
    const char* const texts[] = {
        "",
        "coordinate shifts\nshift 1 2 3\nof 1 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2\nof 1 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 3 4\nof 1 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 x\nof 1 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 inf\nof 1 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 3\n",
        "coordinate shift\nshift 1 2 3\nof 1 points in box 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 3\nof 1.5 points in box 0 0 0 0 0 0\n",
        "coordinate shift\nshift 1 2 3\nof 1 points in box 0 0 0 0 0 0\nmore\n",
    };
    for (const char* text : texts) {
        CoordinateShift shift;
        PointFileHeader header;
        // Fresh for each text, so a message left by an earlier refusal cannot satisfy the check
        // below.
        std::string problem;
        EXPECT_FALSE(parseShiftFile(text, shift, header, problem)) << text;
        EXPECT_FALSE(problem.empty());
    }
    CoordinateShift shift;
    PointFileHeader header;
    std::string problem;
    // Windows line ends are accepted, and so is NaN in the box, although an infinite shift is
    // refused.
    EXPECT_TRUE(parseShiftFile("coordinate shift\r\nshift 1 2 3\r\nof 1 points in box 0 0 0 0 0 "
                               "nan\r\n",
                               shift, header, problem))
        << problem;
}

TEST(CoordinateShift, SideFileBelongsToItsPointFile) {
    const std::string pointName = "coordinate_shift_side.pts";
    const std::string sideName = shiftFileNameFor(pointName);
    // A side file left by an earlier run would be read in place of the missing one this step
    // needs.
    std::filesystem::remove(sideName);
    const PointFileHeader header = sampleHeader();
    // Starts nonzero so that the check below proves the read itself stored zero.
    CoordinateShift shift{1.0, 1.0, 1.0};
    std::string problem;
    ASSERT_TRUE(readShiftOf(pointName, header, shift, problem));
    EXPECT_TRUE(shift.isZero());

    ASSERT_TRUE(writeShiftOf(pointName, header, {500000.0, 5000000.5, 0.0}, problem)) << problem;
    ASSERT_TRUE(readShiftOf(pointName, header, shift, problem)) << problem;
    EXPECT_EQ(shift.y, 5000000.5);

    PointFileHeader other = header;
    other.numPoints = 13;
    EXPECT_FALSE(readShiftOf(pointName, other, shift, problem));
    EXPECT_NE(problem.find("belongs to another point file"), std::string::npos) << problem;
    other = header;
    // This is the next float above 2.0, so the box has to match exactly, not within a tolerance.
    other.boxMax.x = 2.0000002f;
    EXPECT_FALSE(readShiftOf(pointName, other, shift, problem));

    writeAll(sideName, "coordinate shift\nshift 1 2\n");
    EXPECT_FALSE(readShiftOf(pointName, header, shift, problem));
    EXPECT_NE(problem.find(sideName), std::string::npos) << problem;

    // The zero shift is said by having no side file.
    ASSERT_TRUE(writeShiftOf(pointName, header, {}, problem)) << problem;
    // The broken side file from the previous step still existed, so writing a zero shift has to
    // delete it; otherwise the next read would fail on it.
    EXPECT_FALSE(std::filesystem::exists(sideName));
}
