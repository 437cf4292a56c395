// The reconstruct driver run as a user runs it: the whole chain on generated input, in a
// directory whose name has a space.
#include "tests/meshcloud/las_fixture.h"
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the reconstruct driver as a child process on small generated clouds and meshes and judges
// it from outside: exit status, the text on its two output streams, the bytes of the files it
// writes and what is left in the directories. A typical test makes a workspace, fills it with
// generate or writeFileBytes, runs the driver there and compares. Many checks compare two runs
// byte for byte instead of against stored results, so they rely on the driver being deterministic.
// The workspace must come before the run, because it sets TMPDIR in this process and the child
// programs inherit it. The OBJ helpers move, box and parse vertex text for the tests that check
// geometry.
const std::string Reconstruct = programPath("reconstruct");
const std::string Meshgen = programPath("meshgen");

// A fresh user directory with a fresh temporary directory for the driver's working
// directories (passed on to it through TMPDIR), so that leftovers can be seen.
struct Workspace {
    // The directory the programs run in. The space in its last part puts every path built from it
    // through the driver's handling of names with spaces.
    std::string user;
    std::string temporary;
};

// Puts both directories side by side under one root, which has no space added to it. setenv
// changes the whole test process, so the workspace made last decides where later runs put their
// working files. Tests that call this in a loop with one name count on freshDirectory to hand back
// an emptied directory each time.
Workspace freshWorkspace(const std::string& name) {
    const std::string root = freshDirectory(name);
    Workspace workspace{root + "/user files", root + "/tmp"};
    std::filesystem::create_directories(workspace.user);
    std::filesystem::create_directories(workspace.temporary);
    setenv("TMPDIR", workspace.temporary.c_str(), 1);
    return workspace;
}

// Runs in dir, so that the file name in the arguments can be relative. ASSERT_EQ needs a function
// returning void, and on failure it returns from this helper alone: the calling test goes on
// without the generated file.
void generate(const std::vector<std::string>& arguments, const std::string& dir) {
    const ProgramResult result = runProgram(Meshgen, arguments, dir);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

using Point = std::array<double, 3>;

// Starts inside out, min at plus infinity and max at minus infinity, so that the first point taken
// in with std::min and std::max sets both ends without a special case. A box that got no point
// keeps min above max.
struct Box {
    Point min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity()};
    Point max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity()};
};

// Rewrites every "v x y z" line of OBJ text through move and returns the new text and the box
// of the moved vertices; other lines stay as they are.
std::string moveObjVertices(const std::string& text, const std::function<Point(Point)>& move,
                            Box& box) {
    std::istringstream in(text);
    std::ostringstream out;
    // Nine significant digits are enough to bring any float back unchanged, whereas the default of
    // six would shift the vertices slightly.
    out.precision(9);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests for a prefix only. The space in it matters: it keeps lines
        // such as "vn ..." and "vt ..." out of the vertex branch, and they are copied as they
        // stand.
        if (line.rfind("v ", 0) != 0) {
            out << line << '\n';
            continue;
        }
        std::istringstream fields(line.substr(2));
        Point p{};
        fields >> p[0] >> p[1] >> p[2];
        // The move comes before the box is widened, so the box belongs to the new positions. The
        // box is only ever widened here, never reset, so a caller wanting the box of this text
        // alone must pass a fresh one.
        p = move(p);
        out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
        for (int axis = 0; axis < 3; ++axis) {
            box.min[axis] = std::min(box.min[axis], p[axis]);
            box.max[axis] = std::max(box.max[axis], p[axis]);
        }
    }
    return out.str();
}

// Box of the "v" lines of OBJ text.
Box objBox(const std::string& text) {
    // Reuses the parser of moveObjVertices with a move that changes nothing. The rewritten text is
    // thrown away and only the box is kept.
    Box box;
    moveObjVertices(
        text, [](Point p) { return p; }, box);
    return box;
}

// The "v" lines of OBJ text moved by (dx, dy, 0) in double precision and printed exactly.
std::string offsetObjText(const std::string& text, double dx, double dy) {
    // Works in double and prints with to_chars, since at y near 5000000 a float moves in steps of
    // 0.5 and nine digits would not keep the small differences between vertices. The face lines
    // pass through unchanged, so both meshes keep the same connections.
    std::istringstream in(text);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("v ", 0) == 0) {
            std::istringstream fields(line.substr(2));
            double p[3] = {};
            fields >> p[0] >> p[1] >> p[2];
            p[0] += dx;
            p[1] += dy;
            line = "v";
            for (const double value : p) {
                char digits[40];
                line += ' ';
                // to_chars without a precision writes the shortest digits that read back as the
                // very same double. They take well under 40 characters, so the buffer cannot run
                // out; ptr marks the end, as no terminating zero is written.
                line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
            }
        }
        out += line + '\n';
    }
    return out;
}

} // namespace

TEST(ReconstructProgram, SphereMeshGivesAClosedSurfaceBesideTheInput) {
    // No output name is given here, so this also fixes the default: the input's name with its
    // ending replaced by .ply, written beside the input.
    const Workspace workspace = freshWorkspace("reconstruct_sphere");
    generate({"obj", "sphere", "2000", "my sphere.obj"}, workspace.user);
    const ProgramResult result = runProgram(Reconstruct, {"my sphere.obj"}, workspace.user);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The newline on either side pins the search to a whole line of the statistics, so a longer
    // line that merely contains these words cannot satisfy it.
    EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("\nnon-manifold edges: 0\n"), std::string::npos);
    // An empty mesh has no boundary edges and no non-manifold edges either, so without this check
    // a run that produced nothing would pass the two above.
    EXPECT_EQ(result.standardOutput.find("\ntriangles: 0\n"), std::string::npos);
    // 36 is the length of the two header lines expected here: 4 bytes for "ply" with its newline
    // and 32 for the format line with its own.
    EXPECT_EQ(readFileBytes(workspace.user + "/my sphere.ply").substr(0, 36),
              "ply\nformat binary_little_endian 1.0\n");
    // Only the result joins the input: chunk and output files stayed in the working
    // directory, which is gone.
    EXPECT_EQ(directoryListing(workspace.user, "|"), "my sphere.obj|my sphere.ply");
    EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
}

// A lens 25 times wider than thick: at Daubechies-4 depth 8 its surface bulges past the
// distance the kept-near-the-points cut allows, which then opened it (117 boundary edges when
// this was written); the far part that closes the cut is kept.
TEST(ReconstructProgram, ThinLensStaysClosedWhereItsSurfaceBulgesPastThePoints) {
    const Workspace workspace = freshWorkspace("reconstruct_lens");
    generate({"obj", "sphere", "50000", "sphere.obj"}, workspace.user);
    Box box;
    writeFileBytes(workspace.user + "/lens.obj", moveObjVertices(
                                                     readFileBytes(workspace.user + "/sphere.obj"),
                                                     [](Point p) {
                                                         return Point{p[0], p[1], p[2] * 0.04};
                                                     },
                                                     box));
    for (const bool markFar : {true, false}) {
        SCOPED_TRACE(markFar ? "reconstruct's choice" : "mark_far f");
        // Streamed, with the first pass releasing each slab's fine levels at once: the points
        // on the plane through the lens's middle then weigh too much at the coarse depths. In
        // one pass in memory (reconstruct's choice for a mesh), or with late_release t
        // (reconstruct's choice otherwise), it does not bulge.
        std::vector<std::string> arguments = {"--quiet",      "lens.obj", "depth",  "8",
                                              "wavelet",      "daub4",    "stream", "t",
                                              "late_release", "f"};
        if (!markFar) {
            arguments.insert(arguments.end(), {"mark_far", "f"});
        }
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const bool closed =
            result.standardOutput.find("\nboundary edges: 0\n") != std::string::npos;
        EXPECT_EQ(closed, markFar) << result.standardOutput;
    }
}

