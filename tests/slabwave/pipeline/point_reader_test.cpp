#include "common/point_file.h"
#include "slabwave/pipeline/driver.h"
#include "slabwave/pipeline/point_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

// The bytes of a point file: the header as given (numPoints may disagree with the records).
std::string pointFile(Vec3f boxMin, Vec3f boxMax, int32_t numPoints,
                      const std::vector<PointRecord>& records) {
    // The size follows the records and not numPoints, so a test can announce more or fewer records
    // than the bytes hold. One record gives 28 + 24 = 52 bytes.
    std::string bytes(PointHeaderBytes + PointRecordBytes * records.size(), '\0');
    // The fields are copied raw to offsets 0, 12 and 24: minimum corner, maximum corner, count.
    // Together they fill the 28 header bytes.
    std::memcpy(bytes.data(), &boxMin, 12);
    std::memcpy(bytes.data() + 12, &boxMax, 12);
    std::memcpy(bytes.data() + 24, &numPoints, 4);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!records.empty()) {
        std::memcpy(bytes.data() + PointHeaderBytes, records.data(),
                    PointRecordBytes * records.size());
    }
    return bytes;
}

// A record at the given position whose normal tells the records apart.
PointRecord recordAt(Vec3f position, float tag = 0.0f) {
    // The normal comes before the position in a record. The tag goes into the normal's y, where
    // tests find it again as point.normal.y.
    return {{0.0f, tag, 1.0f}, position};
}

// Fixture that gives each test its own file name, resets the program's globals before and after
// it, and deletes the files it wrote.
class PointReader : public testing::Test {
  protected:
    void SetUp() override {
        resetProgramState();
        // Named after the running test, so tests running side by side in one directory do not
        // touch each other's files.
        path_ = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pts";
    }
    void TearDown() override {
        resetProgramState();
        for (const std::string& name : written_) {
            std::remove(name.c_str());
        }
    }

    // Writes the bytes under a name of this test (suffix tells several files apart); returns
    // the name, which also becomes the run's pts option.
    std::string write(const std::string& bytes, const std::string& suffix = "") {
        // The suffix goes in front, so "a" gives "aSecondStreamsBoxAndCountStand.pts". A
        // table-driven test that writes once per case reuses one name and lists it repeatedly; the
        // later removals then find nothing, and their result is ignored.
        written_.push_back(suffix + path_);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader opens it.
        std::ofstream(written_.back(), std::ios::binary) << bytes;
        runConfig.pts = written_.back();
        return written_.back();
    }

    static void configure(Wavelet wavelet, int32_t depth) {
        runConfig.wavelet = wavelet;
        runConfig.depth = depth;
        // These three calls work from the options set above and keep this order. Haar at depth 7
        // and Daub4 at depth 5 both come out at 128 cells per axis.
        applyConsistencyRules();
        computeNodeLayout();
        deriveRunParameters();
    }

    // Opens both streams on the file and reads the headers, as a pass starts.
    static void startPass(const std::string& file) {
        // ASSERT macros return from the function they stand in, so this helper has to return void.
        ASSERT_TRUE(openPointStream(streamA, file));
        ASSERT_TRUE(openPointStream(streamB, file));
        ASSERT_TRUE(readHeaders(streamA, streamB));
    }

    std::string path_;
    // Names of the files written so far, for TearDown to delete.
    std::vector<std::string> written_;
};

} // namespace

// The longest extent, 2, grows by a tenth on each side to 2.4, and each axis then gets that length
// about its own centre. For y the centre is 0.5, so the box runs from 0.5 - 1.2 = -0.7 to 0.5 +
// 1.2 = 1.7.
TEST_F(PointReader, BoxIsPaddedByATenthAndCubedAboutItsCentre) {
    Vec3f lo{0.0f, 0.0f, 0.0f};
    Vec3f hi{2.0f, 1.0f, 1.0f};
    normaliseBox(lo, hi);
    EXPECT_FLOAT_EQ(lo.x, -0.2f);
    EXPECT_FLOAT_EQ(lo.y, -0.7f);
    EXPECT_FLOAT_EQ(lo.z, -0.7f);
    EXPECT_FLOAT_EQ(hi.x, 2.2f);
    EXPECT_FLOAT_EQ(hi.y, 1.7f);
    EXPECT_FLOAT_EQ(hi.z, 1.7f);
}

