// The formats beside OBJ, through the program: names, bytes written, messages and status.
#include "meshcloud/convert_file.h"
#include "tests/meshcloud/las_fixture.h"
#include "tests/meshcloud/ply_fixture.h"
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks that the converter picks a reader from the file name, writes the same point file
// whichever format the points came in, and reports bad input. Two tests call the naming functions
// directly; the others run the meshcloud program in a fresh directory and judge it by exit status,
// messages, file bytes and directory listing. Expected files are put together by hand in the
// stream layout: box minimum, box maximum, count, then normal and position of each point, which
// makes 28 bytes plus 24 per point.
const std::string Meshcloud = programPath("meshcloud");

} // namespace

TEST(ConvertFile, ExtensionPicksTheReaderAndTheOutputName) {
    struct Case {
        const char* input;
        InputFormat format;
        const char* output;
    };
    // The extension is matched without regard to case, and dots elsewhere do not count: dir.v2
    // stays whole and b.tar.npts loses its last part alone. A .pts input gets .stream.pts, since
    // the plain rule would name the input itself as the output. Names with no known extension fall
    // to the OBJ rule, so "ply" without a dot is an OBJ name and becomes "pts".
    const Case cases[] = {
        {"bunny.ply", InputFormat::Ply, "bunny.pts"},
        {"dir.v2/Scan.PlY", InputFormat::Ply, "dir.v2/Scan.pts"},
        {"a.xyzn", InputFormat::TextCloud, "a.pts"},
        {"a.XYZN", InputFormat::TextCloud, "a.pts"},
        {"b.tar.npts", InputFormat::TextCloud, "b.tar.pts"},
        {"scan.pts", InputFormat::PointList, "scan.stream.pts"},
        {"d/Scan.PTS", InputFormat::PointList, "d/Scan.stream.pts"},
        {"scan.las", InputFormat::Las, "scan.pts"},
        {"scan.LAZ", InputFormat::Las, "scan.pts"},
        {"bunny.obj", InputFormat::Obj, "bunny.pts"},
        {"bunny.OBJ", InputFormat::Obj, "bunny.pts"},
        {"mesh.xyz", InputFormat::Obj, "mesh.pts"}, // OBJ rule: the last three characters
        {"ab", InputFormat::Obj, "abpts"},
        {"ply", InputFormat::Obj, "pts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(inputFormatOf(c.input), c.format);
        EXPECT_EQ(outputNameFor(c.input), c.output);
    }
}

// The rule cuts by length and does not look for a dot: "abc" loses everything and becomes "pts". A
// name shorter than three characters is kept whole, so "ab" becomes "abpts".
TEST(PointFileName, DropsThreeCharactersAndAppendsPts) {
    EXPECT_EQ(pointFileNameFor("bunny.obj"), "bunny.pts");
    EXPECT_EQ(pointFileNameFor("dir/x.OBJ"), "dir/x.pts");
    EXPECT_EQ(pointFileNameFor("ab"), "abpts");
    EXPECT_EQ(pointFileNameFor("abc"), "pts");
}

// The OBJ output serves as the reference, so the three PLY encodings are compared with another
// reader's result instead of with hand-written bytes. The four inputs go through one run, which
// also shows that a run can mix formats.
TEST(ConvertFile, PlyMeshGivesTheSameFileAsTheSameMeshInObj) {
    const std::string dir = freshDirectory("ply_mesh_like_obj");
    writeFileBytes(dir + "/mesh.obj", CornerMeshObj);
    writeFileBytes(dir + "/a.ply", cornerMeshPly(Encoding::Ascii));
    writeFileBytes(dir + "/l.ply", cornerMeshPly(Encoding::Little));
    writeFileBytes(dir + "/b.PLY", cornerMeshPly(Encoding::Big));
    const ProgramResult result =
        runProgram(Meshcloud, {"mesh.obj", "a.ply", "l.ply", "b.PLY"}, dir);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.exitStatus, 0);
    const std::string fromObj = readFileBytes(dir + "/mesh.pts");
    // Three points make 100 bytes. Fixing the size first means that four equally empty outputs
    // could not pass as equal.
    ASSERT_EQ(fromObj.size(), 28u + 3u * 24u);
    EXPECT_EQ(readFileBytes(dir + "/a.pts"), fromObj);
    EXPECT_EQ(readFileBytes(dir + "/l.pts"), fromObj);
    EXPECT_EQ(readFileBytes(dir + "/b.pts"), fromObj);
    // The full listing shows that nothing but the four outputs was added. Capitals sort before
    // small letters, so b.PLY stands before b.pts.
    EXPECT_EQ(directoryListing(dir), "a.ply a.pts b.PLY b.pts l.ply l.pts mesh.obj mesh.pts");
}