TEST(ReconstructProgram, MinPieceZeroInAnySpellingKeepsEveryPiece) {
    const Workspace workspace = freshWorkspace("reconstruct_min_piece");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    for (const char* zero : {"0", "00", "0%", "0.00%"}) {
        SCOPED_TRACE(zero);
        const ProgramResult result =
            runProgram(Reconstruct, {"--quiet", "--min-piece", zero, "cloud.pts", "depth", "5"},
                       workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput.find("pieces dropped"), std::string::npos)
            << result.standardOutput;
    }
    const ProgramResult result =
        runProgram(Reconstruct, {"--quiet", "cloud.pts", "depth", "5"}, workspace.user);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("sparse pieces dropped: 0"), std::string::npos)
        << result.standardOutput;
}

// What a run may not change about a file the user gave: its bytes, its inode, its times.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
};

FileState fileState(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {readFileBytes(path), status.st_ino, status.st_mtim, status.st_ctim};
}

void expectUnchanged(const FileState& before, const std::string& path) {
    const FileState after = fileState(path);
    EXPECT_TRUE(after.bytes == before.bytes) << path;
    EXPECT_EQ(after.inode, before.inode) << path;
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec) << path;
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << path;
    EXPECT_EQ(after.changed.tv_sec, before.changed.tv_sec) << path;
    EXPECT_EQ(after.changed.tv_nsec, before.changed.tv_nsec) << path;
}

// A point file is read where it is: sorted into the working directory, never in place. It and
// its shift side file stay as they were, whether the run succeeds or the side file is refused,
// also when it is named through a link, and nothing is left beside them.
TEST(ReconstructProgram, PointFileInputIsLeftAsItWasAndObjOutputIsText) {
    const Workspace workspace = freshWorkspace("reconstruct_points");
    const std::string& user = workspace.user;
    generate({"pts", "sphere", "3000", "cloud.pts"}, user);
    generate({"obj", "box2", "3000", "far.obj"}, user);
    writeFileBytes(user + "/far.obj",
                   offsetObjText(readFileBytes(user + "/far.obj"), 500000.0, 5000000.0));
    ASSERT_EQ(runProgram(programPath("meshcloud"), {"far.obj"}, user).exitStatus, 0);
    std::filesystem::remove(user + "/far.obj");
    ASSERT_TRUE(std::filesystem::exists(user + "/far.pts.shift"));
    // The same records as far.pts, but another box in the header: far.pts.shift is not its own.
    std::string other = readFileBytes(user + "/far.pts");
    const float wider = -2.0e6f;
    other.replace(0, sizeof wider, reinterpret_cast<const char*>(&wider), sizeof wider);
    writeFileBytes(user + "/other.pts", other);
    std::filesystem::copy_file(user + "/far.pts.shift", user + "/other.pts.shift");
    std::filesystem::create_directories(user + "/linked");
    std::filesystem::create_symlink("../cloud.pts", user + "/linked/cloud link.pts");
    const std::string given[] = {"cloud.pts", "far.pts",         "far.pts.shift",
                                 "other.pts", "other.pts.shift", "linked/cloud link.pts"};
    std::vector<FileState> before;
    for (const std::string& name : given) {
        before.push_back(fileState(user + "/" + name));
    }
    struct Case {
        const char* input;
        const char* said; // a part of standard error on failure, or "" for a run that succeeds
    };
    const Case cases[] = {
        {"cloud.pts", ""},
        {"far.pts", ""},
        {"linked/cloud link.pts", ""},
        {"other.pts",
         "the shift file other.pts.shift belongs to another point file (its count or box differ "
         "from those of other.pts)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const ProgramResult result = runProgram(
            Reconstruct, {"--quiet", "-o", "surface one.obj", c.input, "depth", "6"}, user);
        if (*c.said == '\0') {
            ASSERT_EQ(result.exitStatus, 0) << result.standardError;
            EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos)
                << result.standardOutput;
            EXPECT_EQ(readFileBytes(user + "/surface one.obj").substr(0, 2), "v ");
            std::filesystem::remove(user + "/surface one.obj");
        } else {
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_NE(result.standardError.find(c.said), std::string::npos) << result.standardError;
            EXPECT_EQ(result.standardError.find("input."), std::string::npos)
                << result.standardError;
        }
        for (size_t i = 0; i < std::size(given); ++i) {
            expectUnchanged(before[i], user + "/" + given[i]);
        }
        EXPECT_EQ(directoryListing(user, "|"),
                  "cloud.pts|far.pts|far.pts.shift|linked|other.pts|other.pts.shift");
        EXPECT_EQ(directoryListing(user + "/linked", "|"), "cloud link.pts");
        EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
    }
}

TEST(ReconstructProgram, TheVerticesAreFittedOntoThePointsUnlessNoFitIsGiven) {
    const Workspace workspace = freshWorkspace("reconstruct_fit");
    generate({"pts", "sphere", "20000", "cloud.pts"}, workspace.user);
    // The mean distance of the vertices of OBJ text from the unit sphere the points lie on.
    auto sphereError = [](const std::string& text) {
        std::istringstream in(text);
        std::string line;
        double sum = 0.0;
        int64_t count = 0;
        while (std::getline(in, line)) {
            if (line.rfind("v ", 0) == 0) {
                std::istringstream fields(line.substr(2));
                Point p{};
                fields >> p[0] >> p[1] >> p[2];
                sum += std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0);
                ++count;
            }
        }
        return count > 0 ? sum / static_cast<double>(count) : 1.0;
    };
    std::string meshes[2];
    std::string reports[2];
    for (int isFitted = 0; isFitted < 2; ++isFitted) {
        std::vector<std::string> arguments = {"-o", "m.obj", "cloud.pts", "depth", "6"};
        if (isFitted == 0) {
            arguments.insert(arguments.begin(), "--no-fit");
        }
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        meshes[isFitted] = readFileBytes(workspace.user + "/m.obj");
        reports[isFitted] = result.standardOutput;
    }
    EXPECT_EQ(reports[0].find("fitted"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("\nvertices fitted to the points: "), std::string::npos)
        << reports[1];
    // The same mesh, its vertices moved onto the points.
    const auto counts = [](const std::string& report) {
        return report.substr(0, report.find("small"));
    };
    EXPECT_EQ(counts(reports[1]), counts(reports[0]));
    EXPECT_LT(sphereError(meshes[1]), sphereError(meshes[0]) / 4.0)
        << sphereError(meshes[1]) << " " << sphereError(meshes[0]);
    EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
}

