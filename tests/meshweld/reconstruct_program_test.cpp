// The reconstruct driver run as a user runs it: the whole chain on generated input, in a
// directory whose name has a space.
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string Reconstruct = programPath("reconstruct");
const std::string Meshgen = programPath("meshgen");

std::string listing(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : "|") + name;
    }
    return joined;
}

// A fresh user directory with a fresh temporary directory for the driver's working
// directories (passed on to it through TMPDIR), so that leftovers can be seen.
struct Workspace {
    std::string user;
    std::string temporary;
};

Workspace freshWorkspace(const std::string& name) {
    const std::string root = freshDirectory(name);
    Workspace workspace{root + "/user files", root + "/tmp"};
    std::filesystem::create_directories(workspace.user);
    std::filesystem::create_directories(workspace.temporary);
    setenv("TMPDIR", workspace.temporary.c_str(), 1);
    return workspace;
}

void generate(const std::vector<std::string>& arguments, const std::string& dir) {
    const ProgramResult result = runProgram(Meshgen, arguments, dir);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

} // namespace

TEST(ReconstructProgram, SphereMeshGivesAClosedSurfaceBesideTheInput) {
    const Workspace workspace = freshWorkspace("reconstruct_sphere");
    generate({"obj", "sphere", "2000", "my sphere.obj"}, workspace.user);
    const ProgramResult result = runProgram(Reconstruct, {"my sphere.obj"}, workspace.user);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("\nnon-manifold edges: 0\n"), std::string::npos);
    EXPECT_EQ(result.standardOutput.find("triangles: 0\n"), std::string::npos);
    EXPECT_EQ(readFileBytes(workspace.user + "/my sphere.ply").substr(0, 36),
              "ply\nformat binary_little_endian 1.0\n");
    // Only the result joins the input: chunk and output files stayed in the working
    // directory, which is gone.
    EXPECT_EQ(listing(workspace.user), "my sphere.obj|my sphere.ply");
    EXPECT_EQ(listing(workspace.temporary), "");
}

TEST(ReconstructProgram, PointFileInputIsLeftAsItWasAndObjOutputIsText) {
    const Workspace workspace = freshWorkspace("reconstruct_points");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    const std::string before = readFileBytes(workspace.user + "/cloud.pts");
    const ProgramResult result = runProgram(
        Reconstruct, {"-o", "surface one.obj", "cloud.pts", "depth", "6"}, workspace.user);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_EQ(readFileBytes(workspace.user + "/cloud.pts"), before);
    EXPECT_EQ(readFileBytes(workspace.user + "/surface one.obj").substr(0, 2), "v ");
    EXPECT_EQ(listing(workspace.user), "cloud.pts|surface one.obj");
    EXPECT_EQ(listing(workspace.temporary), "");
}

TEST(ReconstructProgram, AFailedRunSaysWhyAndLeavesNoOutput) {
    struct Case {
        const char* name;
        std::string inputName;
        std::string inputBytes;
        std::vector<std::string> arguments;
        const char* stderrPart;
    };
    const Case cases[] = {
        {"cut point file", "short.pts", "not a point file", {"short.pts"}, "cloudorder failed"},
        {"no surface", "one vertex.obj", "v 0 0 0\n", {"one vertex.obj"}, "no surface"},
        {"missing input", "x.obj", "", {"absent.obj"}, "absent.obj"},
        {"unknown kind", "x.stl", "solid", {"x.stl"}, ".stl"},
        {"pts among the options", "x.obj", "", {"x.obj", "pts", "y.pts"}, "pts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace workspace = freshWorkspace("reconstruct_failure");
        writeFileBytes(workspace.user + "/" + c.inputName, c.inputBytes);
        const ProgramResult result = runProgram(Reconstruct, c.arguments, workspace.user);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos)
            << result.standardError;
        EXPECT_EQ(listing(workspace.user), c.inputName);
        EXPECT_EQ(listing(workspace.temporary), "");
    }
}

TEST(ReconstructProgram, HelpExplainsTheCommand) {
    const ProgramResult result = runProgram(Reconstruct, {"--help"}, ".");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.rfind("usage: reconstruct [--keep-work] [-o OUT] INPUT", 0),
              0u);
}
