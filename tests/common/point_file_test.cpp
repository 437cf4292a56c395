/*
 * Checks the binary point file: a 28-byte header with the box corners and point count, then 24
 * bytes per record. A small file built in memory is inspected at fixed offsets, read and written
 * back, and cut at every possible length. Together the tests pin down the layout, so a change to
 * the header or record structs that alters the bytes on disk fails here.
 */
#include "common/point_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Three records with distinct bytes everywhere, after a header with a 2 x 1 x 1 box.
std::string threeRecordFile() {
    PointFileHeader header;
    header.boxMin = {0.0f, 0.0f, 0.0f};
    header.boxMax = {2.0f, 1.0f, 1.0f};
    header.numPoints = 3;
    // Each record gives the normal first, then the position. Negative zero and 1e-30 are there
    // because a conversion on the way could change their bits.
    const PointRecord records[3] = {{{0.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.125f}},
                                    {{-0.0f, 1e-30f, -3.5f}, {2.0f, 1.0f, 1.0f}},
                                    {{7.0f, 8.0f, 9.0f}, {0.0f, 0.0f, 0.0f}}};
    std::ostringstream out(std::ios::binary);
    EXPECT_TRUE(writePointHeader(out, header));
    EXPECT_TRUE(writePointRecords(out, records, 3));
    return out.str();
}

} // namespace

TEST(PointFile, LayoutIsLittleEndianNormalThenPosition) {
    const std::string bytes = threeRecordFile();
    ASSERT_EQ(bytes.size(), 28u + 3u * 24u);
    float boxMaxX = 0.0f;
    // Offset 12 skips the three floats of boxMin; the count at 24 follows all six box floats.
    std::memcpy(&boxMaxX, bytes.data() + 12, 4);
    EXPECT_FLOAT_EQ(boxMaxX, 2.0f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[24]), 3u); // numPoints, low byte first
    EXPECT_EQ(bytes[25], 0);
    float firstNormalZ = 0.0f;
    float firstPositionX = 0.0f;
    // The first record starts at 28, so its third normal float is 8 bytes in and its position
    // begins 12 bytes in.
    std::memcpy(&firstNormalZ, bytes.data() + 28 + 8, 4);
    std::memcpy(&firstPositionX, bytes.data() + 28 + 12, 4);
    EXPECT_FLOAT_EQ(firstNormalZ, 1.0f);
    EXPECT_FLOAT_EQ(firstPositionX, 0.5f);
}

TEST(PointFile, RoundTripIsByteIdentical) {
    const std::string bytes = threeRecordFile();
    std::istringstream in(bytes, std::ios::binary);
    PointFileHeader header;
    ASSERT_TRUE(readPointHeader(in, header));
    ASSERT_EQ(header.numPoints, 3);
    std::vector<PointRecord> records(3);
    ASSERT_EQ(readPointRecords(in, records.data(), 3), 3);
    std::ostringstream out(std::ios::binary);
    writePointHeader(out, header);
    writePointRecords(out, records.data(), 3);
    // Comparing bytes instead of fields also catches a lost sign of zero.
    EXPECT_EQ(out.str(), bytes);
}

TEST(PointFile, EveryPrefixReadsShort) {
    const std::string bytes = threeRecordFile();
    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        std::istringstream in(bytes.substr(0, length), std::ios::binary);
        PointFileHeader header;
        const bool hasHeader = readPointHeader(in, header);
        EXPECT_EQ(hasHeader, length >= 28);
        if (!hasHeader) {
            continue;
        }
        std::vector<PointRecord> records(3);
        const int64_t whole = readPointRecords(in, records.data(), 3);
        // Only whole records count: a prefix of 75 bytes leaves 47 after the header, which is 1
        // record and 23 bytes of a second.
        EXPECT_EQ(whole, static_cast<int64_t>((length - 28) / 24));
    }
}

TEST(PointFile, EmptyCloudIsTwentyEightBytes) {
    PointFileHeader header;
    std::ostringstream out(std::ios::binary);
    writePointHeader(out, header);
    // With a count of 0 the null pointer must not be read, and nothing may be added after the
    // header.
    writePointRecords(out, nullptr, 0);
    EXPECT_EQ(out.str().size(), 28u);
    EXPECT_EQ(pointFileBytes(0), 28);
    // The total of 2400000028 is above 2147483647, so the size has to be computed in 64 bits.
    EXPECT_EQ(pointFileBytes(100000000), 28 + 2400000000LL); // no 32-bit overflow
}