TEST(ReconstructProgram, ThreadCountReachesBothProgramsAndLeavesTheMeshAsItIs) {
    const Workspace workspace = freshWorkspace("reconstruct_threads");
    generate({"pts", "sphere", "20000", "cloud.pts"}, workspace.user);
    std::string first;
    // The first pass records the mesh made with one thread and the second must reproduce it to the
    // byte with five. Work split among threads may therefore not change the order of the output or
    // the rounding of any sum.
    for (const char* threads : {"1", "5"}) {
        SCOPED_TRACE(threads);
        const ProgramResult result = runProgram(
            Reconstruct,
            {"--threads", threads, "-o", "out.ply", "cloud.pts", "wavelet", "daub4", "depth", "5"},
            workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const std::string mesh = readFileBytes(workspace.user + "/out.ply");
        if (first.empty()) {
            first = mesh;
            // Stops the test when the file is empty. Otherwise the second pass would find first
            // still empty, record its own mesh and compare it with itself.
            ASSERT_FALSE(first.empty());
        }
        // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both binary
        // meshes into the log when they differ.
        EXPECT_TRUE(mesh == first);
    }
    // Thread counts that are not numbers have to be refused by name. The nonzero exit alone would
    // not show that, as the run could have failed for some other reason.
    for (const char* threads : {"x", ""}) {
        const ProgramResult refused =
            runProgram(Reconstruct, {"--threads", threads, "cloud.pts"}, workspace.user);
        EXPECT_NE(refused.exitStatus, 0);
        EXPECT_NE(refused.standardError.find("--threads"), std::string::npos);
    }
}

TEST(ReconstructProgram, ChoosesPointWeightsByTheInputAndSaysWhich) {
    const Workspace workspace = freshWorkspace("reconstruct_choice");
    generate({"obj", "sphere", "2000", "mesh.obj"}, workspace.user);
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    // A cfg file counts as the user's choice as much as a weights pair on the command line: the
    // row that uses it expects no line about the weights.
    writeFileBytes(workspace.user + "/count.cfg", "weights count\n");
    struct Case {
        std::vector<std::string> arguments;
        const char* said; // the line about the weights, or "" when the user chose them
    };
    // The first two rows let the driver choose, area for a mesh and density for a point cloud. The
    // next two set the weights by a pair and by a cfg file, which silences the line. The last
    // leaves the choice to the driver too, but --quiet keeps the line back.
    const Case cases[] = {
        {{"-o", "a.ply", "mesh.obj", "depth", "5"},
         "reconstruct: weights area (the input is a mesh); set weights to override\n"},
        {{"-o", "b.ply", "cloud.pts", "depth", "5"},
         "reconstruct: weights density (the input is a point cloud); set weights to override\n"},
        {{"-o", "c.ply", "mesh.obj", "depth", "5", "weights", "density"}, ""},
        {{"-o", "d.ply", "cloud.pts", "cfg", "count.cfg", "depth", "5"}, ""},
        {{"--quiet", "-o", "e.ply", "cloud.pts", "depth", "5"}, ""},
    };
    for (const Case& c : cases) {
        // Index 2 is the input's name in the rows that begin with -o. In the --quiet row the extra
        // option moves everything along by one, so the trace shows e.ply there.
        SCOPED_TRACE(c.arguments[2]);
        const ProgramResult result = runProgram(Reconstruct, c.arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        if (*c.said != 0) {
            EXPECT_NE(result.standardError.find(c.said), std::string::npos) << result.standardError;
        } else {
            // Looks for the start of the line only, so that any choice of weights announced here
            // fails the row, whichever one it is.
            EXPECT_EQ(result.standardError.find("reconstruct: weights"), std::string::npos)
                << result.standardError;
        }
        EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);
    }
    // A wrong value has to be turned down with the list of the accepted ones, so the user can
    // correct it without looking up the help.
    const ProgramResult refused =
        runProgram(Reconstruct, {"-o", "f.ply", "cloud.pts", "weights", "many"}, workspace.user);
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_NE(refused.standardError.find("weights many is not one of count, area, density"),
              std::string::npos)
        << refused.standardError;
}

TEST(ReconstructProgram, Daub4ValuesAreCentredUnlessTheOptionsSayOtherwise) {
    const Workspace workspace = freshWorkspace("reconstruct_centred");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    writeFileBytes(workspace.user + "/plain.cfg", "centred f\n");
    // Runs the driver with the given pairs added after the fixed ones and returns the bytes of the
    // mesh. Each call overwrites out.ply, so the bytes are read before the next run. The lambda
    // returns a value, which rules out ASSERT_EQ; a failed run is recorded by EXPECT_EQ and the
    // test goes on.
    auto surface = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"--quiet", "-o", "out.ply", "cloud.pts",
                                              "depth",   "4",  "wavelet", "daub4"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return readFileBytes(workspace.user + "/out.ply");
    };
    // Four runs settle the rule. With nothing said the result equals "centred t"; "centred f"
    // gives other bytes, which proves that the option has an effect at all; and the same setting
    // in a cfg file equals the explicit "centred f", so the driver's default does not override the
    // file.
    const std::string chosen = surface({});
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen, surface({"centred", "t"}));
    const std::string plain = surface({"centred", "f"});
    EXPECT_NE(plain, chosen);
    EXPECT_EQ(surface({"cfg", "plain.cfg"}), plain);
}

TEST(ReconstructProgram, BeyondTheSupportedDepthCoefficientsOfFewPointsFade) {
    const Workspace workspace = freshWorkspace("reconstruct_shrink");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    // Same scheme as in the test of centred values, with the depth as a parameter, because the
    // driver's default for shrink depends on how the depth compares with what the points support.
    auto surface = [&](const std::string& depth, const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"--quiet", "-o",  "out.ply", "cloud.pts",
                                              "depth",   depth, "wavelet", "daub4"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return readFileBytes(workspace.user + "/out.ply");
    };
    // 3000 points support about depth 4: at 6 reconstruct gives shrink 4, at 4 nothing.
    const std::string beyond = surface("6", {});
    ASSERT_FALSE(beyond.empty());
    EXPECT_EQ(beyond, surface("6", {"shrink", "4"}));
    // Without this inequality the equality above could hold merely because shrink changed nothing
    // for this cloud.
    EXPECT_NE(beyond, surface("6", {"shrink", "0"}));
    // At the supported depth the default must match shrink 0 exactly: the fading is added only
    // past that depth and leaves ordinary runs untouched.
    EXPECT_EQ(surface("4", {}), surface("4", {"shrink", "0"}));
}

TEST(ReconstructProgram, EveryInputIsStreamedUnlessTheOptionsSayStreamF) {
    // Memory follows the slab for a mesh as for a cloud: reconstruct never holds the whole tree
    // by itself, and a user's stream f (on the line or in a cfg file) still holds it.
    const Workspace workspace = freshWorkspace("reconstruct_stream");
    generate({"obj", "sphere", "3000", "mesh.obj"}, workspace.user);
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    writeFileBytes(workspace.user + "/in_memory.cfg", "stream f\n");
    auto surface = [&](const std::string& input, const std::string& wavelet,
                       const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"--quiet", "-o", "out.ply", input,
                                              "depth",   "5",  "wavelet", wavelet};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return readFileBytes(workspace.user + "/out.ply");
    };
    const std::string chosen = surface("mesh.obj", "daub4", {});
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(chosen, surface("mesh.obj", "daub4", {"stream", "t"}));
    const std::string inMemory = surface("mesh.obj", "daub4", {"stream", "f"});
    EXPECT_NE(inMemory, chosen);
    EXPECT_EQ(surface("mesh.obj", "daub4", {"cfg", "in_memory.cfg"}), inMemory);
    EXPECT_EQ(surface("cloud.pts", "daub4", {}), surface("cloud.pts", "daub4", {"stream", "t"}));
    EXPECT_EQ(surface("mesh.obj", "haar", {}), surface("mesh.obj", "haar", {"stream", "t"}));
}

