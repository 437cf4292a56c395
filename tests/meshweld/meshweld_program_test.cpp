// meshweld run as a program: what it prints, its exit status and the files it leaves.
#include "common/coordinate_shift.h"
#include "common/point_file.h"
#include "tests/meshweld/mesh_bytes.h"
#include "tests/programs/program_runner.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test builds a directory of small input files, runs the program there with file names
// relative to it, and then checks the result against text or bytes worked out by hand. The inputs
// are mostly the same two unit squares, so the expected counts and coordinates can be followed on
// paper. Successful runs are compared in content; refused runs are also checked for what they must
// not touch, using files holding "old" or a name that did not exist before.
const std::string Meshweld = programPath("meshweld");

// The two squares of mesh_bytes.h, one file each: 6 vertices, 4 triangles, the shared edge
// inside, the six outer edges open.
std::string twoSquareFiles(const std::string& name) {
    // Loops call this again with the same name, so the directory has to start empty each time: a
    // file left by an earlier case would upset the file counts, the listings and the checks that
    // no output exists.
    const std::string dir = freshDirectory(name);
    writeFileBytes(dir + "/output00.bobj", firstSquareGroup());
    writeFileBytes(dir + "/output01.bobj", secondSquareGroup());
    return dir;
}

} // namespace

// Eight vertex records weld to six because B and C occur in both files. The four triangles have 12
// sides: the two diagonals and the shared edge B-C take two each, which leaves 6 boundary edges.
// Were the files not welded to each other, there would be 8 vertices and 8 boundary edges.
TEST(MeshweldProgram, JoinsTheFilesInOrderAndReportsTheMesh) {
    struct Case {
        std::vector<std::string> options;
        const char* outputName;
        // A prefix is enough to tell the format, and it also pins the vertex order where it goes
        // further: in the welded.obj case the fifth vertex is (2, 0, 0), the first one of the
        // second file that the first file did not already hold.
        const char* start; // how the output begins
    };
    // The format follows the extension of the -o name, and --obj decides it for a name such as
    // text.out whose extension says nothing. Without -o the name is mesh.ply, or mesh.obj under
    // --obj.
    const Case cases[] = {
        {{}, "mesh.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 6\n"},
        {{"-o", "welded.ply"}, "welded.ply", "ply\n"},
        {{"-o", "welded.obj"}, "welded.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"},
        {{"--obj"}, "mesh.obj", "v 0 0 0\n"},
        {{"--obj", "-o", "text.out"}, "text.out", "v 0 0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputName);
        const std::string dir = twoSquareFiles("join");
        std::vector<std::string> arguments = c.options;
        arguments.push_back("output00.bobj");
        arguments.push_back("output01.bobj");
        const ProgramResult result = runProgram(Meshweld, arguments, dir);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardError, "");
        // The whole text is compared, so the order of the report lines and the absence of any
        // further line are part of what is fixed here.
        EXPECT_EQ(result.standardOutput, std::string("vertices: 6\n"
                                                     "triangles: 4\n"
                                                     "dropped triangles: 0\n"
                                                     "boundary edges: 6\n"
                                                     "non-manifold edges: 0\n"
                                                     "wrote ") +
                                             c.outputName + "\n");
        const std::string written = readFileBytes(dir + "/" + c.outputName);
        // An output shorter than the expected start fails the comparison instead of throwing,
        // since substr from position 0 accepts any length.
        EXPECT_EQ(written.substr(0, std::string(c.start).size()), c.start);
        // Nothing else is left, such as a temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()),
                  3);
    }
}