TEST_F(PointReader, SmallBoxesFarFromTheOriginHoldTheirOwnCorners) {
    // Here a tenth of the extent, or the centre's half unit, rounds away in single precision.
    struct Case {
        const char* name;
        Vec3f lo;
        Vec3f hi;
    };
    // Floats near 1e7 are 1 apart, so neither 1e7 - 0.1 nor the centre 1e7 + 0.5 can be held.
    // Below -2^24 they are 2 apart, and nextafter gives the smallest extent possible at 1e30.
    const Case cases[] = {
        {"unit extent at 1e7", {1e7f, 1e7f, 1e7f}, {1e7f + 1, 1e7f + 1, 1e7f + 1}},
        {"unit extent along x only", {1e7f, -5.0f, 3.0f}, {1e7f + 1, -5.0f, 3.0f}},
        {"two units at -2^24", {-16777216.0f, 0.0f, 0.0f}, {-16777214.0f, 0.0f, 0.5f}},
        {"one step at 1e30", {1e30f, 0.0f, 0.0f}, {std::nextafter(1e30f, 2e30f), 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Wavelet wavelet : {Wavelet::Haar, Wavelet::Daub4}) {
            // Each combination starts from a clean state, so the isFailed checked below belongs to
            // this case and wavelet alone.
            resetProgramState();
            configure(wavelet, 5);
            // The two records sit exactly on the box corners, the points most likely to be rounded
            // out of the unit range.
            startPass(write(pointFile(c.lo, c.hi, 2, {recordAt(c.lo), recordAt(c.hi)})));
            for (int k = 0; k < 2; ++k) {
                StreamPoint point;
                ASSERT_TRUE(readPoint(streamA, point));
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_GE(point.position[axis], 0.0f);
                    EXPECT_LE(point.position[axis], 1.0f);
                }
            }
            EXPECT_FALSE(runStatus.isFailed);
            // Both streams are closed before the next round, which writes a new file under the
            // same name.
            closePointStream(streamA);
            closePointStream(streamB);
        }
    }
}