TEST(ReconstructProgram, AnOpenSceneGetsNoSurfaceFarFromItsPoints) {
    // A wavy sheet, 2 by 2 with +-0.05 relief, sampled with unit normals facing up: the
    // Daubechies-4 surface stays within a few cells of it, open, unless the user asks for it
    // everywhere.
    const Workspace workspace = freshWorkspace("reconstruct_open");
    std::ostringstream cloud;
    cloud.precision(9);
    // The sheet's true height at x, y. It serves twice: to place the samples and, further down, to
    // measure how far a surface vertex lies above or below the sheet.
    auto height = [](double x, double y) { return 0.05 * std::sin(3 * x) * std::cos(2 * y); };
    // 201 by 201 samples at a spacing of 0.01, 40401 points in all, running from -1 to 1 both ways
    // with both ends included. That is well below the cell size of 2.4 / 64 = 0.0375 at depth 6,
    // so the sheet itself has no holes.
    for (int i = 0; i <= 200; ++i) {
        for (int j = 0; j <= 200; ++j) {
            const double x = -1 + i * 0.01, y = -1 + j * 0.01;
            cloud << x << ' ' << y << ' ' << height(x, y) << " 0 0 1\n";
        }
    }
    writeFileBytes(workspace.user + "/sheet.xyzn", cloud.str());
    // The first run leaves surf_near_pts to the driver and the second switches it off with 0. The
    // pair shows that the open result comes from that setting and not from the data.
    for (const bool everywhere : {false, true}) {
        SCOPED_TRACE(everywhere ? "surf_near_pts 0" : "reconstruct's choice");
        std::vector<std::string> arguments = {"-o", "sheet.obj", "sheet.xyzn", "depth",
                                              "6",  "wavelet",   "daub4"};
        if (everywhere) {
            arguments.insert(arguments.end(), {"surf_near_pts", "0"});
        }
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        std::istringstream mesh(readFileBytes(workspace.user + "/sheet.obj"));
        double farthest = 0.0;
        std::string line;
        while (std::getline(mesh, line)) {
            if (line.rfind("v ", 0) == 0) {
                std::istringstream fields(line.substr(2));
                double x = 0, y = 0, z = 0;
                fields >> x >> y >> z;
                // A vertical distance, not the distance to the nearest point. For vertices beyond
                // the rim height simply continues the same formula outside the samples, so a
                // surface that runs on sideways at the right height is not noticed here, while one
                // that bulges up or down is.
                farthest = std::max(farthest, std::abs(z - height(x, y)));
            }
        }
        if (everywhere) {
            // The closed surface around the sheet reaches far out (0.9 when this was written).
            EXPECT_GT(farthest, 0.6);
        } else {
            // Within a few cells (of 2.4 / 64) of the points, where the sheet's rim curls.
            EXPECT_LT(farthest, 0.3);
            // A surface cut off near the points has a rim, so the statistics must not report zero
            // boundary edges. The limit above, 0.3, is 8 cells of 0.0375, and the gap up to 0.6
            // keeps the two outcomes well apart.
            EXPECT_EQ(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);
        }
    }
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
        {"cut point file",
         "short.pts",
         "not a point file",
         {"short.pts"},
         "neither a point stream file"},
        {"text point list without normals",
         "scan.pts",
         "1 2 3 0.5\n2 3 4 0.5\n",
         {"scan.pts"},
         "without normals (x y z intensity lines)"},
        {"no surface", "one vertex.obj", "v 0 0 0\n", {"one vertex.obj"}, "no surface"},
        {"missing input", "x.obj", "", {"absent.obj"}, "absent.obj"},
        {"unknown kind", "x.stl", "solid", {"x.stl"}, ".stl"},
        {"pts among the options", "x.obj", "", {"x.obj", "pts", "y.pts"}, "pts"},
        {"unknown output format", "x.obj", "", {"-o", "x.stp", "x.obj"}, ".stl or .off"},
        {"normals in STL", "x.obj", "", {"--normals", "-o", "x.stl", "x.obj"}, "--normals"},
        // After the input come slabwave's name value pairs and reconstruct's own options; a
        // name that slabwave would skip is refused, as is a name without its value.
        {"misspelt name after the input", "x.obj", "", {"x.obj", "depht", "8"}, "depht"},
        {"stray word after the input", "x.obj", "", {"x.obj", "y.obj"}, "y.obj"},
        {"unknown option after the input", "x.obj", "", {"x.obj", "--keepwork"}, "--keepwork"},
        {"name without its value",
         "x.obj",
         "",
         {"x.obj", "blur", "t", "depth"},
         "depth has no value"},
        {"-o without its name", "x.obj", "", {"x.obj", "-o"}, "-o needs"},
        {"--min-piece not a number",
         "x.obj",
         "",
         {"--min-piece", "few", "x.obj"},
         "--min-piece needs a triangle count or a percentage N%, not \"few\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace workspace = freshWorkspace("reconstruct_failure");
        writeFileBytes(workspace.user + "/" + c.inputName, c.inputBytes);
        const ProgramResult result = runProgram(Reconstruct, c.arguments, workspace.user);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos)
            << result.standardError;
        EXPECT_EQ(directoryListing(workspace.user, "|"), c.inputName);
        EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
    }
}

