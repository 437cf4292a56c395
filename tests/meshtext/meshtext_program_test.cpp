// meshtext run as a program: messages, exit status and the text it writes.
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string Meshtext = programPath("meshtext");

std::string record(char tag, const void* values) {
    std::string bytes(1, tag);
    bytes.append(static_cast<const char*>(values), 12);
    return bytes;
}

std::string listing(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : " ") + name;
    }
    return joined;
}

} // namespace

TEST(MeshtextProgram, ConvertsBesideTheInputUnderItsNamePlusObj) {
    const std::string dir = freshDirectory("convert");
    const float vertex[3] = {0.5f, 2.0f, -1.0f};
    const int32_t triangle[3] = {-3, -2, -1};
    writeFileBytes(dir + "/output00.bobj",
                   record(0, vertex) + record(0, vertex) + record(0, vertex) + record(1, triangle));
    const ProgramResult result = runProgram(Meshtext, {"output00.bobj", "ignored"}, dir);
    EXPECT_EQ(result.standardOutput, "finished\n");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/output00.bobj.obj"),
              "v 0.5 2 -1\nv 0.5 2 -1\nv 0.5 2 -1\nf -3 -2 -1\n");
    EXPECT_EQ(listing(dir), "output00.bobj output00.bobj.obj");
}

TEST(MeshtextProgram, EmptyInputGivesAnEmptyFile) {
    const std::string dir = freshDirectory("empty");
    writeFileBytes(dir + "/e.bobj", "");
    const ProgramResult result = runProgram(Meshtext, {"e.bobj"}, dir);
    EXPECT_EQ(result.standardOutput, "finished\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(listing(dir), "e.bobj e.bobj.obj");
    EXPECT_EQ(readFileBytes(dir + "/e.bobj.obj"), "");
}

TEST(MeshtextProgram, NoArgumentDoesNothing) {
    const std::string dir = freshDirectory("no_argument");
    const ProgramResult result = runProgram(Meshtext, {}, dir);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(listing(dir), "");
}

TEST(MeshtextProgram, UnreadableInputCreatesNothingAndFails) {
    const std::string dir = freshDirectory("missing");
    writeFileBytes(dir + "/gone.bobj.obj", "old");
    const ProgramResult result = runProgram(Meshtext, {"gone.bobj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("gone.bobj"), std::string::npos);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(readFileBytes(dir + "/gone.bobj.obj"), "old");
    EXPECT_EQ(listing(dir), "gone.bobj.obj");
}

TEST(MeshtextProgram, RecordCutShortIsReportedAndNotWritten) {
    const std::string dir = freshDirectory("cut");
    const float vertex[3] = {1, 2, 3};
    writeFileBytes(dir + "/c.bobj", record(0, vertex) + record(0, vertex).substr(0, 7));
    const ProgramResult result = runProgram(Meshtext, {"c.bobj"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.standardError.find("c.bobj"), std::string::npos);
    EXPECT_EQ(readFileBytes(dir + "/c.bobj.obj"), "v 1 2 3\n");
    EXPECT_EQ(listing(dir), "c.bobj c.bobj.obj");
}