TEST(ConvertFile, PlyCloudIsWrittenByteForByte) {
    std::string expected;
    // The box is taken axis by axis over (1, 2, 3) and (-4, 5.5, 6), so its minimum (-4, 2, 3) is
    // neither of the two points.
    appendFloats(expected, -4, 2, 3);   // boxMin
    appendFloats(expected, 1, 5.5f, 6); // boxMax
    appendInt32(expected, 2);
    appendFloats(expected, 0, 0, 1); // normal, then position
    appendFloats(expected, 1, 2, 3);
    appendFloats(expected, 1, 0, 0);
    appendFloats(expected, -4, 5.5f, 6);
    // The coordinates are exact in binary floating point, so text and both byte orders must lead
    // to identical bytes.
    for (const Encoding encoding : {Encoding::Ascii, Encoding::Little, Encoding::Big}) {
        SCOPED_TRACE(encodingName(encoding));
        const std::string dir = freshDirectory("ply_cloud");
        writeFileBytes(dir + "/scan.ply", twoPointCloudPly(encoding));
        const ProgramResult result = runProgram(Meshcloud, {"scan.ply"}, dir);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(readFileBytes(dir + "/scan.pts"), expected);
    }
}

// Refusal means that no new output takes the old one's place. The four inputs fail at different
// stages: the first bytes, the header's properties, the header's counts against the file size, and
// the body itself.
TEST(ConvertFile, RefusedOrBrokenPlyLeavesTheOldOutputAlone) {
    const std::string xyz = "element vertex 2\nproperty float x\nproperty float y\n"
                            "property float z\n";
    // Cut inside the corner list of the second face, past what the header's counts can check.
    PlyFixture truncated(Encoding::Little);
    // With faces declared, the missing vertex normals are no ground for refusal, so reading gets
    // as far as the body.
    truncated.header(xyz + "element face 2\nproperty list uchar int vertex_indices\n");
    truncated.value(0.0f).value(0.0f).value(0.0f).end();
    truncated.value(1.0f).value(0.0f).value(0.0f).end();
    truncated.value(uint8_t{3}).value(int32_t{0}).value(int32_t{1}).value(int32_t{1}).end();
    // The second face promises three corners and delivers two. The body has 46 bytes where 24 for
    // vertices and 26 for faces would make 50.
    truncated.value(uint8_t{3}).value(int32_t{0}).value(int32_t{1});
    PlyFixture absurd(Encoding::Big);
    absurd.header("element vertex 2000000000\nproperty double x\nproperty double y\n"
                  "property double z\nproperty short nx\nproperty short ny\nproperty short nz\n");
    // One complete record of three doubles and three shorts, 30 bytes, stands against two billion
    // declared. The message quotes both figures, so the count is held against the file's size.
    absurd.value(1.0).value(2.0).value(3.0).value(int16_t{0}).value(int16_t{0}).value(int16_t{1});
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"no normals", "ply\nformat ascii 1.0\n" + xyz + "end_header\n0 0 0\n1 1 1\n",
         "meshcloud: in.ply: no faces, and the vertices have no normals (nx, ny, nz): there are "
         "no oriented points to make; in.pts not written\n"},
        {"truncated binary body", truncated.text(),
         "meshcloud: in.ply: file ends inside face record 2 of 2; in.pts not written\n"},
        {"absurd vertex count", absurd.text(),
         "meshcloud: in.ply: the header declares 2000000000 vertex records of at least 30 bytes "
         "each, but only 30 bytes follow the header; in.pts not written\n"},
        {"not a PLY file", "v 0 0 0\n",
         "meshcloud: in.ply: not a PLY file (it does not start with \"ply\"); in.pts not "
         "written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("ply_refused");
        writeFileBytes(dir + "/in.ply", c.bytes);
        // An earlier result under the output's name. Finding "old" again after the run shows it
        // was neither replaced nor emptied.
        writeFileBytes(dir + "/in.pts", "old");
        const ProgramResult result = runProgram(Meshcloud, {"in.ply"}, dir);
        EXPECT_NE(result.exitStatus, 0);
        // The whole text is compared, so one extra or missing line fails too.
        EXPECT_EQ(result.standardError, c.message);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(readFileBytes(dir + "/in.pts"), "old");
        EXPECT_EQ(directoryListing(dir), "in.ply in.pts"); // no temporary file left behind
    }
}