TEST(ReconstructProgram, OnlyTheInputIsReconstructedWhereverTheOptionsStand) {
    const Workspace workspace = freshWorkspace("reconstruct_options");
    generate({"obj", "torus", "3000", "torus.obj"}, workspace.user);
    generate({"pts", "sphere", "3000", "other.pts"}, workspace.user);
    // The cfg file names a different cloud, a sphere, while the input is a torus. If its pts
    // setting won over the command line, the mesh would differ from the reference at once.
    writeFileBytes(workspace.user + "/other.cfg", "pts other.pts\n");
    writeFileBytes(workspace.user + "/wait.cfg", "stay_open t\n");
    writeFileBytes(workspace.user + "/typo.cfg", "depht 8\n");
    // The plain form of the command, own options first and the depth last. The rows below only
    // rearrange or add things that should not matter, so all of them must reproduce these bytes.
    const ProgramResult reference = runProgram(
        Reconstruct, {"--quiet", "-o", "reference.ply", "torus.obj", "depth", "5"}, workspace.user);
    ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // each writes out.ply from torus.obj at depth 5
        const char* said;                   // a part of standard error, or ""
    };
    // The -o option appears before the input, right after it, between the pairs and at the very
    // end. One row puts options with one and with three values among the pairs, so the driver has
    // to know how many words each of its options takes to find the next pair.
    const Case cases[] = {
        {"cfg file setting pts",
         {"-o", "out.ply", "torus.obj", "cfg", "other.cfg", "depth", "5"},
         ""},
        {"own options after the input",
         {"torus.obj", "-o", "out.ply", "depth", "5", "--quiet"},
         ""},
        {"own options between pairs", {"torus.obj", "depth", "5", "--quiet", "-o", "out.ply"}, ""},
        {"own options with several values after the input",
         {"torus.obj", "--threads", "2", "depth", "5", "--quiet", "--viewpoint", "0", "0", "9",
          "-o", "out.ply"},
         "--viewpoint is not used"},
        {"stay_open t",
         {"--quiet", "torus.obj", "stay_open", "t", "depth", "5", "-o", "out.ply"},
         "stay_open t dropped"},
        {"stay_open t in a cfg file",
         {"--quiet", "torus.obj", "cfg", "wait.cfg", "depth", "5", "-o", "out.ply"},
         ""},
        {"misspelt name in a cfg file",
         {"--quiet", "torus.obj", "cfg", "typo.cfg", "depth", "5", "-o", "out.ply"},
         "reconstruct: slabwave warning: unknown parameter \"depht\" in cfg file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the mesh of the row before; otherwise a run that exits with 0 but writes nothing
        // would pass on the old file. A missing out.ply, as in the first row, is no error for
        // remove.
        std::filesystem::remove(workspace.user + "/out.ply");
        const ProgramResult result = runProgram(Reconstruct, c.arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(readFileBytes(workspace.user + "/out.ply"),
                  readFileBytes(workspace.user + "/reference.ply"));
        // torus.ply is the name used when no output name is given. Finding it would mean that the
        // -o standing after the input had been overlooked.
        EXPECT_FALSE(std::filesystem::exists(workspace.user + "/torus.ply"));
        EXPECT_NE(result.standardError.find(c.said), std::string::npos) << result.standardError;
        EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
    }
}

// A directory of the programs reconstruct runs, each a link to the built one except the step
// named, which runs the shell command before first (in the working directory, as the step runs),
// then the built program.
std::string programsWithStandIn(const std::string& directory, const std::string& step,
                                const std::string& before) {
    std::filesystem::create_directories(directory);
    for (const char* program :
         {"reconstruct", "meshcloud", "cloudorder", "cloudnormals", "slabwave", "meshweld"}) {
        const std::string path = directory + "/" + program;
        if (program != step) {
            std::filesystem::create_symlink(programPath(program), path);
            continue;
        }
        writeFileBytes(path,
                       "#!/bin/sh\n" + before + " && exec '" + programPath(program) + "' \"$@\"\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
    }
    return directory + "/reconstruct";
}

// What the steps say of the files of the working directory is said of the user's file only where
// it is the user's file: cloudorder's output for a point file is a sorted copy in the working
// directory, and what the later steps read and write is the points as sorted.
TEST(ReconstructProgram, FailuresOfTheStepsNameTheUsersFile) {
    const Workspace workspace = freshWorkspace("reconstruct_names");
    generate({"pts", "sphere", "2000", "cloud.pts"}, workspace.user);
    // A normal that is not finite: slabwave finds it in the sorted copy.
    std::string bytes = readFileBytes(workspace.user + "/cloud.pts");
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    bytes.replace(28 + 5 * 24, sizeof notANumber,
                  std::string(reinterpret_cast<const char*>(&notANumber), sizeof notANumber));
    writeFileBytes(workspace.user + "/bad cloud.pts", bytes);
    // Without normals, so that cloudnormals writes the sorted points again.
    bytes = readFileBytes(workspace.user + "/cloud.pts");
    for (size_t record = 28; record + 24 <= bytes.size(); record += 24) {
        bytes.replace(record, 12, std::string(12, '\0')); // the normal comes first
    }
    writeFileBytes(workspace.user + "/bare cloud.pts", bytes);
    // A point file with a global shift beside it.
    generate({"obj", "sphere", "2000", "near.obj"}, workspace.user);
    writeFileBytes(workspace.user + "/far.obj",
                   offsetObjText(readFileBytes(workspace.user + "/near.obj"), 500000.0, 0.0));
    ASSERT_EQ(runProgram(programPath("meshcloud"), {"far.obj"}, workspace.user).exitStatus, 0);
    ASSERT_TRUE(std::filesystem::exists(workspace.user + "/far.pts.shift"));
    writeFileBytes(workspace.user + "/flat.ply",
                   "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n");
    const std::string sortedCopy = " in " + workspace.temporary + "/reconstruct.";
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
        const char* step = ""; // the step that fails as a full disk or a file in the way would
        const char* before = "";
    };
    const Case cases[] = {
        {"record of the sorted copy",
         "bad cloud.pts",
         {"the points of bad cloud.pts as sorted by z: record ",
          "the record numbers count the points in the order sorted by z, not in the order of bad "
          "cloud.pts"},
         {}},
        {"input meshcloud cannot read",
         "flat.ply",
         {"meshcloud: flat.ply:", "the points of flat.ply not written"},
         {}},
        {"cloudorder's output of a point file",
         "cloud.pts",
         {"cloudorder: output the sorted copy of cloud.pts" + sortedCopy},
         {"output cloud.pts"},
         "cloudorder",
         "mkdir points.pts"},
        {"cloudorder's shift file of a point file",
         "far.pts",
         {"the shift file of the sorted copy of far.pts" + sortedCopy},
         {"shift file far.pts", "output far.pts"},
         "cloudorder",
         "mkdir points.pts.shift"},
        {"cloudnormals' output",
         "bare cloud.pts",
         {"cannot write the points of bare cloud.pts as sorted by z: File too large"},
         {"cannot write bare cloud.pts"},
         "cloudnormals",
         "ulimit -f 1"}, // 512 bytes: room for its messages only
    };
    int standIns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = directoryListing(workspace.user, "|");
        const std::string reconstruct =
            *c.step == '\0' ? Reconstruct
                            : programsWithStandIn(workspace.temporary + "/../programs " +
                                                      std::to_string(++standIns),
                                                  c.step, c.before);
        const ProgramResult result =
            runProgram(reconstruct, {"--quiet", c.input, "depth", "5"}, workspace.user);
        EXPECT_EQ(result.exitStatus, 1);
        for (const std::string& part : c.said) {
            EXPECT_NE(result.standardError.find(part), std::string::npos) << result.standardError;
        }
        for (const std::string& part : c.notSaid) {
            EXPECT_EQ(result.standardError.find(part), std::string::npos) << result.standardError;
        }
        EXPECT_EQ(result.standardError.find("points.pts"), std::string::npos);
        EXPECT_EQ(result.standardError.find("input."), std::string::npos);
        EXPECT_EQ(directoryListing(workspace.user, "|"), before);
        EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
    }
}

TEST(ReconstructProgram, HelpExplainsTheCommand) {
    const ProgramResult result = runProgram(Reconstruct, {"--help"}, ".");
    EXPECT_EQ(result.exitStatus, 0);
    // rfind from position 0 returns 0 only when the text starts with this line, so the usage line
    // has to come first, ahead of any other output.
    EXPECT_EQ(result.standardOutput.rfind("usage: reconstruct [--keep-work] [--turned] [--quiet] "
                                          "[--strict] [--ascii] [--normals]\n",
                                          0),
              0u);
    // The first and the last place of "--turned" differ only if it occurs at least twice: once in
    // the usage line and again where it is explained. If it were missing altogether both searches
    // would give npos, and the check would fail as well.
    EXPECT_NE(result.standardOutput.find("--turned"), result.standardOutput.rfind("--turned"));
}

// Two unit cubes side by side along x, moved so that the box is long along x, y or z and away
// from the origin: the surface comes back in the input's own frame, the box within two cells of
// the input's (depth 6 over a cube of 1.2 times the longest side of 3: a cell is 0.05625).
// With --turned it stays in cloudorder's frame, where the long side is z.
TEST(ReconstructProgram, SurfaceComesBackInTheFrameOfTheInput) {
    struct Case {
        const char* name;
        // A mirroring would not do: moveObjVertices leaves the face lines alone, so their winding
        // would then turn the surface inside out. The quarter turn (1 - y, x + 3, z - 2), for
        // example, has determinant +1 and keeps the outside outside.
        std::function<Point(Point)> move; // proper rotations and shifts only
        bool isTurned;
        std::function<Point(Point)> expectedFrame; // from the input frame to the output's
    };
    const auto same = [](Point p) { return p; };
    // The first three rows expect the output in the input's frame whichever axis is the long one.
    // The last repeats the first move with --turned and expects (-z, y, x), the quarter turn about
    // y that brings the long x axis to z.
    const Case cases[] = {
        {"long along x",
         [](Point p) {
             return Point{p[0] + 4, p[1] - 1, p[2] + 2};
         },
         false, same},
        {"long along y",
         [](Point p) {
             return Point{1 - p[1], p[0] + 3, p[2] - 2};
         },
         false, same},
        {"long along z",
         [](Point p) {
             return Point{p[2] + 0.25, p[1], 1 - p[0]};
         },
         false, same},
        {"long along x, kept turned",
         [](Point p) {
             return Point{p[0] + 4, p[1] - 1, p[2] + 2};
         },
         true,
         [](Point p) {
             return Point{-p[2], p[1], p[0]};
         }},
    };
    // Two cells: 1.2 * 3 / 64 = 0.05625 each, so 0.1125 in all. The shifts in the rows are far
    // larger than this, so a shift that was not undone cannot slip through.
    constexpr double Tolerance = 2 * 0.05625;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace workspace = freshWorkspace("reconstruct_frame");
        generate({"obj", "box2", "3000", "boxes.obj"}, workspace.user);
        Box inputBox;
        // Fills inputBox with the box after the move, which is the frame the driver gets to see.
        // The file is then replaced under the same name.
        const std::string moved =
            moveObjVertices(readFileBytes(workspace.user + "/boxes.obj"), c.move, inputBox);
        writeFileBytes(workspace.user + "/boxes.obj", moved);
        std::vector<std::string> arguments = {"-o", "surface.obj", "boxes.obj", "depth", "6"};
        if (c.isTurned) {
            arguments.insert(arguments.begin(), "--turned");
        }
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos)
            << result.standardOutput;

        // The expected box: the input box's corners taken into the output frame.
        Box expected;
        // Bits 0, 1 and 2 of corner pick the max or the min side in x, y and z. All eight corners
        // are taken because the frame change can negate an axis: under (-z, y, x) an input z range
        // of 2 to 3 becomes an output x range of -3 to -2, so the new min comes from the old max.
        for (int corner = 0; corner < 8; ++corner) {
            const Point p = c.expectedFrame({(corner & 1) ? inputBox.max[0] : inputBox.min[0],
                                             (corner & 2) ? inputBox.max[1] : inputBox.min[1],
                                             (corner & 4) ? inputBox.max[2] : inputBox.min[2]});
            for (int axis = 0; axis < 3; ++axis) {
                expected.min[axis] = std::min(expected.min[axis], p[axis]);
                expected.max[axis] = std::max(expected.max[axis], p[axis]);
            }
        }
        const Box output = objBox(readFileBytes(workspace.user + "/surface.obj"));
        for (int axis = 0; axis < 3; ++axis) {
            // Adds the axis number to the trace, since the two checks below read the same for x, y
            // and z.
            SCOPED_TRACE(axis);
            EXPECT_NEAR(output.min[axis], expected.min[axis], Tolerance);
            EXPECT_NEAR(output.max[axis], expected.max[axis], Tolerance);
        }
    }
}