// The welded squares are a single piece of 4 triangles, well below a threshold of 100, so being
// open is what keeps them. A threshold of 0 turns the step off, and its report line goes with it.
TEST(MeshweldProgram, MinPieceKeepsOpenPiecesSaysWhatWentAndRefusesOtherValues) {
    // The two squares are open: no threshold drops them, and the report says so.
    for (const char* value : {"100", "100%", "0"}) {
        SCOPED_TRACE(value);
        const std::string dir = twoSquareFiles("min_piece");
        const ProgramResult result =
            runProgram(Meshweld, {"--min-piece", value, "output00.bobj", "output01.bobj"}, dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        // The line appears even when nothing was dropped, as long as a threshold was in force; for
        // "0" it is absent altogether.
        const std::string report =
            std::string(value) == "0" ? "" : "small closed pieces dropped: 0 (0 triangles)\n";
        EXPECT_EQ(result.standardOutput, "vertices: 6\ntriangles: 4\ndropped triangles: 0\n"
                                         "boundary edges: 6\nnon-manifold edges: 0\n" +
                                             report + "wrote mesh.ply\n");
    }
    // A valid value is a whole, non-negative count, optionally with one percent sign. The refused
    // ones are empty, not a number, negative, fractional, carrying a second percent sign, and far
    // too large.
    for (const char* value : {"", "x", "-1", "1.5", "5%%", "1e30"}) {
        SCOPED_TRACE(value);
        const std::string dir = twoSquareFiles("min_piece_refused");
        const ProgramResult result =
            runProgram(Meshweld, {"--min-piece", value, "output00.bobj", "output01.bobj"}, dir);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.standardError.find("--min-piece needs a triangle count"),
                  std::string::npos)
            << result.standardError;
        // The directory held no mesh.ply before the run, so its absence shows the value was
        // refused before the default output was created.
        EXPECT_FALSE(std::filesystem::exists(dir + "/mesh.ply"));
    }
}

