// meshtext run as a program: messages, exit status and the text it writes.
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Resolved during static initialization, before main runs the tests.
const std::string Meshtext = programPath("meshtext");

} // namespace

TEST(MeshtextProgram, ConvertsBesideTheInputUnderItsNamePlusObj) {
    const std::string dir = freshDirectory("convert");
    const std::string vertex = vertexRecord(0.5f, 2.0f, -1.0f);
    writeFileBytes(dir + "/output00.bobj", vertex + vertex + vertex + triangleRecord(-3, -2, -1));
    // The second argument must have no effect: the listing below shows no output made for it.
    const ProgramResult result = runProgram(Meshtext, {"output00.bobj", "ignored"}, dir);
    EXPECT_EQ(result.standardOutput, "finished\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/output00.bobj.obj"),
              "v 0.5 2 -1\nv 0.5 2 -1\nv 0.5 2 -1\nf -3 -2 -1\n");
    // The suffix is added to the whole name, not put in place of .bobj, and no temporary file may
    // stay behind.
    EXPECT_EQ(directoryListing(dir), "output00.bobj output00.bobj.obj");
}

TEST(MeshtextProgram, EmptyInputGivesAnEmptyFile) {
    const std::string dir = freshDirectory("empty");
    writeFileBytes(dir + "/e.bobj", "");
    const ProgramResult result = runProgram(Meshtext, {"e.bobj"}, dir);
    EXPECT_EQ(result.standardOutput, "finished\n");
    EXPECT_EQ(result.exitStatus, 0);
    // Zero records is a success that still creates the output. The listing proves that the file
    // exists, which an empty content alone would not show.
    EXPECT_EQ(directoryListing(dir), "e.bobj e.bobj.obj");
    EXPECT_EQ(readFileBytes(dir + "/e.bobj.obj"), "");
}

TEST(MeshtextProgram, NoArgumentDoesNothing) {
    const std::string dir = freshDirectory("no_argument");
    const ProgramResult result = runProgram(Meshtext, {}, dir);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    // Running without an argument counts as success, with no usage message.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(directoryListing(dir), "");
}

TEST(MeshtextProgram, UnreadableInputCreatesNothingAndFails) {
    const std::string dir = freshDirectory("missing");
    // An older output is planted first. If the program opened its output before it had the input,
    // the old text would be truncated and the check below would fail.
    writeFileBytes(dir + "/gone.bobj.obj", "old");
    const ProgramResult result = runProgram(Meshtext, {"gone.bobj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("gone.bobj"), std::string::npos);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFileBytes(dir + "/gone.bobj.obj"), "old");
    EXPECT_EQ(directoryListing(dir), "gone.bobj.obj");
}

TEST(MeshtextProgram, RecordCutShortIsReportedAndNotWritten) {
    const std::string dir = freshDirectory("cut");
    const std::string vertex = vertexRecord(1, 2, 3);
    // One whole record of 13 bytes and 7 bytes of the next. The failure does not take back the
    // finished line: the output stays, holding the first vertex, while the exit status and the
    // message report the cut.
    writeFileBytes(dir + "/c.bobj", vertex + vertex.substr(0, 7));
    const ProgramResult result = runProgram(Meshtext, {"c.bobj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("c.bobj"), std::string::npos);
    EXPECT_EQ(readFileBytes(dir + "/c.bobj.obj"), "v 1 2 3\n");
    EXPECT_EQ(directoryListing(dir), "c.bobj c.bobj.obj");
}