// Progress and the depth notes go to standard error (here not a terminal: plain lines); the
// mesh statistics on standard output stay as they are. The sphere of 3000 points supports
// about 1.4 points per surface cell at depth 5, the least depth reconstruct chooses.
TEST(ReconstructProgram, ProgressAndDepthChoiceAreShownOnStandardErrorUnlessQuiet) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> stderrParts; // each must appear
        std::vector<std::string> absentParts; // none may appear
    };
    // The order matters: the row that asks for depth 5 comes first and supplies the mesh that
    // later rows are compared with. Between them the rows separate notes from warnings, as --quiet
    // removes the first kind and keeps the second.
    const Case cases[] = {
        {"supported depth",
         {"-o", "mesh.ply", "cloud.pts", "depth", "5"},
         {},
         {"warning", "chosen"}},
        {"chosen depth",
         {"-o", "mesh.ply", "cloud.pts"},
         {"reconstruct: depth 5 chosen from 3000 points in a 2 x 2 x ",
          "reconstruct: slabwave: second pass", "reconstruct: finished in "},
         {"warning"}},
        {"quiet", {"--quiet", "-o", "mesh.ply", "cloud.pts"}, {}, {"reconstruct:"}},
        {"depth beyond the points",
         {"-o", "mesh.ply", "cloud.pts", "depth", "9"},
         {"reconstruct: warning: depth 9 is beyond what 3000 points support"},
         {"chosen"}},
        {"quiet keeps the warning",
         {"--quiet", "-o", "mesh.ply", "cloud.pts", "depth", "9"},
         {"warning: depth 9"},
         {"slabwave", "finished"}},
        {"cfg file may set it",
         {"-o", "mesh.ply", "cloud.pts", "cfg", "empty.cfg"},
         {"depth 5 chosen", "unless a cfg file sets one"},
         {}},
    };
    const Workspace workspace = freshWorkspace("reconstruct_progress");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    // Sets blur but no depth. The driver therefore still announces its own choice, with the
    // reservation that a cfg file could set another.
    writeFileBytes(workspace.user + "/empty.cfg", "# nothing\nblur f\n");
    std::string depthFiveMesh;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult result = runProgram(Reconstruct, c.arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);
        // Standard output is kept for the statistics, so that it can be piped on: no line with the
        // driver's own prefix may turn up there, whether or not --quiet was given.
        EXPECT_EQ(result.standardOutput.find("reconstruct:"), std::string::npos);
        for (const std::string& part : c.stderrParts) {
            EXPECT_NE(result.standardError.find(part), std::string::npos) << part << " in:\n"
                                                                          << result.standardError;
        }
        for (const std::string& part : c.absentParts) {
            EXPECT_EQ(result.standardError.find(part), std::string::npos) << part << " in:\n"
                                                                          << result.standardError;
        }
        // The chosen depth is the depth slabwave ran with.
        const std::string mesh = readFileBytes(workspace.user + "/mesh.ply");
        // The last argument tells the rows apart. One ending in "5" records its mesh, and those
        // ending in the input's name left the depth to the driver, so they must match it to the
        // byte. The rows ending in "9" or in the cfg file's name are not compared.
        if (c.arguments.back() == "5") {
            depthFiveMesh = mesh;
        } else if (c.arguments.back() == "cloud.pts" && !depthFiveMesh.empty()) {
            EXPECT_EQ(mesh, depthFiveMesh);
        }
    }
    // The comparison in the loop is skipped while no mesh has been recorded. This makes sure that
    // it did take place.
    EXPECT_FALSE(depthFiveMesh.empty());
}

TEST(ReconstructProgram, TheOutputNameChoosesTheMeshFormat) {
    struct Case {
        std::vector<std::string> options;
        std::string outputName;
        std::string start; // how the file begins
    };
    // The ending decides the format whatever its case, as the row with m.STL shows, and --ascii
    // switches STL and PLY from binary to text. The longer starts also pin what follows the first
    // word, such as the first facet line or the vertex count.
    const Case cases[] = {
        {{}, "m.stl", "binary STL"},
        {{"--ascii"}, "m.STL", "solid mesh\nfacet normal "},
        {{}, "m.off", "OFF\n"},
        {{"--ascii", "--normals"}, "m.ply", "ply\nformat ascii 1.0\nelement vertex "},
    };
    const Workspace workspace = freshWorkspace("reconstruct_formats");
    generate({"pts", "sphere", "3000", "cloud.pts"}, workspace.user);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputName);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--quiet", "-o", c.outputName, "cloud.pts"});
        const ProgramResult result = runProgram(Reconstruct, arguments, workspace.user);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        const std::string bytes = readFileBytes(workspace.user + "/" + c.outputName);
        // substr stops at the end of a shorter file, so a file that is cut short gives unequal
        // strings here rather than an exception.
        EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
        if (c.outputName == "m.ply") {
            // The normals have to be declared in the header as vertex properties; nz, the last of
            // the three components, stands for them.
            EXPECT_NE(bytes.find("property float nz\n"), std::string::npos);
        }
    }
}

