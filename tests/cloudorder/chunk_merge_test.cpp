// The split and merge in process, with chunks small enough that a handful of records makes
// several chunk files. Each test works in a fresh directory, since chunk files are written to the
// working directory.
#include "cloudorder/chunk_merge.h"
#include "cloudorder/chunk_reader.h"
#include "cloudorder/sort_point_file.h"
#include "common/replacing_file.h"
#include "common/work_threads.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A point file of records whose normal x numbers them and whose position is (0, 0, z).
std::string pointFile(Vec3f boxMin, Vec3f boxMax, const std::vector<float>& zs,
                      int32_t count = -1) {
    std::string bytes;
    appendFloats(bytes, boxMin.x, boxMin.y, boxMin.z);
    appendFloats(bytes, boxMax.x, boxMax.y, boxMax.z);
    // A negative count, the default, makes the header state the true number of records; passing
    // zero or more lets a caller write a header that disagrees with the data.
    appendInt32(bytes, count >= 0 ? count : static_cast<int32_t>(zs.size()));
    for (size_t i = 0; i < zs.size(); ++i) {
        appendFloats(bytes, static_cast<float>(i), 0, 0);
        appendFloats(bytes, 0, 0, zs[i]);
    }
    return bytes;
}

// Normal x of each record of a point file: which input record it was.
std::vector<int> recordNumbers(const std::string& bytes) {
    std::vector<int> numbers;
    // Records start after 28 bytes of header (six floats of box, then a four-byte count) and take
    // 24 bytes each, normal first. The header's count is not consulted, and the bound skips a
    // partial record at the end.
    for (size_t at = 28; at + 24 <= bytes.size(); at += 24) {
        float x = 0;
        // A byte string promises no alignment for a float, so the value is copied out and not read
        // through a cast pointer.
        std::memcpy(&x, bytes.data() + at, sizeof x);
        numbers.push_back(static_cast<int>(x));
    }
    return numbers;
}

// The working directory belongs to the whole process, so it is saved before the switch and put
// back in TearDown, which GoogleTest runs even when an ASSERT ended the test early.
class InFreshDirectory : public testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::current_path(freshDirectory("merge_" + name));
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

std::string capturedStdout() {
    // Text still waiting in stdio's buffer belongs to the capture, so it is flushed before the
    // capture ends.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(InFreshDirectory, MergeTakesSmallestZAndTiesGoToTheFrontOfTheList) {
    // Chunks of two: [1, 2], [3, 5a], [4, 5b]. When the first chunk is used up the last reader
    // moves to the front, so the tie between 5a and 5b goes to 5b, the third chunk's.
    writeFileBytes("in.pts", pointFile({0, 0, 1}, {0, 0, 5}, {1, 2, 5, 3, 4, 5}));
    testing::internal::CaptureStdout();
    // The last argument caps a chunk at two records, so six records make three chunks. The capture
    // ends before the ASSERT below can return; otherwise it would still be active when the next
    // test starts its own.
    const bool isSorted = sortPointFile("in.pts", "out.pts", 2);
    const std::string out = withPlainChunkNames(capturedStdout());
    ASSERT_TRUE(isSorted);
    // The box is longest in z, so nothing is turned and both box lines agree. The number in a
    // "Finished" line is the reader's place in the list, not the chunk's: the last reader refills
    // place 0, so all three lines say 0. The text stops before the elapsed time, which varies.
    const std::string expected =
        "mine = 0.000000,0.000000,1.000000  maxe = 0.000000,0.000000,5.000000\n"
        "mine = 0.000000,0.000000,1.000000  maxe = 0.000000,0.000000,5.000000\n"
        "There will be 3 chunks containing max of 2 points each.\n"
        "writing tmp_chunk_00000.dat\n"
        "writing tmp_chunk_00001.dat\n"
        "writing tmp_chunk_00002.dat\n"
        "Combining chunks\n"
        "0.000000,0.000000,1.000000: tmp_chunk_00000.dat\n"
        "Finished reading chunk 0 (tmp_chunk_00000.dat).\n"
        "Finished reading chunk 0 (tmp_chunk_00002.dat).\n"
        "Finished reading chunk 0 (tmp_chunk_00001.dat).\n"
        "Sorting complete\n"
        "Time taken: ";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // 5a is input record 2 and 5b is record 5, so the tie rule puts 5 before 2.
    EXPECT_EQ(recordNumbers(readFileBytes("out.pts")), (std::vector<int>{0, 1, 3, 4, 5, 2}));
    EXPECT_EQ(directoryListing("."), "in.pts out.pts"); // chunk files removed
}

