// Every program answers --help, -h and --version, alone on its command line, without doing any
// of its work; with more arguments the words keep their ordinary meaning.
#include "common/program_info.h"
#include "tests/programs/program_runner.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const Programs[] = {"slabwave", "meshcloud", "cloudorder", "cloudnormals",
                                "meshtext", "meshweld",  "meshgen",    "reconstruct"};

} // namespace

TEST(InfoRequest, EveryProgramAnswersHelpAndVersionAndTouchesNoFile) {
    for (const std::string program : Programs) {
        const std::string dir = freshDirectory("info_" + program);
        for (const std::string word : {"--help", "-h"}) {
            const ProgramResult help = runProgram(programPath(program), {word}, dir);
            EXPECT_EQ(help.exitStatus, 0) << program << ' ' << word << ": " << help.standardError;
            EXPECT_EQ(help.standardOutput.rfind("usage: " + program + " ", 0), 0u)
                << program << ' ' << word << ": " << help.standardOutput;
            EXPECT_EQ(help.standardError, "") << program << ' ' << word;
        }
        const ProgramResult version = runProgram(programPath(program), {"--version"}, dir);
        EXPECT_EQ(version.exitStatus, 0) << program;
        EXPECT_EQ(version.standardOutput, program + " " + suiteVersion() + "\n");
        EXPECT_EQ(directoryListing(dir), "") << program;
    }
}

TEST(InfoRequest, SlabwaveHelpListsEveryOptionOfItsUsageText) {
    const std::string dir = freshDirectory("info_slabwave_options");
    const std::string usage = runProgram(programPath("slabwave"), {}, dir).standardOutput;
    const std::string help = runProgram(programPath("slabwave"), {"--help"}, dir).standardOutput;
    // The usage text names one option at the start of each line after its blank line.
    const size_t table = usage.find("\n\n");
    ASSERT_NE(table, std::string::npos);
    size_t line = table + 2;
    int options = 0;
    while (line < usage.size()) {
        const std::string name = usage.substr(line, usage.find(' ', line) - line);
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
        ++options;
        line = usage.find('\n', line) + 1;
    }
    EXPECT_GT(options, 0);
    // reconstruct lists the same options and the environment it reads.
    const std::string driver =
        runProgram(programPath("reconstruct"), {"--help"}, dir).standardOutput;
    EXPECT_NE(driver.find(help.substr(help.find("options:\n") + 9)), std::string::npos);
    EXPECT_NE(driver.find("TMPDIR"), std::string::npos);
}

TEST(InfoRequest, AmongOtherArgumentsTheWordsKeepTheirMeaning) {
    const std::string dir = freshDirectory("info_other_arguments");
    // slabwave skips a word that is no option name, so this runs a job on a missing file.
    const ProgramResult job =
        runProgram(programPath("slabwave"), {"--help", "pts", "missing.pts"}, dir);
    EXPECT_EQ(job.exitStatus, 1);
    EXPECT_NE(job.standardError.find("missing.pts"), std::string::npos) << job.standardError;
    // cloudorder takes two words as input and output names.
    const ProgramResult sort = runProgram(programPath("cloudorder"), {"--help", "out.pts"}, dir);
    EXPECT_NE(sort.exitStatus, 0);
    EXPECT_EQ(sort.standardOutput.find("usage: cloudorder <infile> [outfile]\n       "),
              std::string::npos);
}