// A bad face, unlike a broken file, costs one record: the rest is written, and the nonzero status
// still tells a script that something was left out.
TEST(ConvertFile, PlyMeshWithABadFaceIsWrittenWithoutItAndFails) {
    const std::string dir = freshDirectory("ply_bad_face");
    PlyFixture ply(Encoding::Little);
    ply.header("element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
               "element face 2\nproperty list uchar uint vertex_indices\n");
    ply.value(0.0f).value(0.0f).value(0.0f).end();
    ply.value(3.0f).value(0.0f).value(0.0f).end();
    ply.value(0.0f).value(3.0f).value(0.0f).end();
    // Three vertices have indices 0 to 2, so 3 is the first one out of range. The bad face comes
    // before the good one, which shows that reading goes on after it. The message counts faces
    // from 1 but gives the vertex index as stored.
    ply.value(uint8_t{3}).value(uint32_t{0}).value(uint32_t{1}).value(uint32_t{3}).end();
    ply.value(uint8_t{3}).value(uint32_t{0}).value(uint32_t{1}).value(uint32_t{2}).end();
    writeFileBytes(dir + "/m.ply", ply.text());
    const ProgramResult result = runProgram(Meshcloud, {"m.ply"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(result.standardError,
              "meshcloud: m.ply: face 1 refers to vertex index 3 but there are 3 vertices; face "
              "skipped\nmeshcloud: m.ply: 1 record left out; 1 points written to m.pts\n");
    // One point is left, from the good face: 28 + 24 = 52 bytes.
    EXPECT_EQ(readFileBytes(dir + "/m.pts").size(), 28u + 24u);
}

TEST(ConvertFile, TextCloudWithABadLineIsWrittenWithoutItAndFails) {
    const std::string dir = freshDirectory("text_cloud");
    // The comment and the blank line are not reported as left out, but they count as lines, which
    // puts the short line at number 4. It has five values, one too few to tell which is missing.
    writeFileBytes(dir + "/c.xyzn", "# scanner output\n1 2 3 0 0 1\n\n1 2 0 0 1\n"
                                    "-1 0.5 4 0 1 0\n");
    writeFileBytes(dir + "/d.NPTS", "7 8 9 1 0 0\n");
    // The second file is sound and must still be converted after the first has lost a line; the
    // status speaks for the whole run.
    const ProgramResult result = runProgram(Meshcloud, {"c.xyzn", "d.NPTS"}, dir);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "meshcloud: c.xyzn:4: 5 values where a point line has 6 "
                                    "(x y z nx ny nz); line skipped\n"
                                    "meshcloud: c.xyzn: 1 record left out; 2 points written to "
                                    "c.pts\n");
    std::string expected;
    appendFloats(expected, -1, 0.5f, 3); // boxMin
    appendFloats(expected, 1, 2, 4);     // boxMax
    appendInt32(expected, 2);
    // A text line gives the position first and the normal last; the point file has them the other
    // way round.
    appendFloats(expected, 0, 0, 1); // normal, then position
    appendFloats(expected, 1, 2, 3);
    appendFloats(expected, 0, 1, 0);
    appendFloats(expected, -1, 0.5f, 4);
    EXPECT_EQ(readFileBytes(dir + "/c.pts"), expected);
    EXPECT_EQ(readFileBytes(dir + "/d.pts").size(), 28u + 24u);
    EXPECT_EQ(directoryListing(dir), "c.pts c.xyzn d.NPTS d.pts");
}

// No points is a valid result, not an error: status 0 and a bare header. The box of an empty cloud
// must be zeros, not the starting values of a minimum and maximum search.
TEST(ConvertFile, EmptyTextCloudGivesAHeaderOfZeros) {
    const std::string dir = freshDirectory("empty_cloud");
    writeFileBytes(dir + "/e.xyzn", "# nothing yet\n");
    const ProgramResult result = runProgram(Meshcloud, {"e.xyzn"}, dir);
    EXPECT_EQ(result.exitStatus, 0);
    // Six floats and a count, 28 bytes, which are zero bits throughout; a negative zero in the box
    // would already differ.
    EXPECT_EQ(readFileBytes(dir + "/e.pts"), std::string(28, '\0'));
}

// A .pts input is either the suite's point stream file or a scanner's text point list; only a
// list with normals is converted, the others are named and give no file.
TEST(ConvertFile, PtsInputIsProbedAndNamed) {
    std::string streamFile;
    appendFloats(streamFile, 0, 0, 0);
    appendFloats(streamFile, 1, 1, 1);
    appendInt32(streamFile, 1);
    appendFloats(streamFile, 0, 0, 1);
    appendFloats(streamFile, 0.5f, 0.5f, 0.5f);
    struct Case {
        const char* name;
        std::string bytes;
        const char* stderrPart;
    };
    // The r g b lines have six values, as many as lines with normals, so counting columns cannot
    // tell them apart and the values have to decide. The count line is optional, and the fourth
    // case mixes a comment, a count and a carriage return. The cut stream file keeps 40 of 52
    // bytes: a full header and half a record.
    const Case cases[] = {
        {"xyz", "2\n1 2 3\n4 5 6\n", "a text point list without normals (x y z lines)"},
        {"xyz intensity", "1 2 3 -1200\n", "without normals (x y z intensity lines)"},
        {"xyz rgb", "1 2 3 255 128 0\n", "without normals (x y z r g b lines)"},
        {"xyz intensity rgb", "# scan\n1\n1 2 3 0.5 255 128 0\r\n",
         "without normals (x y z intensity r g b lines)"},
        {"stream file", streamFile, "a point stream file (1 records) already"},
        {"cut stream file", streamFile.substr(0, 40),
         "neither a point stream file (its 40 bytes do not fit the 1 records its header "
         "counts) nor a text point list"},
        {"short", "\x01\x02", "its 2 bytes are fewer than a header's 28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("pts_probe");
        writeFileBytes(dir + "/scan.pts", c.bytes);
        const ProgramResult result = runProgram(Meshcloud, {"scan.pts"}, dir);
        EXPECT_EQ(result.exitStatus, 1);
        // rfind with start 0 can match at the beginning alone, so this tests for a prefix; the
        // part that differs by case is searched for anywhere.
        EXPECT_EQ(result.standardError.rfind("meshcloud: scan.pts is ", 0), 0u)
            << result.standardError;
        EXPECT_NE(result.standardError.find(c.stderrPart), std::string::npos)
            << result.standardError;
        // The input is still the sole file, so no scan.stream.pts was left by the refusal.
        EXPECT_EQ(directoryListing(dir), "scan.pts");
        EXPECT_EQ(readFileBytes(dir + "/scan.pts"), c.bytes);
    }

    // With normals (and the count line scanners put first) it reads as the same lines do in a
    // text cloud.
    const std::string dir = freshDirectory("pts_with_normals");
    const std::string lines = "1 2 3 0 0 1\n-1 0.5 4 0 1 0\n";
    writeFileBytes(dir + "/scan.pts", "2\n" + lines);
    writeFileBytes(dir + "/same.xyzn", lines);
    const ProgramResult result = runProgram(Meshcloud, {"scan.pts", "same.xyzn"}, dir);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFileBytes(dir + "/scan.stream.pts").size(), 28u + 2u * 24u);
    // Equal bytes show that the leading "2" was taken as a count and not as a point line.
    EXPECT_EQ(readFileBytes(dir + "/scan.stream.pts"), readFileBytes(dir + "/same.pts"));
}

// A geo-referenced LAS cloud with normals: the point file holds it at the origin, its side file
// the shift; one without normals is written with zero normals and says so; a LAZ name or a
// compressed file gives no file at all.
TEST(ConvertFile, LasCloudsAreReadWithTheirShiftAndCompressedOnesRefused) {
    const std::string dir = freshDirectory("las_files");
    // One fixture is changed step by step and written out after each change, so the order of these
    // assignments decides what the four files hold.
    LasFixture fixture;
    fixture.pointFormat = 7;
    fixture.versionMinor = 4;
    fixture.normals = LasNormals::SeparateFloats;
    fixture.points = {{0, 0, 0, 0, 0, 1}, {1024, 2048, -512, 1, 0, 0}};
    writeFileBytes(dir + "/scan.las", fixture.bytes());
    fixture.normals = LasNormals::None;
    writeFileBytes(dir + "/bare.LAS", fixture.bytes());
    // Has the same bytes as bare.LAS, which is converted, so the name alone causes this refusal.
    writeFileBytes(dir + "/packed.laz", fixture.bytes());
    // The high bit marks compression: 7 | 0x80 = 135, the number in the message. The name says
    // .las, so the header byte is what gives this one away.
    fixture.formatByte = 7 | 0x80;
    writeFileBytes(dir + "/hidden.las", fixture.bytes());
    const ProgramResult result =
        runProgram(Meshcloud, {"scan.las", "bare.LAS", "packed.laz", "hidden.las"}, dir);
    // The two refused files set the status, while the other two are converted all the same.
    EXPECT_EQ(result.exitStatus, 1);
    // The shift and the note on missing normals go to standard output, as neither counts as a
    // failure.
    EXPECT_EQ(result.standardOutput,
              "global shift: 500000 5000000 0 (subtracted from every position; kept in "
              "scan.pts.shift)\n"
              "meshcloud: bare.LAS has no normals (no extra bytes describe them); its 2 points "
              "are written with zero normals\n"
              "global shift: 500000 5000000 0 (subtracted from every position; kept in "
              "bare.pts.shift)\n");
    EXPECT_NE(result.standardError.find("packed.laz is compressed LAS (LAZ)"), std::string::npos)
        << result.standardError;
    EXPECT_NE(
        result.standardError.find("hidden.las: it is compressed (LAZ, point format byte 135)"),
        std::string::npos)
        << result.standardError;
    EXPECT_EQ(directoryListing(dir), "bare.LAS bare.pts bare.pts.shift hidden.las packed.laz "
                                     "scan.las scan.pts scan.pts.shift");
    std::string expected;
    // The stored integers 1024, 2048 and -512 come out as 1, 2 and -0.5, a scale of 1/1024, which
    // floats hold exactly. The shift of 500000 and 5000000 is absent from these positions.
    appendFloats(expected, 0, 0, -0.5f);
    appendFloats(expected, 1, 2, 0);
    appendInt32(expected, 2);
    appendFloats(expected, 0, 0, 1);
    appendFloats(expected, 0, 0, 0);
    appendFloats(expected, 1, 0, 0);
    appendFloats(expected, 1, 2, -0.5f);
    EXPECT_EQ(readFileBytes(dir + "/scan.pts"), expected);
}