// The welded triangles (0 1 2), (0 2 3), (2 1 4), (2 4 5) appear with 1 added to each index, in
// the same order and with the same first corner. The third face, 3 2 5, is C B E: it refers back
// to two vertices first met in the other file.
TEST(MeshweldProgram, ObjOutputListsFacesOneBasedAfterAllVertices) {
    const std::string dir = twoSquareFiles("obj_faces");
    const ProgramResult result =
        runProgram(Meshweld, {"-o", "m.obj", "output00.bobj", "output01.bobj"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFileBytes(dir + "/m.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                                             "v 2 1 0\nf 1 2 3\nf 1 3 4\nf 3 2 5\nf 3 5 6\n");
}

// The mesh inputs in these cases are tiny, so a failure can be placed exactly: by file, by record
// number counted from 1 over vertices and triangles together, and by byte offset within that file.
TEST(MeshweldProgram, FailuresNameTheCauseAndLeaveTheOutputAlone) {
    struct Case {
        const char* name;
        // Written in each case, even where the arguments do not name it, so that one expected
        // directory listing serves the whole table.
        std::string secondFile; // written as output01.bobj after the first square
        std::vector<std::string> arguments;
        // 1 is for a failure met in working with the files: an input missing or malformed, or an
        // output that cannot be written. 2 is for a command line refused as it stands.
        int exitStatus;
        // Each part must occur somewhere in the message; their order and the words between them
        // are left free.
        std::vector<std::string> stderrParts;
    };
    const std::vector<std::string> both = {"output00.bobj", "output01.bobj"};
    // A vertex record takes 13 bytes, so the cut at 20 bytes leaves one whole record and 7 bytes
    // of the next, starting at offset 13. In the case past the start, the file has one vertex
    // before its triangle, so -1 is the sole valid reference and -2 is refused. The space after
    // "triangle record 1 " keeps a record number such as 12 from matching.
    const Case cases[] = {
        {"missing input",
         secondSquareGroup(),
         {"output00.bobj", "absent.bobj"},
         1,
         {"absent.bobj", "cannot open"}},
        {"cut record",
         secondSquareGroup().substr(0, 20),
         both,
         1,
         {"output01.bobj", "cut short", "byte offset 13", "7 bytes"}},
        // The second file starts with a triangle: the first file's vertices are not its own.
        {"reference into another file",
         triangleRecord(-1, -2, -3) + secondSquareGroup(),
         both,
         1,
         {"output01.bobj", "triangle record 1 ", "byte offset 0", "reference -1"}},
        {"reference past the start",
         vertexRecord(0, 0, 0) + triangleRecord(-1, -2, -1),
         both,
         1,
         {"output01.bobj", "triangle record 2 ", "reference -2", "-1 to -1"}},
        {"unwritable output",
         secondSquareGroup(),
         {"-o", "no/such/dir/m.ply", "output00.bobj"},
         1,
         {"no/such/dir/m.ply"}},
        {"no input", secondSquareGroup(), {}, 2, {"usage: meshweld"}},
        {"only options", secondSquareGroup(), {"-o", "m.ply"}, 2, {"usage: meshweld"}},
        {"-o without a name", secondSquareGroup(), {"output00.bobj", "-o"}, 2, {"-o"}},
        {"unknown option", secondSquareGroup(), {"-x", "output00.bobj"}, 2, {"-x"}},
        {"--fit-reach without a number",
         secondSquareGroup(),
         {"--fit-reach", "far", "output00.bobj"},
         2,
         {"--fit-reach", "\"far\""}},
        {"--fit-reach below 0",
         secondSquareGroup(),
         {"--fit-reach", "-1", "output00.bobj"},
         2,
         {"--fit-reach", "\"-1\""}},
        {"--fit-rounds of 0",
         secondSquareGroup(),
         {"--fit-rounds", "0", "output00.bobj"},
         2,
         {"--fit-rounds", "\"0\""}},
        {"--fit-rounds not whole",
         secondSquareGroup(),
         {"--fit-rounds", "1.5", "output00.bobj"},
         2,
         {"--fit-rounds", "whole"}},
        {"--fit-rounds at the end",
         secondSquareGroup(),
         {"output00.bobj", "--fit-rounds"},
         2,
         {"--fit-rounds", "\"\""}},
        {"--fit-rounds without --fit-to",
         secondSquareGroup(),
         {"--fit-rounds", "2", "output00.bobj"},
         2,
         {"--fit-rounds", "--fit-to"}},
        {"--threads of 0",
         secondSquareGroup(),
         {"--threads", "0", "output00.bobj"},
         2,
         {"--threads", "1 to 1024", "\"0\""}},
        {"--threads beyond the largest",
         secondSquareGroup(),
         {"--threads", "1025", "output00.bobj"},
         2,
         {"--threads", "\"1025\""}},
        {"--threads not whole",
         secondSquareGroup(),
         {"--threads", "2.5", "output00.bobj"},
         2,
         {"--threads", "\"2.5\""}},
        {"--threads at the end",
         secondSquareGroup(),
         {"output00.bobj", "--threads"},
         2,
         {"--threads", "\"\""}},
        {"--fit-along-points without --fit-to",
         secondSquareGroup(),
         {"output00.bobj", "--fit-along-points"},
         2,
         {"--fit-along-points", "--fit-to"}},
        {"unknown extension",
         secondSquareGroup(),
         {"-o", "m.stp", "output00.bobj"},
         2,
         {"m.stp", ".ply, .obj, .stl or .off"}},
        {"--obj with a PLY name",
         secondSquareGroup(),
         {"--obj", "-o", "m.ply", "output00.bobj"},
         2,
         {"--obj", "m.ply"}},
        {"normals in OFF",
         secondSquareGroup(),
         {"--normals", "-o", "m.off", "output00.bobj"},
         2,
         {"--normals", "m.off"}},
        {"ascii OBJ",
         secondSquareGroup(),
         {"--ascii", "-o", "m.obj", "output00.bobj"},
         2,
         {"--ascii"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("failure");
        writeFileBytes(dir + "/output00.bobj", firstSquareGroup());
        writeFileBytes(dir + "/output01.bobj", c.secondFile);
        // mesh.ply is the output name when no -o is given and m.ply is the one some cases pass, so
        // both hold known bytes that an early open for writing would destroy.
        writeFileBytes(dir + "/mesh.ply", "old");
        writeFileBytes(dir + "/m.ply", "old");
        const ProgramResult result = runProgram(Meshweld, c.arguments, dir);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // The counts must not be printed on a failed run, including the unwritable output case,
        // whose input is sound.
        EXPECT_EQ(result.standardOutput, "");
        for (const std::string& part : c.stderrParts) {
            EXPECT_NE(result.standardError.find(part), std::string::npos)
                << part << " not in: " << result.standardError;
        }
        EXPECT_EQ(readFileBytes(dir + "/mesh.ply"), "old");
        EXPECT_EQ(readFileBytes(dir + "/m.ply"), "old");
        // The listing catches what the two content checks cannot: a leftover temporary file, or a
        // new output under another name such as m.obj or m.off.
        EXPECT_EQ(directoryListing(dir), "m.ply mesh.ply output00.bobj output01.bobj");
    }
}

// The turn back is a rotation, not a mirroring, so the face lines are the same as for the unturned
// mesh and the triangles keep facing outward the same way relative to the surface.
TEST(MeshweldProgram, FrameOfAPointFileTurnsTheOutputBackIntoIt) {
    const std::string dir = twoSquareFiles("frame_of");
    // The unsorted cloud was longest along y, so cloudorder turned it as (x, -z, y).
    std::ostringstream header;
    // The header's box has extents 1, 5 and 2, which is what makes y the longest axis. It
    // announces 0 points and no records follow, so the frame has to come from the box alone.
    ASSERT_TRUE(writePointHeader(header, {{0, 0, 0}, {1, 5, 2}, 0}));
    writeFileBytes(dir + "/cloud.pts", header.str());
    const ProgramResult result = runProgram(
        Meshweld, {"--frame-of", "cloud.pts", "-o", "m.obj", "output00.bobj", "output01.bobj"},
        dir);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // Welded as read (six vertices, the shared edge inside), then written as (x', z', -y').
    EXPECT_NE(result.standardOutput.find("vertices: 6\n"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("boundary edges: 6\n"), std::string::npos);
    // The third vertex, C, is welded as (1, 1, 0) and comes out as (1, 0, -1). Where y' is 0 its
    // negation is a negative zero, which is printed as "-0"; a change that normalised zeros would
    // alter this text.
    EXPECT_EQ(readFileBytes(dir + "/m.obj"), "v 0 0 -0\nv 1 0 -0\nv 1 0 -1\nv 0 0 -1\nv 2 0 -0\n"
                                             "v 2 0 -1\nf 1 2 3\nf 1 3 4\nf 3 2 5\nf 3 5 6\n");
}

// --frame-of and --shift-of share these failures: a point file that cannot be used ends with
// status 1, and an option with no name after it with status 2.
TEST(MeshweldProgram, AnUnreadableFramePointFileStopsBeforeAnyOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitStatus;
        const char* stderrPart;
    };
    const Case cases[] = {
        {"missing", {"--frame-of", "absent.pts", "output00.bobj"}, 1, "absent.pts"},
        {"shorter than its header", {"--frame-of", "short.pts", "output00.bobj"}, 1, "short.pts"},
        {"no name", {"output00.bobj", "--frame-of"}, 2, "--frame-of"},
        {"shift of a missing file", {"--shift-of", "absent.pts", "output00.bobj"}, 1, "absent.pts"},
        {"shift of a file shorter than its header",
         {"--shift-of", "short.pts", "output00.bobj"},
         1,
         "short.pts"},
        {"shift of no name", {"output00.bobj", "--shift-of"}, 2, "--shift-of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = twoSquareFiles("frame_of_failure");
        // One byte less than the 28 bytes of a point file header. The length is given explicitly
        // because a literal of zero bytes would end at its first one. The file is written in each
        // case, so the expected listing is the same throughout.
        writeFileBytes(dir + "/short.pts", std::string(27, '\0'));
        writeFileBytes(dir + "/mesh.ply", "old");
        const ProgramResult result = runProgram(Meshweld, c.arguments, dir);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos)
            << result.standardError;
        // The mesh inputs are valid here, so the old content surviving shows that the bad point
        // file stops the run before the output is replaced.
        EXPECT_EQ(readFileBytes(dir + "/mesh.ply"), "old");
        EXPECT_EQ(directoryListing(dir), "mesh.ply output00.bobj output01.bobj short.pts");
    }
}

// Every form meshweld writes with normals or as text reads back, through meshcloud's PLY and OBJ
// readers, as the same triangles as the plain binary PLY.
TEST(MeshweldProgram, EveryPlyAndObjFormReadsBackAsTheSameTriangles) {
    const std::string dir = twoSquareFiles("formats_read_back");
    const std::vector<std::string> both = {"output00.bobj", "output01.bobj"};
    // Welds the squares into the named file, has meshcloud turn that file into points, and returns
    // the bytes of the point file. The options are taken by value because the output name and the
    // inputs are appended to them.
    auto weldAndRead = [&](const std::string& name, std::vector<std::string> options) {
        options.insert(options.end(), {"-o", name});
        options.insert(options.end(), both.begin(), both.end());
        const ProgramResult welded = runProgram(Meshweld, options, dir);
        EXPECT_EQ(welded.exitStatus, 0) << name << ": " << welded.standardError;
        EXPECT_NE(welded.standardOutput.find("triangles: 4\n"), std::string::npos) << name;
        const ProgramResult read = runProgram(programPath("meshcloud"), {name}, dir);
        EXPECT_EQ(read.exitStatus, 0) << name << ": " << read.standardError;
        // meshcloud names its output after the input without the extension, so normals.ply and
        // normals.obj both lead to normals.pts. The second run replaces the first one's file; the
        // check of its exit status guards against reading the older one by mistake.
        const std::string base = name.substr(0, name.rfind('.'));
        return readFileBytes(dir + "/" + base + ".pts");
    };
    const std::string plain = weldAndRead("plain.ply", {});
    // A 28-byte header and one 24-byte record for each of the 4 triangles, 124 bytes. Fixing the
    // size first keeps the comparisons below from passing on point files that are equal but empty.
    EXPECT_EQ(plain.size(), 28u + 4u * 24u);
    EXPECT_EQ(weldAndRead("ascii.ply", {"--ascii"}), plain);
    EXPECT_EQ(weldAndRead("normals.ply", {"--normals"}), plain);
    EXPECT_EQ(weldAndRead("both.ply", {"--ascii", "--normals"}), plain);
    EXPECT_EQ(weldAndRead("normals.obj", {"--normals"}), plain);
    // STL and OFF: one facet per triangle, or the counts line.
    const ProgramResult stl = runProgram(Meshweld, {"-o", "m.STL", "output00.bobj"}, dir);
    EXPECT_EQ(stl.exitStatus, 0);
    // Binary STL has an 80-byte header, a 4-byte facet count and 50 bytes per facet, so 184 bytes
    // here.
    EXPECT_EQ(readFileBytes(dir + "/m.STL").size(), 84u + 2u * 50u);
    const ProgramResult off = runProgram(Meshweld, {"-o", "m.off", "output00.bobj"}, dir);
    EXPECT_EQ(off.exitStatus, 0);
    // The counts are vertices, faces and edges; the edge count is written as 0.
    EXPECT_EQ(readFileBytes(dir + "/m.off").substr(0, 10), "OFF\n4 2 0\n");
}

// The shift of the sorted point file is in its (turned) frame: it is turned back with the
// vertices and added to them, and said on standard output.
TEST(MeshweldProgram, ShiftOfAPointFileIsAddedBackInTheFrameOfTheOutput) {
    const std::string dir = twoSquareFiles("shift_of");
    std::ostringstream unsorted;
    ASSERT_TRUE(writePointHeader(unsorted, {{0, 0, 0}, {1, 5, 2}, 0}));
    writeFileBytes(dir + "/cloud.pts", unsorted.str());
    // The box of the unsorted header turned as (x, -z, y): z from 0 to 2 becomes y' from -2 to 0,
    // and y from 0 to 5 becomes z'. The side file is tied to this header, so the two have to
    // agree.
    const PointFileHeader sortedHeader{{0, -2, 0}, {1, 0, 5}, 0};
    std::ostringstream sorted;
    ASSERT_TRUE(writePointHeader(sorted, sortedHeader));
    writeFileBytes(dir + "/sorted.pts", sorted.str());
    // The user's shift (500000, 5000000, 0.5), turned as (x, -z, y).
    writeFileBytes(dir + "/sorted.pts.shift",
                   formatShiftFile({500000.0, -0.5, 5000000.0}, sortedHeader));
    // --shift-of names the point file itself, and the shift is read from the file of that name
    // with .shift added. --frame-of names the unsorted cloud, whose box gives the turn.
    const ProgramResult result = runProgram(Meshweld,
                                            {"--frame-of", "cloud.pts", "--shift-of", "sorted.pts",
                                             "-o", "m.obj", "output00.bobj", "output01.bobj"},
                                            dir);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // The shift is reported as turned back: (500000, -0.5, 5000000) in the sorted frame is
    // (500000, 5000000, 0.5) in the frame of the output.
    EXPECT_NE(result.standardOutput.find("global shift added: 500000 5000000 0.5\n"),
              std::string::npos)
        << result.standardOutput;
    // Vertex C again: (1, 1, 0) is turned to (1, 0, -1), and adding the turned shift gives
    // (500001, 5000000, -0.5). Turning only one of the two would put the large values on different
    // axes.
    EXPECT_EQ(linesOf(readFileBytes(dir + "/m.obj"))[2], "v 500001 5000000 -0.5");

    // Refused before anything is written: a side file of another point file, and binary STL,
    // which holds floats only, with the shift.
    struct Refusal {
        // The header the side file is made for. The first refusal uses the unsorted cloud's box,
        // which differs from that of sorted.pts; the second uses the matching one, so that the
        // output format is the sole reason left to refuse.
        PointFileHeader sideHeader;
        // Must differ from m.obj, which the successful run above has already left in this
        // directory; otherwise the check that no output exists could not hold.
        const char* output;
        int exitStatus;
        const char* message;
    };
    const Refusal refusals[] = {
        {{{0, 0, 0}, {1, 5, 2}, 0}, "n.obj", 1, "sorted.pts.shift belongs to another point file"},
        {sortedHeader, "m.stl", 2, "binary STL holds single-precision coordinates only"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.output);
        writeFileBytes(dir + "/sorted.pts.shift",
                       formatShiftFile({500000.0, -0.5, 5000000.0}, refusal.sideHeader));
        const ProgramResult refused = runProgram(
            Meshweld, {"--shift-of", "sorted.pts", "-o", refusal.output, "output00.bobj"}, dir);
        EXPECT_EQ(refused.exitStatus, refusal.exitStatus);
        EXPECT_NE(refused.standardError.find(refusal.message), std::string::npos)
            << refused.standardError;
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + refusal.output));
    }
}

// A fit has to move vertices without changing the mesh otherwise, and an unusable point file has
// to end the run although the mesh inputs are sound.
TEST(MeshweldProgram, FitToMovesTheVerticesOntoThePointsAndStopsOnABadPointFile) {
    // Points on the plane z = 0.1 over the two squares, facing both ways: the squares' vertices
    // come up onto it whichever way the squares face.
    std::vector<PointRecord> records;
    // 41 by 21 positions, 0.05 apart, cover x from 0 to 2 and y from 0 to 1, so there are points
    // at the outer corners too. Two records per position make 1722.
    for (int i = 0; i <= 40; ++i) {
        for (int j = 0; j <= 20; ++j) {
            const Vec3f at{0.05f * static_cast<float>(i), 0.05f * static_cast<float>(j), 0.1f};
            records.push_back({{0.0f, 0.0f, 1.0f}, at});
            records.push_back({{0.0f, 0.0f, -1.0f}, at});
        }
    }
    // Sets the count in the header from the records given, so a file made from an altered copy is
    // wrong in that one record and nowhere else.
    auto pointFile = [](const std::vector<PointRecord>& points) {
        std::ostringstream out;
        PointFileHeader header{{0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, 0};
        header.numPoints = static_cast<int32_t>(points.size());
        EXPECT_TRUE(writePointHeader(out, header));
        EXPECT_TRUE(writePointRecords(out, points.data(), static_cast<int64_t>(points.size())));
        return out.str();
    };
    const std::string sorted = pointFile(records);
    // The fit's own options reach the same plane, and the report of several rounds counts each
    // vertex once.
    const std::vector<std::string> fitOptions[] = {
        {},
        {"--fit-along-points", "--fit-reach", "2"},
        {"--fit-rounds", "3"},
        {"--threads", "3"},
    };
    // The expected text is the same for each set of options, so none of them may change where the
    // vertices end up on this flat cloud.
    for (const std::vector<std::string>& options : fitOptions) {
        SCOPED_TRACE(options.empty() ? "default" : options[0]);
        const std::string dir = twoSquareFiles("fit_to");
        writeFileBytes(dir + "/cloud.pts", sorted);
        std::vector<std::string> arguments{"--fit-to", "cloud.pts", "-o", "m.obj"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"output00.bobj", "output01.bobj"});
        const ProgramResult result = runProgram(Meshweld, arguments, dir);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("vertices fitted to cloud.pts: 6 moved"),
                  std::string::npos)
            << result.standardOutput;
        const std::string obj = readFileBytes(dir + "/m.obj");
        // Takes the text before the first face line, without its newline. The x and y values must
        // be unchanged, so the vertices have gone straight up, and the height must print as
        // exactly 0.1.
        EXPECT_EQ(obj.substr(0, obj.find("\nf ")),
                  "v 0 0 0.1\nv 1 0 0.1\nv 1 1 0.1\nv 0 1 0.1\nv 2 0 0.1\nv 2 1 0.1");
    }

    // Points are sorted by z. Raising index 7 to 0.3 leaves index 8, at 0.1, as the first one
    // lower than its predecessor, so the message names point 8, counting from 0.
    std::vector<PointRecord> unsorted = records;
    unsorted[7].position.z = 0.3f;
    std::vector<PointRecord> notFinite = records;
    // The infinity is in x, not in the sort coordinate, so the order of the points stays valid and
    // the finiteness check is what has to find it. It is reported under its own index, 9.
    notFinite[9].position.x = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> stderrParts;
    };
    // Taking 5 bytes off the end breaks the last of the 1722 records and leaves 1721 whole ones,
    // the number the message must give.
    const Case cases[] = {
        {"cut short", sorted.substr(0, sorted.size() - 5), {"cloud.pts", "cut short", "1721"}},
        {"not sorted", pointFile(unsorted), {"cloud.pts", "not sorted", "point 8 "}},
        {"not finite", pointFile(notFinite), {"cloud.pts", "point 9 ", "not finite"}},
        {"shorter than its header", std::string(27, '\0'), {"cloud.pts", "header"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = twoSquareFiles("fit_to_failure");
        writeFileBytes(dir + "/cloud.pts", c.file);
        writeFileBytes(dir + "/mesh.ply", "old");
        const ProgramResult result =
            runProgram(Meshweld, {"--fit-to", "cloud.pts", "output00.bobj", "output01.bobj"}, dir);
        EXPECT_EQ(result.exitStatus, 1);
        // No counts are printed even though the squares themselves weld without error.
        EXPECT_EQ(result.standardOutput, "");
        for (const std::string& part : c.stderrParts) {
            EXPECT_NE(result.standardError.find(part), std::string::npos)
                << part << " not in: " << result.standardError;
        }
        EXPECT_EQ(readFileBytes(dir + "/mesh.ply"), "old");
        EXPECT_EQ(directoryListing(dir), "cloud.pts mesh.ply output00.bobj output01.bobj");
    }
}
