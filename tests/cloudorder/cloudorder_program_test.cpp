// cloudorder run as a program: messages, exit status and the bytes of the sorted file.
#include "common/exit_status.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string Cloudorder = programPath("cloudorder");

// Box (0, 0, 0) to (4, 1, 2): x is longest, so (x, y, z) becomes (-z, y, x).
std::string longestAlongX() {
    // The three x values 4, 0 and 2 become the z values after the turn, so the records must come
    // out in the order second, third, first. The input is deliberately not in that order already.
    std::string bytes;
    appendFloats(bytes, 0, 0, 0);
    appendFloats(bytes, 4, 1, 2);
    appendInt32(bytes, 3);
    appendFloats(bytes, 1, 2, 3); // normal
    appendFloats(bytes, 4, 1, 2); // position
    appendFloats(bytes, 0, 0, 1);
    appendFloats(bytes, 0, 0.5f, 1);
    appendFloats(bytes, 0, 1, 0);
    appendFloats(bytes, 2, 1, 0);
    return bytes;
}

// The same records turned and sorted by z; -0 is what negating a zero gives.
std::string longestAlongXSorted() {
    std::string bytes;
    // Negating an axis swaps its ends: the old z range 0 to 2 becomes the x range -2 to -0, so the
    // new minimum comes from the old maximum. Normals are turned by the same rule as positions,
    // for example (1, 2, 3) to (-3, 2, 1).
    appendFloats(bytes, -2, 0, 0);
    appendFloats(bytes, -0.0f, 1, 4);
    appendInt32(bytes, 3);
    appendFloats(bytes, -1, 0, 0);
    appendFloats(bytes, -1, 0.5f, 0);
    appendFloats(bytes, -0.0f, 1, 0);
    appendFloats(bytes, -0.0f, 1, 2);
    appendFloats(bytes, -3, 2, 1);
    appendFloats(bytes, -2, 1, 4);
    return bytes;
}