// A scanner's text point list with normals, one line of it unusable: the run goes on and says
// so, unless --strict; with many lines unusable it stops.
TEST(ReconstructProgram, AFewRecordsLeftOutByMeshcloudAreReportedUnlessStrict) {
    const Workspace workspace = freshWorkspace("reconstruct_left_out");
    generate({"pts", "sphere", "2000", "cloud.pts"}, workspace.user);
    const std::string bytes = readFileBytes(workspace.user + "/cloud.pts");
    std::ostringstream text;
    text.precision(9);
    text << "2001\n";
    // Turns the binary cloud into text by walking over its 24-byte records behind the 28-byte
    // header. The condition asks for a whole record, so a shorter rest at the end would be left
    // alone.
    for (size_t at = 28; at + 24 <= bytes.size(); at += 24) {
        float record[6];
        // Copied with memcpy because the bytes in the string need not be aligned for floats.
        std::memcpy(record, bytes.data() + at, sizeof record);
        const double length =
            std::sqrt(double{record[0]} * record[0] + double{record[1]} * record[1] +
                      double{record[2]} * record[2]);
        // The order is swapped on the way: the binary record has the normal first, the text line
        // the position. The normal is divided by its length, as the length in the binary file need
        // not be 1.
        text << record[3] << ' ' << record[4] << ' ' << record[5] << ' ' << record[0] / length
             << ' ' << record[1] / length << ' ' << record[2] / length << '\n';
        if (at == 28 + 24 * 100) {
            text << "nan 0 0 0 0 1\n";
        }
    }
    writeFileBytes(workspace.user + "/scan.pts", text.str());
    const ProgramResult goesOn =
        runProgram(Reconstruct, {"--quiet", "-o", "scan.ply", "scan.pts"}, workspace.user);
    // One record in 2001 is about 0.05 percent, below the limit of one in a hundred, so the run
    // succeeds with a warning. --quiet does not hold that warning back.
    ASSERT_EQ(goesOn.exitStatus, 0) << goesOn.standardError;
    EXPECT_NE(goesOn.standardError.find("reconstruct: warning: meshcloud left out 1 of the 2001 "
                                        "records of scan.pts"),
              std::string::npos)
        << goesOn.standardError;
    EXPECT_NE(goesOn.standardError.find(":103: nan is not finite"), std::string::npos);
    EXPECT_NE(goesOn.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string extraLines;
        const char* stderrPart;
    };
    // The strict row adds no lines, so the single bad record from before is enough to stop it. The
    // other row adds 30 bad lines, which gives 31 of 2031, about 1.5 percent. The 30 blank lines
    // in front of them are not counted, or the total would be 2061.
    const Case cases[] = {
        {"strict", {"--strict", "-o", "out.ply", "scan.pts"}, "", "--strict asks for every record"},
        {"too many",
         {"-o", "out.ply", "scan.pts"},
         std::string(30, '\n') +
             [] {
                 std::string lines;
                 for (int i = 0; i < 30; ++i) {
                     lines += "1 2 x 0 0 1\n";
                 }
                 return lines;
             }(),
         "left out 31 of the 2031 records of scan.pts (more than one in a hundred)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(workspace.user + "/scan.pts", text.str() + c.extraLines);
        const ProgramResult stopped = runProgram(Reconstruct, c.arguments, workspace.user);
        EXPECT_NE(stopped.exitStatus, 0);
        EXPECT_NE(stopped.standardError.find(c.stderrPart), std::string::npos)
            << stopped.standardError;
        // scan.ply is the result of the earlier run that went on. The point of the listing is that
        // no out.ply stands beside it.
        EXPECT_EQ(directoryListing(workspace.user, "|"), "cloud.pts|scan.ply|scan.pts");
        EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
    }
}

namespace {

// The vertex coordinates and the face lines of OBJ text, each coordinate read as a double, or
// as a float (then widened) when isFloat.
struct ObjMesh {
    // All vertices in one flat run, x, y, z, x, y, z and so on, so that index % 3 is the axis.
    std::vector<double> coordinates;
    // Kept as text, so comparing them checks the order of the faces and of the corners within each
    // face, which is stricter than comparing the shape.
    std::vector<std::string> faces;
};

// Takes every line that is not a face for a vertex and cuts off two characters unseen, so it is
// meant for driver output made up of "v " and "f " lines only. An empty line would make substr
// throw.
ObjMesh readObjMesh(const std::string& text, bool isFloat) {
    ObjMesh mesh;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("f ", 0) == 0) {
            mesh.faces.push_back(line);
            continue;
        }
        std::istringstream fields(line.substr(2));
        std::string word;
        while (fields >> word) {
            double value = 0.0;
            // Digits that stand for a float must be read as one. "0.1" read as a double is 0.1,
            // but the float behind it is 0.100000001490116; the difference of 1.5e-9 exceeds the
            // spacing of doubles near 500000, about 6e-11, and would break the exact comparison
            // after the offset is added.
            if (isFloat) {
                float single = 0.0f;
                std::from_chars(word.data(), word.data() + word.size(), single);
                value = static_cast<double>(single);
            } else {
                std::from_chars(word.data(), word.data() + word.size(), value);
            }
            mesh.coordinates.push_back(value);
        }
    }
    return mesh;
}

} // namespace

// A mesh moved to projected coordinates (+500000 in x, +5000000 in y) reconstructs to the very
// surface of the mesh at the origin, written in the user's coordinates: every vertex is the
// origin one plus the offset, exactly, and the PLY output holds doubles.
TEST(ReconstructProgram, GeoReferencedInputGivesTheSurfaceOfTheSameShapeAtTheOrigin) {
    const Workspace workspace = freshWorkspace("reconstruct_shifted");
    generate({"obj", "box2", "3000", "near.obj"}, workspace.user);
    writeFileBytes(workspace.user + "/far.obj",
                   offsetObjText(readFileBytes(workspace.user + "/near.obj"), 500000.0, 5000000.0));
    // The reference run, on the mesh near the origin. It uses the same depth as the run on the
    // shifted copy, so that position is the only difference between the two.
    const ProgramResult near = runProgram(
        Reconstruct, {"-o", "near surface.obj", "near.obj", "depth", "6"}, workspace.user);
    ASSERT_EQ(near.exitStatus, 0) << near.standardError;
    const ProgramResult far =
        runProgram(Reconstruct, {"-o", "far surface.obj", "far.obj", "depth", "6"}, workspace.user);
    ASSERT_EQ(far.exitStatus, 0) << far.standardError;
    EXPECT_NE(far.standardOutput.find("global shift added: 500000 5000000 0\n"), std::string::npos)
        << far.standardOutput;
    // The same statistics (all but the name written).
    EXPECT_EQ(far.standardOutput.substr(0, far.standardOutput.find("wrote")),
              near.standardOutput.substr(0, near.standardOutput.find("wrote")));

    // The surface at the origin is read as floats and the shifted one as doubles, to recover from
    // each text the value that was written.
    const ObjMesh nearMesh = readObjMesh(readFileBytes(workspace.user + "/near surface.obj"), true);
    const ObjMesh farMesh = readObjMesh(readFileBytes(workspace.user + "/far surface.obj"), false);
    EXPECT_EQ(farMesh.faces, nearMesh.faces);
    ASSERT_EQ(farMesh.coordinates.size(), nearMesh.coordinates.size());
    ASSERT_FALSE(nearMesh.coordinates.empty());
    const double offsets[3] = {500000.0, 5000000.0, 0.0};
    // Counts the coordinates that differ, so a wrong offset is reported as one number instead of a
    // failure for every vertex. The comparison is exact, without a tolerance.
    int64_t differing = 0;
    for (size_t i = 0; i < nearMesh.coordinates.size(); ++i) {
        differing += farMesh.coordinates[i] != nearMesh.coordinates[i] + offsets[i % 3];
    }
    EXPECT_EQ(differing, 0);

    // Run without -o, which gives the default far.ply. Its header must declare double coordinates,
    // because floats would round y to multiples of 0.5 at this distance from the origin.
    const ProgramResult ply = runProgram(Reconstruct, {"far.obj", "depth", "6"}, workspace.user);
    ASSERT_EQ(ply.exitStatus, 0) << ply.standardError;
    EXPECT_NE(readFileBytes(workspace.user + "/far.ply").find("property double x\n"),
              std::string::npos);
    EXPECT_EQ(directoryListing(workspace.user, "|"),
              "far surface.obj|far.obj|far.ply|near surface.obj|near.obj");

    // The point file meshcloud makes, given with its side file (and the weights a mesh gets),
    // gives the same surface.
    ASSERT_EQ(runProgram(programPath("meshcloud"), {"far.obj"}, workspace.user).exitStatus, 0);
    // The weights are named because a point file would otherwise get density, while the mesh run
    // it is compared with used area.
    const ProgramResult points = runProgram(
        Reconstruct, {"-o", "far points.obj", "far.pts", "depth", "6", "weights", "area"},
        workspace.user);
    ASSERT_EQ(points.exitStatus, 0) << points.standardError;
    EXPECT_TRUE(readFileBytes(workspace.user + "/far points.obj") ==
                readFileBytes(workspace.user + "/far surface.obj"));
    EXPECT_EQ(directoryListing(workspace.temporary, "|"), "");
}