TEST_F(InFreshDirectory, ChunkThatFailsToOpenLeavesTheOutputAlone) {
    writeFileBytes("tmp_chunk_00000.dat", pointFile({0, 0, 1}, {0, 0, 5}, {1, 2}));
    writeFileBytes("out.pts", "old");
    // The split result is filled in by hand, so the merge meets a missing chunk without a split
    // having run.
    SplitResult split;
    split.isComplete = true;
    split.numPoints = 3;
    split.chunkCount = 2;
    split.chunkNames = {"tmp_chunk_00000.dat", "tmp_chunk_00001.dat"}; // the second does not exist
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool isMerged = mergeChunks("out.pts", split);
    const std::string out = capturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(isMerged);
    EXPECT_NE(out.find("FAIL ON OPEN tmp_chunk_00001.dat!\n"), std::string::npos) << out;
    EXPECT_NE(err.find("out.pts"), std::string::npos) << err;
    EXPECT_EQ(readFileBytes("out.pts"), "old");
    // The chunk that does exist survives the failed merge.
    EXPECT_EQ(directoryListing("."), "out.pts tmp_chunk_00000.dat");
}

TEST(ChunkReader, ReportsRepeatsAndReadsPastTheEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        PointRecord first, second;
        bool isRepeat;
    };
    // Records compare as floats, not as bytes: 0 and -0 differ in bytes yet count as a repeat,
    // while a NaN record with identical bytes does not. Both the normal (first triple) and the
    // position must match.
    const Case cases[] = {
        {"identical", {{1, 0, 0}, {1, 2, 3}}, {{1, 0, 0}, {1, 2, 3}}, true},
        {"zero equals negative zero", {{0, 0, 0}, {1, 2, 3}}, {{-0.0f, 0, 0}, {1, 2, 3}}, true},
        {"normals differ", {{1, 0, 0}, {1, 2, 3}}, {{2, 0, 0}, {1, 2, 3}}, false},
        {"not a number equals nothing", {{nan, 0, 0}, {1, 2, 3}}, {{nan, 0, 0}, {1, 2, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(24, '\0');
        appendInt32(bytes, 3); // one record more than the chunk holds
        // The record is appended as it lies in memory, which relies on PointRecord having the
        // file's layout of six floats.
        bytes.append(reinterpret_cast<const char*>(&c.first), sizeof c.first);
        bytes.append(reinterpret_cast<const char*>(&c.second), sizeof c.second);
        ChunkReader reader;
        testing::internal::CaptureStdout();
        reader.openChunk(std::make_unique<std::istringstream>(bytes), "mem");
        // Opening already loads the first record, so this call loads the second and compares the
        // two. The header promises a third, so the reader is not exhausted yet; the next call
        // finds no data, reports it and clears hasCurrent.
        const bool second = reader.advance();
        const bool exhaustedAfterTwo = reader.isExhausted();
        const bool third = reader.advance();
        const std::string out = capturedStdout();
        EXPECT_TRUE(second);
        EXPECT_FALSE(exhaustedAfterTwo);
        EXPECT_FALSE(third);
        EXPECT_FALSE(reader.hasCurrent);
        const std::string repeat =
            c.isRepeat ? "REPEAT IN FILE mem (1.000000, 2.000000, 3.000000)\n" : "";
        EXPECT_EQ(out, repeat + "FAIL ON READ mem!\n");
    }
}

// A chunk longer than the reader's buffer: the records after the first refill come in order, and
// two equal records on either side of the refill are still reported as a repeat.
TEST(ChunkReader, RecordsAcrossABufferRefill) {
    const int32_t perBuffer = static_cast<int32_t>(ChunkReaderBufferBytes / sizeof(PointRecord));
    const int32_t count = perBuffer + 3;
    std::string bytes(24, '\0');
    appendInt32(bytes, count);
    for (int32_t i = 0; i < count; ++i) {
        // Records perBuffer - 1 and perBuffer, the last of one block and the first of the next,
        // are equal.
        const float number = static_cast<float>(i == perBuffer ? i - 1 : i);
        appendFloats(bytes, number, 0, 0);
        appendFloats(bytes, 0, 0, number);
    }
    ChunkReader reader;
    testing::internal::CaptureStdout();
    reader.openChunk(std::make_unique<std::istringstream>(bytes), "mem");
    std::vector<float> seen{reader.current.normal.x};
    while (!reader.isExhausted() && reader.advance()) {
        seen.push_back(reader.current.normal.x);
    }
    const std::string out = capturedStdout();
    ASSERT_EQ(seen.size(), static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[static_cast<size_t>(i)], static_cast<float>(i == perBuffer ? i - 1 : i));
    }
    char repeat[96];
    std::snprintf(repeat, sizeof repeat, "REPEAT IN FILE mem (0.000000, 0.000000, %f)\n",
                  static_cast<double>(perBuffer - 1));
    EXPECT_EQ(out, repeat);
}

// The split and the merge as the thread count and the chunk size vary: one-record chunks, chunks
// of a few records, chunks large enough for the shared sort (whose files are written while they
// are sorted, the last one merged from memory) and a single chunk (the output written with its
// file). Many records share a z value, within and across chunks and across the sort's buckets,
// so the order of ties shows. Every thread count writes the bytes and messages of one thread.
TEST_F(InFreshDirectory, EveryThreadCountWritesTheBytesOfOne) {
    struct Case {
        const char* name;
        int32_t records;
        int32_t maxChunkPoints;
    };
    const Case cases[] = {
        {"one-record chunks", 40, 1},
        {"chunks of seven", 200, 7},
        {"shared sorts, the last chunk shorter", 170000, 70000},
        {"one chunk", 170000, MaxChunkPoints},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> zs;
        for (int32_t i = 0; i < c.records; ++i) {
            // A third tied on a few values, the rest spread over [0, 4).
            zs.push_back(i % 3 == 0 ? static_cast<float>(i % 5)
                                    : static_cast<float>((i * 7919) % 4093) / 1024.0f);
        }
        writeFileBytes("in.pts", pointFile({0, 0, 0}, {0, 0, 4}, zs));
        std::string firstBytes;
        std::string firstOutput;
        for (int threadCount : {1, 2, 3, 8}) {
            SCOPED_TRACE(threadCount);
            testing::internal::CaptureStdout();
            const bool isSorted = sortPointFile("in.pts", "out.pts", c.maxChunkPoints, threadCount);
            const std::string out = withPlainChunkNames(capturedStdout());
            ASSERT_TRUE(isSorted);
            const std::string output = out.substr(0, out.rfind("Time taken: "));
            const std::string bytes = readFileBytes("out.pts");
            if (threadCount == 1) {
                firstBytes = bytes;
                firstOutput = output;
                ASSERT_EQ(bytes.size(), 28u + 24u * static_cast<size_t>(c.records));
            }
            EXPECT_TRUE(bytes == firstBytes);
            EXPECT_EQ(output, firstOutput);
            EXPECT_EQ(directoryListing("."), "in.pts out.pts");
        }
    }
}

// A single chunk's output is written by the split, and the merge only gives its messages: they
// must be those of merging the chunk record by record, repeats and progress lines in the same
// order (a repeat just before, at and after a progress line), whatever the thread count.
TEST_F(InFreshDirectory, OneChunkWrittenBySplitGivesTheMergeMessages) {
    const int32_t count = 200001;
    std::vector<float> zs;
    for (int32_t k = 0; k < count; ++k) {
        // Record k equals record k - 1 for these k; every other z is its own.
        const bool isRepeat = k == 1 || k == 99999 || k == 100000 || k == 100001 || k == 200000;
        zs.push_back(isRepeat ? zs.back() : static_cast<float>(k));
    }
    std::string bytes = pointFile({0, 0, 0}, {0, 0, count}, zs);
    for (size_t at = 28; at < bytes.size(); at += 24) {
        std::memset(&bytes[at], 0, 4); // the same normal everywhere: equal z, equal record
    }
    writeFileBytes("in.pts", bytes);
    for (int threadCount : {1, 4}) {
        SCOPED_TRACE(threadCount);
        WorkThreads threads(threadCount);
        testing::internal::CaptureStdout();
        const SplitResult byMerge = splitIntoChunks("in.pts", MaxChunkPoints, false, &threads);
        ASSERT_FALSE(byMerge.isOutputWritten);
        ASSERT_TRUE(mergeChunks("by_merge.pts", byMerge));
        const std::string mergeOutput = withPlainChunkNames(capturedStdout());
        testing::internal::CaptureStdout();
        ReplacingFile output("by_split.pts");
        const SplitResult bySplit =
            splitIntoChunks("in.pts", MaxChunkPoints, false, &threads, &output);
        ASSERT_TRUE(bySplit.isOutputWritten);
        ASSERT_TRUE(mergeChunks(output, bySplit, {}, &threads));
        const std::string splitOutput = withPlainChunkNames(capturedStdout());
        EXPECT_EQ(splitOutput, mergeOutput);
        EXPECT_NE(mergeOutput.find("REPEAT IN FILE tmp_chunk_00000.dat (0.000000, 0.000000, "
                                   "99998.000000)\n0.000000,0.000000,99998.000000: "
                                   "tmp_chunk_00000.dat\nREPEAT IN FILE"),
                  std::string::npos)
            << mergeOutput;
        EXPECT_TRUE(readFileBytes("by_split.pts") == readFileBytes("by_merge.pts"));
        for (const SplitResult* split : {&byMerge, &bySplit}) {
            std::remove(split->chunkNames[0].c_str());
        }
    }
}

TEST(ChunkReader, FileThatDoesNotOpenHasNoRecord) {
    ChunkReader reader;
    testing::internal::CaptureStdout();
    reader.openChunk("no_such_chunk.dat");
    EXPECT_EQ(capturedStdout(), "FAIL ON OPEN no_such_chunk.dat!\n");
    EXPECT_FALSE(reader.hasCurrent);
    // Merging an empty list of readers is valid and writes no records.
    std::vector<ChunkReader> readers;
    std::ostringstream out;
    EXPECT_EQ(mergeChunkReaders(readers, out).recordsWritten, 0);
}