// "Time taken: %fs\n": digits, a point, six digits.
bool isTimeLine(const std::string& line) {
    const std::string head = "Time taken: ";
    const size_t point = line.find('.');
    // With the point at index p, six digits fill p+1 to p+6, 's' is at p+7 and the newline at p+8,
    // which gives a length of p+9. The length is tested before substr, so p+7 is known to lie
    // within the line. A point directly after the head is refused because a digit must come before
    // it.
    if (line.compare(0, head.size(), head) != 0 || point == std::string::npos ||
        point == head.size() || line.size() != point + 9 || line.substr(point + 7) != "s\n") {
        return false;
    }
    // Checks the digits on both sides of the point; a second point fails here because only the
    // first one is skipped.
    for (size_t i = head.size(); i < point + 7; ++i) {
        if (i != point && (line[i] < '0' || line[i] > '9')) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(CloudorderProgram, WrongArgumentCountPrintsTheUsageAndFails) {
    const std::string dir = freshDirectory("usage");
    // No argument and three arguments lie on either side of the accepted one or two. The usage
    // text is expected on standard output, not standard error.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
        const ProgramResult result = runProgram(Cloudorder, arguments, dir);
        EXPECT_EQ(result.standardOutput, "usage: cloudorder <infile> [outfile]\n");
        EXPECT_NE(result.exitStatus, 0);
    }
    EXPECT_EQ(directoryListing(dir), "");
}

TEST(CloudorderProgram, TurnsLongestSideOntoZAndSortsByteForByte) {
    const std::string dir = freshDirectory("turn_and_sort");
    writeFileBytes(dir + "/in.pts", longestAlongX());
    const ProgramResult result = runProgram(Cloudorder, {"in.pts", "out.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    // Three records fit far below the limit of 75000000, so there is one chunk. The upper x prints
    // as -0.000000 because printf keeps the sign of a negated zero. The line before "Finished"
    // shows the first record written, the one with the smallest turned z.
    const std::string transcript =
        "mine = 0.000000,0.000000,0.000000  maxe = 4.000000,1.000000,2.000000\n"
        "mine = -2.000000,0.000000,0.000000  maxe = -0.000000,1.000000,4.000000\n"
        "There will be 1 chunks containing max of 75000000 points each.\n"
        "writing tmp_chunk_00000.dat\n"
        "Combining chunks\n"
        "-1.000000,0.500000,0.000000: tmp_chunk_00000.dat\n"
        "Finished reading chunk 0 (tmp_chunk_00000.dat).\n"
        "Sorting complete\n";
    const std::string out = withPlainChunkNames(result.standardOutput);
    // substr throws when its start is past the end, so a short output has to stop the test here.
    // The prefix and the time line together then account for the whole output.
    ASSERT_GE(out.size(), transcript.size());
    EXPECT_EQ(out.substr(0, transcript.size()), transcript);
    EXPECT_TRUE(isTimeLine(out.substr(transcript.size()))) << result.standardOutput;
    EXPECT_EQ(readFileBytes(dir + "/out.pts"), longestAlongXSorted());
    EXPECT_EQ(readFileBytes(dir + "/in.pts"), longestAlongX());
    EXPECT_EQ(directoryListing(dir), "in.pts out.pts");
}

namespace {

// The text with every chunk file name "tmp_chunk_N_XXXXXX.dat" cut to "tmp_chunk_N.dat".
std::string withoutChunkNameTails(std::string text) {
    const std::string head = "tmp_chunk_";
    // For "tmp_chunk_00000_aB3xYz.dat" the text from the second underscore up to ".dat" is erased,
    // leaving "tmp_chunk_00000.dat". When a name has no tail, the next underscore found belongs to
    // later text beyond this name's ".dat"; the tail < dot test then leaves the text alone.
    // Erasing happens after the current match, so resuming at at + 1 misses no name.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t tail = text.find('_', at + head.size());
        const size_t dot = text.find(".dat", at + head.size());
        if (tail != std::string::npos && dot != std::string::npos && tail < dot) {
            text.erase(tail, dot - tail);
        }
    }
    return text;
}

} // namespace

// Enough records for the shared sort, many of them tied in z: every thread count writes the bytes
// and the messages of one thread (the time aside).
TEST(CloudorderProgram, ThreadCountsWriteTheSameBytes) {
    std::string in;
    const int32_t count = 90000;
    // The box is longest in z, so the cloud is not turned and the test is about sorting alone.
    appendFloats(in, 0, 0, 0);
    appendFloats(in, 1, 1, 4);
    appendInt32(in, count);
    for (int32_t i = 0; i < count; ++i) {
        // The normal's x numbers the record, so records tied in z still differ in their bytes and
        // a change in the order of ties shows up.
        appendFloats(in, static_cast<float>(i), 0, 1);
        // The remainder by 613 takes 613 different values, so about 147 records share each z. The
        // largest, 612 / 153, is exactly 4, the top of the box. The product stays below 713
        // million and so fits in an int32_t.
        appendFloats(in, static_cast<float>(i % 97) / 97.0f, 0.5f,
                     static_cast<float>((i * 7919) % 613) / 153.0f);
    }
    std::string firstBytes;
    std::string firstOutput;
    for (const char* threadCount : {"1", "2", "5", "40"}) {
        SCOPED_TRACE(threadCount);
        const std::string dir = freshDirectory("threads");
        writeFileBytes(dir + "/in.pts", in);
        const ProgramResult result =
            runProgram(Cloudorder, {"--threads", threadCount, "in.pts", "out.pts"}, dir);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        // The time aside, and the chunk files' names, which differ from run to run.
        const std::string output = withoutChunkNameTails(
            result.standardOutput.substr(0, result.standardOutput.rfind("Time taken: ")));
        const std::string bytes = readFileBytes(dir + "/out.pts");
        // The first pass, with one thread, sets the reference for the later ones. The size check,
        // 28 + 24 * 90000 = 2160028 bytes, keeps an empty or cut output from becoming that
        // reference.
        if (firstBytes.empty()) {
            firstBytes = bytes;
            firstOutput = output;
            ASSERT_EQ(bytes.size(), 28u + 24u * count);
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print two files of about 2 MB
        // each.
        EXPECT_TRUE(bytes == firstBytes);
        EXPECT_EQ(output, firstOutput);
        EXPECT_EQ(directoryListing(dir), "in.pts out.pts");
    }
}

TEST(CloudorderProgram, BadThreadCountIsRefused) {
    // Zero, a negative number, a word, a number with trailing text and a number that is too large:
    // each must be refused, not clamped or partly parsed.
    for (const char* threadCount : {"0", "-2", "x", "3x", "100000"}) {
        SCOPED_TRACE(threadCount);
        const std::string dir = freshDirectory("bad_threads");
        writeFileBytes(dir + "/in.pts", longestAlongX());
        // With a single file argument the run would sort in place, so the unchanged bytes checked
        // below show that the refusal comes before anything is written.
        const ProgramResult result =
            runProgram(Cloudorder, {"in.pts", "--threads", threadCount}, dir);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.standardError.find("--threads"), std::string::npos);
        EXPECT_EQ(readFileBytes(dir + "/in.pts"), longestAlongX());
        EXPECT_EQ(directoryListing(dir), "in.pts");
    }
}

TEST(CloudorderProgram, OneArgumentSortsInPlace) {
    const std::string dir = freshDirectory("in_place");
    writeFileBytes(dir + "/cloud.pts", longestAlongX());
    // With no second argument the input is also the output, and the result must match the bytes
    // that the two-file run gives.
    const ProgramResult result = runProgram(Cloudorder, {"cloud.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/cloud.pts"), longestAlongXSorted());
    EXPECT_EQ(directoryListing(dir), "cloud.pts");
}

TEST(CloudorderProgram, EmptyCloudGivesATurnedHeaderOnly) {
    const std::string dir = freshDirectory("empty_cloud");
    std::string in;
    appendFloats(in, 0, 0, 0);
    appendFloats(in, 1, 3, 2); // y longest: (x, y, z) becomes (x, -z, y)
    appendInt32(in, 0);
    writeFileBytes(dir + "/in.pts", in);
    const ProgramResult result = runProgram(Cloudorder, {"in.pts", "out.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    std::string expected;
    // The z range 0 to 2 is negated into the y range -2 to -0, and the old y range 0 to 3 becomes
    // z. The header is turned even though there are no records to turn.
    appendFloats(expected, 0, -2, 0);
    appendFloats(expected, 1, -0.0f, 3);
    appendInt32(expected, 0);
    EXPECT_EQ(readFileBytes(dir + "/out.pts"), expected);
    // The count of chunks is 0, yet one chunk file is still announced; it holds no record, so no
    // first-record line or "Finished" line appears between "Combining chunks" and "Sorting
    // complete". The listing below shows that the chunk file is removed as well.
    EXPECT_NE(withPlainChunkNames(result.standardOutput)
                  .find("There will be 0 chunks containing max of 75000000 "
                        "points each.\nwriting tmp_chunk_00000.dat\n"
                        "Combining chunks\nSorting complete\n"),
              std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(directoryListing(dir), "in.pts out.pts");
}

TEST(CloudorderProgram, ReportsInvertedAxesAndRepeatedRecords) {
    const std::string dir = freshDirectory("wrong_and_repeat");
    std::string in;
    // Extents are compared with their sign: x gives -1, y gives 1 and z gives -3, so y wins
    // although z's is larger in size. Inverted axes are reported by index, 0 for x and 2 for z,
    // and do not fail the run.
    appendFloats(in, 1, 0, 5);
    appendFloats(in, 0, 1, 2); // x and z inverted; y (extent 1) is longest
    appendInt32(in, 2);
    for (int i = 0; i < 2; ++i) {
        appendFloats(in, 0, 0, 1);
        appendFloats(in, 1, 2, 3);
    }
    writeFileBytes(dir + "/in.pts", in);
    const ProgramResult result = runProgram(Cloudorder, {"in.pts", "out.pts"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    const std::string out = withPlainChunkNames(result.standardOutput);
    EXPECT_NE(out.find("maxe = 0.000000,1.000000,2.000000\n0 wrong\n2 wrong\nmine = "),
              std::string::npos)
        << out;
    // Turned for y: (1, 2, 3) becomes (1, -3, 2).
    EXPECT_NE(out.find("REPEAT IN FILE tmp_chunk_00000.dat (1.000000, -3.000000, 2.000000)\n"),
              std::string::npos)
        << out;
    // Repeats are reported but kept: both records are in the output, which makes 76 bytes.
    EXPECT_EQ(readFileBytes(dir + "/out.pts").size(), 28u + 2u * 24u);
}

TEST(CloudorderProgram, BadInputLeavesTheFileAloneAndFails) {
    std::string shortInput = longestAlongX();
    shortInput.resize(shortInput.size() - 24); // header says 3 records, 2 are there
    std::string negativeCount = longestAlongX();
    // Bytes 24 to 27 hold the count, after the six floats of the box. Setting all four to 0xff
    // makes it -1, whatever the byte order.
    negativeCount[24] = '\xff';
    negativeCount[25] = '\xff';
    negativeCount[26] = '\xff';
    negativeCount[27] = '\xff';
    struct Case {
        const char* name;
        std::string bytes;
        bool isWritten;
        // Every failure must at least name the file; a case replaces this default when it expects
        // a more specific message.
        const char* stderrPart = "cloud.pts";
    };
    // A valid file here is 100 bytes: 28 of header and 72 of records. The cases cut it to 20, 76
    // and 88 bytes, so the data ends inside the header, at a record boundary and in the middle of
    // a record. The text case has 54 bytes, enough to fill a header.
    const Case cases[] = {
        {"missing", "", false},
        {"cut header", longestAlongX().substr(0, 20), true},
        {"fewer records than counted", shortInput, true},
        {"half a record missing", longestAlongX().substr(0, 28 + 24 * 2 + 12), true},
        {"negative count", negativeCount, true},
        {"a scanner's text point list", "1.5 2.5 3.5 0.2 200 100 50\n1.5 2.5 3.5 0.2 200 100 50\n",
         true, "; it begins like text (a text point list? meshcloud converts one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("bad_input");
        if (c.isWritten) {
            writeFileBytes(dir + "/cloud.pts", c.bytes);
        }
        // Sorting in place is the strictest setting, since output written too early would destroy
        // the input. The checks below require the old bytes back and no chunk file left behind.
        const ProgramResult result = runProgram(Cloudorder, {"cloud.pts"}, dir);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.standardError.find("cloud.pts"), std::string::npos)
            << result.standardError;
        EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos)
            << result.standardError;
        EXPECT_EQ(result.standardOutput.find("Sorting complete"), std::string::npos);
        EXPECT_EQ(directoryListing(dir), c.isWritten ? "cloud.pts" : "");
        if (c.isWritten) {
            EXPECT_EQ(readFileBytes(dir + "/cloud.pts"), c.bytes);
        }
    }
}

// The shift turns with the cloud: (x, y, z) becomes (-z, y, x) here, and the side file of the
// output names the output's header. In place, the input's own side file is rewritten.
TEST(CloudorderProgram, TheGlobalShiftIsTurnedWithTheCloud) {
    const std::string dir = freshDirectory("shift");
    const std::string input = longestAlongX();
    writeFileBytes(dir + "/in.pts", input);
    // The last line ties the side file to its point file by repeating the header's record count
    // and box. The shift (500000, 5000000, 12.5) turns to (-12.5, 5000000, 500000) under the same
    // rule as the points.
    writeFileBytes(dir + "/in.pts.shift", "coordinate shift\nshift 500000 5000000 12.5\n"
                                          "of 3 points in box 0 0 0 4 1 2\n");
    writeFileBytes(dir + "/stale.pts.shift", "left from another run");
    const char* const turned = "coordinate shift\nshift -12.5 5000000 500000\n"
                               "of 3 points in box -2 0 0 -0 1 4\n";
    // The order matters: the run into out.pts leaves in.pts as it was, while the second run
    // replaces both in.pts and its side file.
    for (const char* output : {"out.pts", "in.pts"}) {
        SCOPED_TRACE(output);
        const ProgramResult result = runProgram(Cloudorder, {"in.pts", output}, dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find(
                      "global shift, turned with the cloud: -12.5 5000000 500000\n"),
                  std::string::npos)
            << result.standardOutput;
        EXPECT_EQ(readFileBytes(dir + "/" + output + ".shift"), turned);
    }
    // Without a shift, the output's stale side file goes.
    writeFileBytes(dir + "/plain.pts", input);
    const ProgramResult plain = runProgram(Cloudorder, {"plain.pts", "stale.pts"}, dir);
    EXPECT_EQ(plain.exitStatus, 0) << plain.standardError;
    // stale.pts.shift is missing from this list: a leftover side file would otherwise give the
    // unshifted cloud a shift that is not its own.
    EXPECT_EQ(directoryListing(dir),
              "in.pts in.pts.shift out.pts out.pts.shift plain.pts stale.pts");

    // A side file that is not the input's stops the run with the output untouched.
    writeFileBytes(dir + "/plain.pts.shift", turned);
    const ProgramResult foreign = runProgram(Cloudorder, {"plain.pts", "other.pts"}, dir);
    EXPECT_EQ(foreign.exitStatus, 1);
    EXPECT_NE(foreign.standardError.find("plain.pts.shift belongs to another point file"),
              std::string::npos)
        << foreign.standardError;
    EXPECT_EQ(readFileBytes(dir + "/plain.pts"), input);
    EXPECT_EQ(directoryListing(dir).find("other"), std::string::npos);
}

// Chunk files are this run's own: a file of another run (or a link planted) under the name
// the chunk file once had is neither written through nor removed, and the printed names are
// the files really used.
TEST(CloudorderProgram, ChunkFilesAreNeverShared) {
    struct Case {
        const char* name;
        bool isLink; // a link to victim.dat, else another run's chunk file
    };
    for (const Case c : {Case{"another run's chunk", false}, Case{"planted link", true}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory(c.isLink ? "chunk_link" : "chunk_other_run");
        writeFileBytes(dir + "/cloud.pts", longestAlongX());
        const std::string theirs = "chunk of another run\n";
        if (c.isLink) {
            writeFileBytes(dir + "/victim.dat", theirs);
            // A relative link target is resolved from the link's own directory, so this points at
            // victim.dat beside it and not at one in the test's working directory.
            std::filesystem::create_symlink("victim.dat", dir + "/tmp_chunk_00000.dat");
        } else {
            writeFileBytes(dir + "/tmp_chunk_00000.dat", theirs);
        }
        const ProgramResult result = runProgram(Cloudorder, {"cloud.pts"}, dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(readFileBytes(dir + "/cloud.pts"), longestAlongXSorted());
        // Reading follows the link, so in the link case this checks the contents of victim.dat.
        // The listing then checks that the planted name still exists and that the run's own chunk
        // file is gone.
        EXPECT_EQ(readFileBytes(dir + "/tmp_chunk_00000.dat"), theirs);
        EXPECT_EQ(directoryListing(dir), c.isLink ? "cloud.pts tmp_chunk_00000.dat victim.dat"
                                                  : "cloud.pts tmp_chunk_00000.dat");
        const std::string out = result.standardOutput;
        // The trailing underscore in the search text demands a name with a tail, which the file
        // planted under the plain name does not have.
        const size_t writing = out.find("writing tmp_chunk_00000_");
        ASSERT_NE(writing, std::string::npos) << out;
        // The name starts 8 characters in, after "writing ", and runs to the end of the line. The
        // same full name must come back when the merge reports that chunk as finished.
        const std::string chunkName =
            out.substr(writing + 8, out.find('\n', writing) - writing - 8);
        EXPECT_NE(out.find("Finished reading chunk 0 (" + chunkName + ")."), std::string::npos)
            << out;
    }
}

// Bytes after the records the header counts are not sorted: rewriting the file in place would
// lose them, so that is refused; sorting into another file leaves the input whole and warns.
TEST(CloudorderProgram, RecordsBeyondTheHeaderCountAreNeverDroppedInSilence) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool isHardLink; // out.pts is another name of in.pts
        int status;
    };
    // The second case gives two different paths to one file, so comparing names would not reveal
    // that the output overwrites the input.
    const Case cases[] = {
        {"in place", {"in.pts"}, false, 1},
        {"in place through a second name", {"in.pts", "out.pts"}, true, 1},
        {"into another file", {"in.pts", "out.pts"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("surplus_records");
        std::string longer = longestAlongX();
        // The header still counts 3, so these 24 bytes follow the counted records, and the message
        // must give exactly that number. It is expected in all three cases, as an error or as a
        // warning.
        appendFloats(longer, 0, 0, 1); // a fourth record the header does not count
        appendFloats(longer, 3, 1, 1);
        writeFileBytes(dir + "/in.pts", longer);
        if (c.isHardLink) {
            std::filesystem::create_hard_link(dir + "/in.pts", dir + "/out.pts");
        }
        const ProgramResult result = runProgram(Cloudorder, c.arguments, dir);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_NE(result.standardError.find("in.pts holds 24 bytes after the 3 records"),
                  std::string::npos)
            << result.standardError;
        EXPECT_EQ(readFileBytes(dir + "/in.pts"), longer);
        if (c.status == 0) {
            // The output equals the sorted three-record file, so the surplus record is left out of
            // it and not sorted in.
            EXPECT_EQ(readFileBytes(dir + "/out.pts"), longestAlongXSorted());
        }
    }
}

// Memory running out stops the run with the out-of-memory status whichever allocation meets the
// limit, on one thread or several: the chunk itself, before any chunk file is written, or the
// merge's buffers, with every chunk file written and the merge begun. Either way no chunk file
// or unfinished output is left, and the output of an earlier run (or the input, sorted in place)
// is as it was. The sort runs as cloudorder runs it, but in chunks of 100000 records, so that a
// small cloud makes three; the limit counts from what the process holds when the sort starts,
// so each case meets the allocation it is meant to on any machine.
TEST(CloudorderProgram, OutOfMemoryStopsTheRunAndLeavesNoChunkFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a data limit";
#endif
    constexpr int ChunkRecords = 100000;
    constexpr int ChunkKibibytes = ChunkRecords * 24 / 1024;
    std::string cloud;
    appendFloats(cloud, -1, -1, -1);
    appendFloats(cloud, 1, 1, 1);
    appendInt32(cloud, 5 * ChunkRecords / 2);
    for (int i = 0; i < 5 * ChunkRecords / 2; ++i) {
        const auto t = static_cast<float>((i * 7919) % 1000003) / 1000003.0f;
        appendFloats(cloud, 0, 0, 1);
        appendFloats(cloud, t - 0.5f, 0.5f - t, 2 * t - 1);
    }
    const std::string report = "cloudorder: out of memory; the run was stopped, its unfinished "
                               "output removed, and files of earlier runs left as they were\n";
    const std::string chunkReport =
        "cloudorder: out of memory for a chunk of 100000 records of in.pts; the run was stopped "
        "before any chunk file was written, and files of earlier runs left as they were\n";
    struct Case {
        const char* name;
        int dataKibibytes;
        const std::string* report;
        const char* printed; // the last step begun
    };
    const Case cases[] = {
        {"no room for the chunk", ChunkKibibytes / 2, &chunkReport, "There will be 3 chunks"},
        // The split's chunk fits, the two chunk files' buffers of the merge beside it do not.
        {"no room for the merge", 2 * ChunkKibibytes, &report, "Combining chunks\n"},
    };
    const std::string dir = freshDirectory("cloudorder_out_of_memory");
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads) +
                             (inPlace ? ", in place" : ""));
                writeFileBytes(dir + "/in.pts", cloud);
                writeFileBytes(dir + "/out.pts", "earlier run");
                const ProgramResult result = runProgram(
                    programPath("chunked_cloudorder"),
                    {std::to_string(ChunkRecords), std::to_string(threads),
                     std::to_string(c.dataKibibytes), "in.pts", inPlace ? "in.pts" : "out.pts"},
                    dir);
                EXPECT_EQ(result.exitStatus, ExitOutOfMemory) << result.standardError;
                EXPECT_EQ(result.standardError, *c.report);
                EXPECT_NE(result.standardOutput.find(c.printed), std::string::npos)
                    << result.standardOutput;
                EXPECT_EQ(directoryListing(dir), "in.pts out.pts");
                EXPECT_TRUE(readFileBytes(dir + "/in.pts") == cloud);
                EXPECT_EQ(readFileBytes(dir + "/out.pts"), "earlier run");
            }
        }
    }
    // Without the limit the same run sorts.
    const ProgramResult sorted =
        runProgram(programPath("chunked_cloudorder"),
                   {std::to_string(ChunkRecords), "3", "0", "in.pts", "out.pts"}, dir);
    EXPECT_EQ(sorted.exitStatus, 0) << sorted.standardError;
    EXPECT_NE(sorted.standardOutput.find("Sorting complete\n"), std::string::npos);
}