TEST_F(PointReader, HeaderGivesScaleAndCentreAndBothStreamsStartAtTheFirstRecord) {
    configure(Wavelet::Haar, 7);
    startPass(write(pointFile({0, 0, 0}, {2, 1, 1}, 1, {recordAt({0, 0, 0}, 5.0f)})));
    // The padded cube of a 2 x 1 x 1 box has edge 2.4. A position becomes (p - centre) * scale +
    // 0.5, so x = 0 gives 0.5 - 1 / 2.4, about 0.083, and y = 0 gives 0.5 - 0.5 / 2.4, about
    // 0.292.
    EXPECT_FLOAT_EQ(normalisation.scale, 1.0f / 2.4f);
    EXPECT_FLOAT_EQ(normalisation.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(normalisation.centre.y, 0.5f);
    EXPECT_FLOAT_EQ(normalisation.centre.z, 0.5f);
    EXPECT_EQ(normalisation.numPoints, 1);
    // Each stream has its own place in the file: reading the record through stream A must not use
    // it up for stream B.
    for (PointStream* stream : {&streamA, &streamB}) {
        StreamPoint point;
        ASSERT_TRUE(readPoint(*stream, point));
        EXPECT_FLOAT_EQ(point.normal.y, 5.0f);
        EXPECT_FLOAT_EQ(point.position.x, 0.5f - 1.0f / 2.4f);
        EXPECT_FLOAT_EQ(point.position.y, 0.5f - 0.5f / 2.4f);
        EXPECT_FLOAT_EQ(point.position.z, 0.5f - 0.5f / 2.4f);
    }
}

// The two files differ in box and count so that the result shows whose header was kept. The first
// box would give a scale of 1 / 1.2 and a count of 1.
TEST_F(PointReader, SecondStreamsBoxAndCountStand) {
    configure(Wavelet::Haar, 7);
    const std::string first = write(pointFile({0, 0, 0}, {1, 1, 1}, 1, {recordAt({0, 0, 0})}), "a");
    const std::string second =
        write(pointFile({0, 0, 0}, {2, 2, 2}, 2, {recordAt({1, 1, 1}), recordAt({1, 1, 1})}), "b");
    ASSERT_TRUE(openPointStream(streamA, first));
    ASSERT_TRUE(openPointStream(streamB, second));
    ASSERT_TRUE(readHeaders(streamA, streamB));
    EXPECT_FLOAT_EQ(normalisation.scale, 1.0f / 2.4f);
    EXPECT_FLOAT_EQ(normalisation.centre.x, 1.0f);
    EXPECT_EQ(normalisation.numPoints, 2);
    StreamPoint point;
    ASSERT_TRUE(readPoint(streamA, point)); // stream A is at its own first record
    // A's record at the origin is placed with B's centre and scale; its own box would have put it
    // at 0.5 - 0.5 / 1.2.
    EXPECT_FLOAT_EQ(point.position.x, 0.5f - 1.0f / 2.4f);
}

TEST_F(PointReader, SlabCoordinateIsZInCellsOfTheDomain) {
    struct Case {
        Wavelet wavelet;
        int32_t depth;
        float z;
        float expected;
    };
    // Haar spans one unit with its 128 cells, so z = 0.0625 is cell 8. Daub4 spans four units
    // starting at -1, which makes 32 cells to the unit: z = 0.5 gives 1.5 * 32 = 48.
    const Case cases[] = {{Wavelet::Haar, 7, 0.0625f, 8.0f},
                          {Wavelet::Haar, 7, 0.5f, 64.0f},
                          {Wavelet::Daub4, 5, 0.0f, 32.0f}, // (z + 1) * 128 / 4
                          {Wavelet::Daub4, 5, 0.5f, 48.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        resetRunConfig();
        configure(c.wavelet, c.depth);
        StreamPoint point;
        point.position.z = c.z;
        // Exact comparison works because the z values and the cell counts are sums of powers of
        // two, so nothing is rounded.
        EXPECT_EQ(slabCoordinate(point), c.expected);
    }
}

TEST_F(PointReader, PointAtASlabEndIsHeldForTheNextSlab) {
    configure(Wavelet::Haar, 7); // 128 cells: slab coordinate = 128 z
    // In cells this is 8 - 2^-17, just inside the first slab. The gap of 2^-24 also survives the
    // shift by the centre: near 0.44 floats are 2^-25 apart, so a gap of a single float step at
    // 0.0625 would be rounded away there.
    const float justBelow = 0.0625f - 0x1p-24f;
    // In cells the records lie at 2, just below 8, 8, 12 and 24, already in ascending order as the
    // reader requires.
    const std::vector<PointRecord> records = {
        recordAt({0.5f, 0.5f, 0.015625f}, 1), recordAt({0.5f, 0.5f, justBelow}, 2),
        recordAt({0.5f, 0.5f, 0.0625f}, 3), recordAt({0.5f, 0.5f, 0.09375f}, 4),
        recordAt({0.5f, 0.5f, 0.1875f}, 5)};
    startPass(write(pointFile({0, 0, 0}, {1, 1, 1}, 5, records)));
    // File coordinates stand as normalised ones, so slab coordinates are exact.
    normalisation.centre = {0.5f, 0.5f, 0.5f};
    // With this scale and centre (z - 0.5) * 1 + 0.5 gives z back. The scale read from the header
    // would have been 1 / 1.2.
    normalisation.scale = 1.0f;
    struct Case {
        // End of the slab in cells, not itself part of the slab; the slab starts at the end of the
        // one before.
        int32_t end;
        std::vector<float> tags; // normals' y of the points the slab consumes
        bool isHeldAfter;
    };
    // A slab reads on until a point lies at or past its end, and that point waits in the stream.
    // The slab ending at 16 takes the held point at 8 and the one at 12, then holds the one at 24.
    // The slab ending at 24 takes nothing, and the next one takes the held point.
    const Case slabs[] = {{8, {1, 2}, true}, // 8 z exactly at the end: held
                          {16, {3, 4}, true},
                          {24, {}, true}, // 24 is the next slab's start
                          {32, {5}, false},
                          {40, {}, false}};
    // Runs on over all slabs, as in a pass: readSlabPoints adds to it, and compares it with the
    // number of points to know when the file is used up.
    int32_t count = 0;
    for (const Case& slab : slabs) {
        SCOPED_TRACE(slab.end);
        std::vector<float> tags;
        readSlabPoints(streamA, count, slab.end,
                       [&](StreamPoint& point) { tags.push_back(point.normal.y); });
        EXPECT_EQ(tags, slab.tags);
        EXPECT_EQ(streamA.held, slab.isHeldAfter);
    }
    EXPECT_EQ(count, 5);
    EXPECT_FALSE(runStatus.isFailed);
}

TEST_F(PointReader, NoPointsMeansEveryReadingStageReturnsAtOnce) {
    configure(Wavelet::Haar, 7);
    // Bytes after the header would be read as a record if the count were not respected.
    startPass(write(pointFile({0, 0, 0}, {1, 1, 1}, 0, {recordAt({0.5f, 0.5f, 0.5f})})));
    int32_t count = 0;
    int consumed = 0;
    readSlabPoints(streamB, count, runConfig.cellsPerAxis, [&](StreamPoint&) { ++consumed; });
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(streamB.held);
    // The record was not merely kept from the consumer: it was not read at all.
    EXPECT_EQ(streamB.recordsRead, 0);
}

TEST_F(PointReader, MalformedHeadersAreRejectedBeforeTheRun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<PointRecord> one = {recordAt({0.5f, 0.5f, 0.5f})};
    struct Case {
        const char* name;
        std::string bytes;
        PointFileCheck expected;
        const char* message; // part of the line on standard error; empty: none
    };
    // One record makes 52 bytes, while two would need 76. The huge count is the largest int32,
    // whose byte size does not fit in 32 bits. A degenerate box is accepted when there are no
    // points to scale. An extent of 1e-39 has a reciprocal beyond the float range, and one of 6e38
    // is itself beyond it.
    const Case cases[] = {
        {"usable", pointFile({0, 0, 0}, {2, 1, 1}, 1, one), PointFileCheck::Usable, ""},
        {"empty with a degenerate box", pointFile({1, 1, 1}, {1, 1, 1}, 0, {}),
         PointFileCheck::Usable, ""},
        {"short header", pointFile({0, 0, 0}, {1, 1, 1}, 0, {}).substr(0, 27),
         PointFileCheck::Malformed, "shorter than its 28-byte header"},
        {"negative count", pointFile({0, 0, 0}, {1, 1, 1}, -1, one), PointFileCheck::Malformed,
         "negative record count (-1)"},
        {"count the size cannot hold", pointFile({0, 0, 0}, {1, 1, 1}, 2, one),
         PointFileCheck::Malformed, "holds 52 bytes but its header announces 2 records"},
        {"huge count", pointFile({0, 0, 0}, {1, 1, 1}, 2147483647, one), PointFileCheck::Malformed,
         "announces 2147483647 records"},
        {"a scanner's text point list", "1.5 2.5 3.5 0.2 200 100 50\n1.5 2.5 3.5 0.2 200 100 50\n",
         PointFileCheck::Malformed, "; it begins like text (a text point list? meshcloud"},
        {"not-a-number corner", pointFile({0, nan, 0}, {1, 1, 1}, 1, one),
         PointFileCheck::Malformed, "box that is not finite"},
        {"infinite corner", pointFile({0, 0, 0}, {1, 1, inf}, 1, one), PointFileCheck::Malformed,
         "box that is not finite"},
        {"maximum below minimum", pointFile({0, 2, 0}, {1, 1, 1}, 1, one),
         PointFileCheck::Malformed, "maximum is below its minimum on axis y"},
        {"all points at one place", pointFile({3, 3, 3}, {3, 3, 3}, 1, one),
         PointFileCheck::Malformed, "degenerate box"},
        {"too small to scale", pointFile({0, 0, 0}, {1e-39f, 0, 0}, 1, one),
         PointFileCheck::Malformed, "degenerate box"},
        {"too large to pad", pointFile({-3e38f, 0, 0}, {3e38f, 0, 0}, 1, one),
         PointFileCheck::Malformed, "degenerate box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the failure that the case before may have left, since isFailed is checked in both
        // directions below.
        runStatus = RunStatus{};
        const std::string file = write(c.bytes);
        testing::internal::CaptureStderr();
        const PointFileCheck check = checkPointFile(file);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(check, c.expected);
        if (*c.message == '\0') {
            EXPECT_EQ(errors, "");
            EXPECT_FALSE(runStatus.isFailed);
        } else {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
            // The message must name the file as well as the reason.
            EXPECT_NE(errors.find(file), std::string::npos) << errors;
            EXPECT_TRUE(runStatus.isFailed);
        }
    }
    // A file that cannot be opened has a result of its own, apart from one whose content is wrong.
    EXPECT_EQ(checkPointFile("no such file.pts"), PointFileCheck::Unopenable);
}

TEST_F(PointReader, BadRecordsStopTheReadingWithAMessage) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t numPoints;
        std::vector<PointRecord> records;
        // Number of good records handed on first. Records are numbered from 0 in the messages, so
        // "record 2" comes after two consumed ones.
        int32_t consumed; // before the bad record
        const char* message;
    };
    const Case cases[] = {
        {"not sorted by z",
         3,
         {recordAt({0.5f, 0.5f, 0.2f}), recordAt({0.5f, 0.5f, 0.6f}), recordAt({0.5f, 0.5f, 0.4f})},
         2,
         "is not sorted by z (record 2 lies below the one before it); sort it with cloudorder"},
        {"position not a number",
         2,
         {recordAt({0.5f, 0.5f, 0.2f}), recordAt({nan, 0.5f, 0.3f})},
         1,
         "record 1 has a position that is not finite"},
        {"short file",
         3,
         {recordAt({0.5f, 0.5f, 0.2f}), recordAt({0.5f, 0.5f, 0.3f})},
         2,
         "ended after 2 of its 3 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProgramState();
        configure(Wavelet::Haar, 7);
        startPass(write(pointFile({0, 0, 0}, {1, 1, 1}, c.numPoints, c.records)));
        int32_t count = 0;
        int consumed = 0;
        testing::internal::CaptureStderr();
        // The end is that of the whole axis, so one call goes through the file and stops only at
        // the bad record or at the missing one.
        readSlabPoints(streamA, count, runConfig.cellsPerAxis, [&](StreamPoint&) { ++consumed; });
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(consumed, c.consumed);
        // The count takes in points handed to the consumer, so the bad record is not part of it.
        EXPECT_EQ(count, c.consumed);
        EXPECT_TRUE(runStatus.isFailed);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_NE(errors.find(runConfig.pts), std::string::npos) << errors;
    }
}

namespace {

// A cloud long enough that its records run over several fills of a stream's buffer, so that one
// record is split between two fills: z rises with the record number, x and the normal's y tell
// the records apart.
std::vector<PointRecord> risingRecords(int32_t n) {
    std::vector<PointRecord> records;
    for (int32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        records.push_back(recordAt({0.25f + 0.5f * t, 0.5f, t}, static_cast<float>(i)));
    }
    return records;
}

constexpr int32_t LongCloudPoints = 50000; // 1.2 MB of records, over two buffer fills

} // namespace

// Slabs read in batches of odd sizes give every point exactly as readPoint gives it record by
// record, across the slab ends and the refills of the buffer.
TEST_F(PointReader, SlabsInBatchesGiveThePointsOfRecordByRecordReading) {
    configure(Wavelet::Haar, 7);
    startPass(
        write(pointFile({0, 0, 0}, {1, 1, 1}, LongCloudPoints, risingRecords(LongCloudPoints))));
    int32_t count = 0;
    int64_t compared = 0;
    const size_t batches[] = {1, 255, 256, 257, 4099};
    size_t calls = 0;
    for (int32_t end = 1; end <= runConfig.cellsPerAxis; end += 3) {
        const auto check = [&](StreamPoint& point) {
            StreamPoint expected;
            ASSERT_TRUE(readPoint(streamB, expected));
            ASSERT_EQ(std::memcmp(&point, &expected, sizeof point), 0) << compared;
            ASSERT_LT(slabCoordinate(point), static_cast<float>(end));
            ++compared;
        };
        while (
            readSlabPointsUpTo(streamA, count, end, batches[calls++ % std::size(batches)], check)) {
        }
    }
    readSlabPoints(streamA, count, runConfig.cellsPerAxis + 1, [&](StreamPoint&) { ++compared; });
    EXPECT_EQ(compared, LongCloudPoints);
    EXPECT_EQ(count, LongCloudPoints);
    EXPECT_EQ(streamA.recordsRead, LongCloudPoints);
    EXPECT_FALSE(runStatus.isFailed);
}

// A bad record anywhere in a long cloud stops the reading just before it, with the message
// naming it: at the start, at the edges of the blocks decoded together, in the record split
// between two fills of the buffer, and near the end.
TEST_F(PointReader, BadRecordDeepInALongCloudStopsTheReadingAtIt) {
    // The first fill holds the header and 43689.5 records.
    const int32_t splitRecord = ((1 << 20) - PointHeaderBytes) / PointRecordBytes;
    const int32_t places[] = {0, 255, 256, 257, splitRecord, splitRecord + 1, LongCloudPoints - 1};
    struct Fault {
        const char* name;
        void (*spoil)(PointRecord& record, const PointRecord& before);
        const char* message;
        bool needsOneBefore;
    };
    const Fault faults[] = {
        {"below the one before",
         [](PointRecord& r, const PointRecord& b) {
             r.position.z = std::nextafter(b.position.z, -1.0f);
         },
         "lies below the one before it", true},
        {"normal not finite",
         [](PointRecord& r, const PointRecord&) {
             r.normal.x = std::numeric_limits<float>::infinity();
         },
         "has a normal that is not finite", false},
        {"outside the box", [](PointRecord& r, const PointRecord&) { r.position.y = 3.0f; },
         "lies outside the box its header gives", false},
    };
    for (const Fault& fault : faults) {
        for (const int32_t place : places) {
            if (place == 0 && fault.needsOneBefore) {
                continue;
            }
            SCOPED_TRACE(std::string(fault.name) + " at " + std::to_string(place));
            resetProgramState();
            configure(Wavelet::Haar, 7);
            std::vector<PointRecord> records = risingRecords(LongCloudPoints);
            fault.spoil(records[place], records[place > 0 ? place - 1 : 0]);
            startPass(write(pointFile({0, 0, 0}, {1, 1, 1}, LongCloudPoints, records)));
            int32_t count = 0;
            int32_t consumed = 0;
            testing::internal::CaptureStderr();
            while (readSlabPointsUpTo(streamA, count, runConfig.cellsPerAxis, 1000,
                                      [&](StreamPoint&) { ++consumed; })) {
            }
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_EQ(consumed, place);
            EXPECT_EQ(count, place);
            EXPECT_TRUE(runStatus.isFailed);
            EXPECT_NE(errors.find("record " + std::to_string(place) + " "), std::string::npos)
                << errors;
            EXPECT_NE(errors.find(fault.message), std::string::npos) << errors;
            closePointStream(streamA);
            closePointStream(streamB);
        }
    }
}

namespace {

// Ways of changing the point file between the check at the start of a run and the opening of
// a pass's stream.
enum class Change { None, RenamedOver, RewrittenInPlace, Removed };

} // namespace

// Both passes read the file the run began with: a file replaced or rewritten during the run
// is not read again, and the run fails naming it, instead of mixing two clouds.
TEST_F(PointReader, FileReplacedDuringTheRunIsNotReadAgain) {
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {{"unchanged", Change::None},
                          {"renamed over", Change::RenamedOver},
                          {"rewritten in place", Change::RewrittenInPlace},
                          {"removed", Change::Removed}};
    const std::vector<PointRecord> first = {recordAt({0, 0, 0}), recordAt({1, 1, 1})};
    // Differs from the first cloud in its normals and its length, 100 bytes against 76, so the
    // cases do not hang on how finely file times are kept.
    const std::vector<PointRecord> second = {recordAt({0, 0, 0}, 1), recordAt({1, 1, 1}, 1),
                                             recordAt({1, 1, 1}, 2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProgramState();
        const std::string file = write(pointFile({0, 0, 0}, {1, 1, 1}, 2, first));
        // Notes in pointFileIdentity which file the run began with; openPointStream has to hold
        // the file it opens against that.
        ASSERT_EQ(checkPointFile(file, &pointFileIdentity), PointFileCheck::Usable);
        const std::string other = pointFile({0, 0, 0}, {1, 1, 1}, 3, second);
        switch (c.change) {
        case Change::None:
            break;
        case Change::RenamedOver:
            std::ofstream(file + ".new", std::ios::binary) << other;
            // A rename puts a different file under the old name, while the rewriting below keeps
            // the file and changes its content. Both have to be noticed.
            ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
            break;
        case Change::RewrittenInPlace:
            std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
            break;
        case Change::Removed:
            std::remove(file.c_str());
            break;
        }
        testing::internal::CaptureStderr();
        const bool isOpen = openPointStream(streamA, file);
        const std::string errors = testing::internal::GetCapturedStderr();
        closePointStream(streamA);
        EXPECT_EQ(isOpen, c.change == Change::None);
        EXPECT_EQ(runStatus.isFailed, c.change != Change::None);
        if (c.change != Change::None) {
            // The wording is the same for all three changes, also for the removed file, where
            // there is nothing left to open.
            EXPECT_NE(errors.find(file + " was replaced or changed"), std::string::npos) << errors;
        }
    }
}

namespace {

// What reading a stream slab by slab gave: the points of each slab, the errors and the state.
struct SlabReading {
    std::vector<std::vector<StreamPoint>> slabs;
    std::string errors;
    bool isFailed = false;
    int64_t recordsRead = 0;
};

// Reads stream A through slabs ending every few cells, in batches whose sizes take turns,
// until the file ends or a fault stops it.
SlabReading readInSlabs(const std::vector<size_t>& batches) {
    SlabReading reading;
    int32_t count = 0;
    size_t calls = 0;
    testing::internal::CaptureStderr();
    for (int32_t end = 3; end <= runConfig.cellsPerAxis + 5 && !runStatus.isFailed; end += 5) {
        std::vector<StreamPoint>& points = reading.slabs.emplace_back();
        while (readSlabPointsUpTo(streamA, count, end, batches[calls++ % batches.size()],
                                  [&](StreamPoint& point) { points.push_back(point); })) {
        }
    }
    reading.errors = testing::internal::GetCapturedStderr();
    reading.isFailed = runStatus.isFailed;
    reading.recordsRead = streamA.recordsRead;
    return reading;
}

void expectSameReading(const SlabReading& pieces, const SlabReading& alone) {
    ASSERT_EQ(pieces.slabs.size(), alone.slabs.size());
    for (size_t s = 0; s < alone.slabs.size(); ++s) {
        ASSERT_EQ(pieces.slabs[s].size(), alone.slabs[s].size()) << "slab " << s;
        for (size_t i = 0; i < alone.slabs[s].size(); ++i) {
            ASSERT_EQ(std::memcmp(&pieces.slabs[s][i], &alone.slabs[s][i], sizeof(StreamPoint)), 0)
                << "slab " << s << " point " << i;
        }
    }
    EXPECT_EQ(pieces.errors, alone.errors);
    EXPECT_EQ(pieces.isFailed, alone.isFailed);
    EXPECT_EQ(pieces.recordsRead, alone.recordsRead);
}

} // namespace

// Stretches read a piece per thread give what the calling thread alone gives: the same points
// in every slab, the same fault at the same record with the same message, and nothing of a
// later piece once an earlier one ends the slab or the file or fails. The faults sit where the
// pieces meet (the order across a border is checked only when they are settled), in the record
// split between the buffer's first fill and the first stretch, at a stretch's start, and next to
// a second fault or a slab end in another piece.
TEST_F(PointReader, PiecesOnThreadsReadAsTheCallingThreadAlone) {
    const int32_t n = 80000; // the buffer's first fill, then two stretches and a short one
    const int32_t split = ((1 << 20) - PointHeaderBytes) / PointRecordBytes;
    const auto stretch = static_cast<int32_t>(PieceStretchRecords);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    using Spoil = void (*)(std::vector<PointRecord> & records, int32_t place);
    struct Fault {
        const char* name;
        Spoil spoil;
    };
    const Fault faults[] = {
        {"none", [](std::vector<PointRecord>&, int32_t) {}},
        {"below the one before",
         [](std::vector<PointRecord>& r, int32_t at) {
             r[at].position.z = std::nextafter(r[at - 1].position.z, -1.0f);
         }},
        {"position not finite",
         [](std::vector<PointRecord>& r, int32_t at) { r[at].position.x = nan; }},
        {"normal not finite",
         [](std::vector<PointRecord>& r, int32_t at) {
             r[at].normal.z = std::numeric_limits<float>::infinity();
         }},
        {"outside the box",
         [](std::vector<PointRecord>& r, int32_t at) { r[at].position.x = -2.0f; }},
        {"below the one before, and a normal not finite in a later piece",
         [](std::vector<PointRecord>& r, int32_t at) {
             r[at].position.z = std::nextafter(r[at - 1].position.z, -1.0f);
             r[std::min<size_t>(r.size() - 1, static_cast<size_t>(at) + 9000)].normal.x = nan;
         }},
        {"outside the box after a normal not finite in an earlier piece",
         [](std::vector<PointRecord>& r, int32_t at) {
             r[at].position.y = 2.0f;
             r[static_cast<size_t>(at) - 9000].normal.y = nan;
         }},
        {"file ends there", [](std::vector<PointRecord>& r, int32_t at) { r.resize(at); }},
    };
    const std::vector<size_t> batchTurns[] = {{40000, 5000, SIZE_MAX, 2048, 1}};
    // Shorter stretches (of 8 pieces of the smallest size on 2 threads) end and meet elsewhere.
    const int32_t shortStretch = 8 * static_cast<int32_t>(PieceMinimumRecords);
    struct PieceSetting {
        int threads;
        size_t stretch;
    };
    const PieceSetting settings[] = {
        {2, PieceStretchRecords}, {3, PieceStretchRecords}, {2, static_cast<size_t>(shortStretch)}};
    std::vector<int32_t> places = {
        split - 1, split, split + 1, split + stretch, split + stretch + 1, split + shortStretch,
        n - 1};
    // Where pieces meet: a stretch is cut into 8 or 12 pieces on 2 or 3 threads.
    for (const int32_t pieces : {8, 12}) {
        for (int32_t piece = 1; piece < pieces; piece += pieces / 4 + 1) {
            const int32_t border = split + stretch * piece / pieces;
            places.insert(places.end(), {border - 1, border});
        }
    }
    places.insert(places.end(), {split + shortStretch / 8 - 1, split + shortStretch / 8});
    for (const Fault& fault : faults) {
        for (const int32_t place : places) {
            if (fault.spoil == faults[0].spoil && place != places[0]) {
                continue; // a clean cloud is the same wherever
            }
            std::vector<PointRecord> records = risingRecords(n);
            fault.spoil(records, place);
            const std::string file = write(pointFile({0, 0, 0}, {1, 1, 1}, n, records));
            for (const std::vector<size_t>& batches : batchTurns) {
                const auto readWith = [&](int pieceThreads, size_t stretchRecords) {
                    resetProgramState();
                    configure(Wavelet::Haar, 7);
                    runConfig.pts = file;
                    startPass(file);
                    setPieceThreads(streamA, pieceThreads, stretchRecords);
                    SlabReading reading = readInSlabs(batches);
                    closePointStream(streamA);
                    closePointStream(streamB);
                    return reading;
                };
                const SlabReading alone = readWith(1, PieceStretchRecords);
                EXPECT_EQ(alone.isFailed, fault.spoil != faults[0].spoil);
                for (const PieceSetting& setting : settings) {
                    SCOPED_TRACE(std::string(fault.name) + " at " + std::to_string(place) + " on " +
                                 std::to_string(setting.threads) + " threads, stretches of " +
                                 std::to_string(setting.stretch) + ", batches from " +
                                 std::to_string(batches[0]));
                    expectSameReading(readWith(setting.threads, setting.stretch), alone);
                    if (HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}
