// Every program stopped by a write that fails, as on a full disk: a file-size limit makes each
// write beyond it fail with "File too large". The run must end with a message naming the cause
// and a non-zero status, not be killed by the limit's signal, and leave no file behind.
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Far below what every case writes, far above what it reads.
constexpr long long FileSizeLimitBytes = 4096;

struct WriteFailureCase {
    const char* name;
    // meshgen runs (without a limit) that make the input.
    std::vector<std::vector<std::string>> prepare;
    const char* program;
    std::vector<std::string> arguments;
};

void PrintTo(const WriteFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteFailure : public testing::TestWithParam<WriteFailureCase> {};

} // namespace

TEST_P(WriteFailure, NamesTheCauseAndLeavesNoFile) {
    const WriteFailureCase& c = GetParam();
    const std::string dir = freshDirectory(std::string("write_failure_") + c.name);
    for (const std::vector<std::string>& arguments : c.prepare) {
        const std::string program = arguments[0];
        const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
        const ProgramResult made = runProgram(programPath(program), rest, dir);
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    }
    const std::string before = directoryListing(dir);
    const ProgramResult result =
        runProgram(programPath(c.program), c.arguments, dir, nullptr, FileSizeLimitBytes);
    EXPECT_EQ(result.exitStatus, 1) << result.standardError;
    EXPECT_NE(result.standardError.find("File too large"), std::string::npos)
        << result.standardError;
    EXPECT_EQ(directoryListing(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WriteFailure,
    testing::Values(
        WriteFailureCase{"meshgen", {}, "meshgen", {"obj", "sphere", "2000", "sphere.obj"}},
        WriteFailureCase{"meshcloud",
                         {{"meshgen", "obj", "sphere", "2000", "sphere.obj"}},
                         "meshcloud",
                         {"sphere.obj"}},
        WriteFailureCase{"cloudorder",
                         {{"meshgen", "pts", "sphere", "2000", "cloud.pts"}},
                         "cloudorder",
                         {"cloud.pts", "sorted.pts"}},
        WriteFailureCase{
            "cloudnormals",
            {{"meshgen", "pts", "sphere", "2000", "cloud.pts"}, {"cloudorder", "cloud.pts"}},
            "cloudnormals",
            {"cloud.pts", "with_normals.pts"}},
        WriteFailureCase{
            "slabwave",
            {{"meshgen", "pts", "sphere", "2000", "cloud.pts"}, {"cloudorder", "cloud.pts"}},
            "slabwave",
            {"pts", "cloud.pts"}},
        WriteFailureCase{"meshtext",
                         {{"meshgen", "bobj", "sphere", "2000", "mesh.bobj"}},
                         "meshtext",
                         {"mesh.bobj"}},
        WriteFailureCase{"meshweld",
                         {{"meshgen", "bobj", "sphere", "2000", "mesh.bobj"}},
                         "meshweld",
                         {"-o", "mesh.ply", "mesh.bobj"}}),
    [](const testing::TestParamInfo<WriteFailureCase>& param) { return param.param.name; });
