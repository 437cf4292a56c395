// `cmake --install` into a fresh prefix: the programs and reconstruct in bin/, each with a man
// page, and reconstruct runs the installed programs beside it.
#include "common/program_info.h"
#include "tests/programs/program_runner.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

TEST(Install, PutsEveryProgramWithItsManPageUnderThePrefix) {
    const std::string prefix = freshDirectory("install_prefix");
    const ProgramResult installed =
        runProgram(SUITE_CMAKE_COMMAND, {"--install", SUITE_BUILD_DIR, "--prefix", prefix}, ".");
    ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
    for (const std::string program : {"slabwave", "meshcloud", "cloudorder", "cloudnormals",
                                      "meshtext", "meshweld", "reconstruct"}) {
        SCOPED_TRACE(program);
        const ProgramResult version = runProgram(prefix + "/bin/" + program, {"--version"}, ".");
        EXPECT_EQ(version.standardOutput, program + " " + suiteVersion() + "\n");
        const std::string page = readFileBytes(prefix + "/share/man/man1/" + program + ".1");
        EXPECT_EQ(page.rfind(".TH ", 0), 0u);
        EXPECT_NE(page.find("\nusage: " + program + " "), std::string::npos) << page;
    }
    // meshgen makes test data and stays in the build.
    EXPECT_FALSE(std::filesystem::exists(prefix + "/bin/meshgen"));

    const std::string work = freshDirectory("install_run");
    const ProgramResult generated =
        runProgram(programPath("meshgen"), {"obj", "sphere", "800", "ball.obj"}, work);
    ASSERT_EQ(generated.exitStatus, 0);
    const ProgramResult run =
        runProgram(prefix + "/bin/reconstruct", {"--quiet", "ball.obj"}, work);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);
    EXPECT_EQ(directoryListing(work), "ball.obj ball.ply");
}