// A signal to the driver stops the step it is running at once and removes its working
// directory. The slabwave step is held still by a cfg file that is a named pipe, which the test
// opens only once slabwave reads it; it is named inside another cfg file, which is all that the
// driver itself reads.
TEST(ReconstructProgram, SignalStopsTheRunningStepAndRemovesTheWorkingDirectory) {
    // Both ways of running are tried, with and without the progress lines, as the driver must end
    // its step at once in either.
    for (const char* quiet : {"--quiet", ""}) {
        SCOPED_TRACE(*quiet == '\0' ? "with progress" : "quiet");
        const Workspace workspace = freshWorkspace("reconstruct_signal");
        generate({"pts", "sphere", "2000", "cloud.pts"}, workspace.user);
        // Beside the user's directory: a cfg token cannot hold the space in its name.
        const std::string pipe =
            (std::filesystem::path(workspace.temporary).parent_path() / "held.cfg").string();
        // mkfifo fails when the name exists already, so the second round depends on the workspace
        // having been emptied.
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        writeFileBytes(workspace.user + "/outer.cfg", "cfg " + pipe + "\n");
        std::vector<std::string> arguments = {"-o", "out.ply", "cloud.pts", "cfg", "outer.cfg"};
        if (*quiet != '\0') {
            arguments.insert(arguments.begin(), quiet);
        }
        // The driver's output goes to the root beside the user's directory, so that the listing at
        // the end does not contain it.
        const int driver =
            startProgram(Reconstruct, arguments, workspace.user, workspace.user + "/../driver.out");
        ASSERT_GT(driver, 0);
        // Opening the write end without blocking succeeds only once a reader has it open.
        int writeEnd = -1;
        // A non-blocking open for writing fails as long as nobody reads, so success is the sign
        // that slabwave has reached its cfg file. It is tried every 10 ms, 6000 times, which gives
        // up after about a minute.
        for (int tick = 0; tick < 6000 && writeEnd < 0; ++tick) {
            writeEnd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writeEnd < 0) {
                usleep(10000);
            }
        }
        ASSERT_GE(writeEnd, 0) << "slabwave never opened its cfg file";
        // The pipe is open for writing but nothing is written, so slabwave is stuck in its read at
        // this moment and could not finish by itself.
        kill(driver, SIGTERM);
        const int status = waitForProgram(driver, 20);
        // Closed only after the wait. Closing earlier would give slabwave an end of file, and it
        // would go on by itself, so the test could no longer tell a stopped step from one that had
        // run to its end.
        close(writeEnd);
        // A program ended by a signal is reported as 128 plus its number, 143 for SIGTERM.
        EXPECT_EQ(status, 128 + SIGTERM) << "the driver did not stop while its step ran";
        // No reader is left on the pipe: the step was stopped with the driver.
        const int again = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_LT(again, 0) << "the slabwave step still runs";
        if (again >= 0) {
            // Reached only when a reader was still there, that is, after the check above has
            // failed; it keeps the descriptor from leaking into the next round.
            close(again);
        }
        EXPECT_EQ(directoryListing(workspace.temporary), "");
        EXPECT_EQ(directoryListing(workspace.user), "cloud.pts outer.cfg");
    }
}

// A LAS survey of a sphere in projected coordinates reconstructs, in one command, to the very
// surface of the same cloud given as text at the origin, moved back to where the survey was.
TEST(ReconstructProgram, GeoReferencedLasCloudGivesTheSurfaceOfTheCloudAtTheOrigin) {
    const Workspace workspace = freshWorkspace("reconstruct_las");
    // One generated sphere feeds both files, the LAS survey and the text cloud, so that the two
    // runs differ only in format and position.
    generate({"pts", "sphere", "4000", "sphere.pts"}, workspace.user);
    const std::string bytes = readFileBytes(workspace.user + "/sphere.pts");
    LasFixture survey;
    survey.versionMinor = 4;
    survey.pointFormat = 6;
    survey.normals = LasNormals::SeparateFloats;
    // A power of two, so that an integer times the scale is exact in a double. A decimal scale
    // such as 0.001 would bring in a rounding of its own, and the two clouds would no longer be
    // the same to the last bit.
    survey.scale[0] = survey.scale[1] = survey.scale[2] = 0x1p-16;
    std::string text;
    for (size_t at = 28; at + 24 <= bytes.size(); at += 24) {
        float record[6];
        std::memcpy(record, bytes.data() + at, sizeof record);
        LasPoint point;
        // Lets the loop over the axes fill the three separate integer fields. A coordinate of 0.5
        // becomes 32768, and the generated sphere, about 2 across, stays far inside the 32-bit
        // range.
        int32_t* integers[3] = {&point.x, &point.y, &point.z};
        for (int axis = 0; axis < 3; ++axis) {
            *integers[axis] = static_cast<int32_t>(std::lround(record[3 + axis] * 0x1p16));
        }
        point.nx = record[0];
        point.ny = record[1];
        point.nz = record[2];
        survey.points.push_back(point);
        // The same point at the origin, each value exact in the text.
        for (const double value : {point.x * 0x1p-16, point.y * 0x1p-16, point.z * 0x1p-16,
                                   double{point.nx}, double{point.ny}, double{point.nz}}) {
            char digits[40];
            // The text is made from the rounded integers and not from the generated floats, so it
            // holds just the positions that the survey holds. With the floats themselves, points
            // could differ by up to half a step of 1/65536.
            text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
            text += ' ';
        }
        text += '\n';
    }
    writeFileBytes(workspace.user + "/survey.las", survey.bytes());
    writeFileBytes(workspace.user + "/origin.xyzn", text);
    const ProgramResult far = runProgram(
        Reconstruct, {"--quiet", "-o", "far.obj", "survey.las", "depth", "6"}, workspace.user);
    ASSERT_EQ(far.exitStatus, 0) << far.standardError;
    // Shows that the shift was taken out before the surface was computed. The LAS file needs no
    // option for this; its coordinates alone bring it about.
    EXPECT_NE(far.standardOutput.find("global shift added: 500000 5000000 0\n"), std::string::npos)
        << far.standardOutput;
    const ProgramResult near = runProgram(
        Reconstruct, {"--quiet", "-o", "near.obj", "origin.xyzn", "depth", "6"}, workspace.user);
    ASSERT_EQ(near.exitStatus, 0) << near.standardError;
    EXPECT_NE(near.standardOutput.find("\nboundary edges: 0\n"), std::string::npos);

    const ObjMesh nearMesh = readObjMesh(readFileBytes(workspace.user + "/near.obj"), true);
    const ObjMesh farMesh = readObjMesh(readFileBytes(workspace.user + "/far.obj"), false);
    // Two empty meshes would agree in every comparison that follows, so an empty one stops the
    // test here.
    ASSERT_FALSE(nearMesh.faces.empty());
    EXPECT_EQ(farMesh.faces, nearMesh.faces);
    ASSERT_EQ(farMesh.coordinates.size(), nearMesh.coordinates.size());
    const double offsets[3] = {500000.0, 5000000.0, 0.0};
    int64_t differing = 0;
    for (size_t i = 0; i < nearMesh.coordinates.size(); ++i) {
        // Adds the offset of the axis given by i % 3 to the coordinate at the origin and asks for
        // the very same double, so the shift may be added back only once, in double, at the end.
        differing += farMesh.coordinates[i] != nearMesh.coordinates[i] + offsets[i % 3];
    }
    EXPECT_EQ(differing, 0);
}
