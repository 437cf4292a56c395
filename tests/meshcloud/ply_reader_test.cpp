/*
 * Runs readPly on PLY bytes held in memory and checks the points, the statistics and the messages.
 * PlyFixture encodes the same values as text or in either byte order, while most refusal cases are
 * written out by hand. Each input passes through readBytes, which sets the options, reads from a
 * string stream and returns the outcome as a PlyRead. A file that is refused leaves stats.isRead
 * false and a text in stats.problem; a file that is read may still have skipped single vertices or
 * faces, which the counters and message streams show.
 */
#include "meshcloud/ply_reader.h"
#include "tests/meshcloud/ply_fixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Counts start() calls, so a test can tell that a refusal came before any point.
class CountingSink : public CollectingSink {
  public:
    // Does not call the base class's start(), so counting is all that happens here.
    bool start() override {
        ++starts;
        return true;
    }
    int starts = 0;
};

// The reason for refusing a whole file is in stats.problem; err holds the messages about skipped
// records, and out the warnings about degenerate triangles.
struct PlyRead {
    PlyReadStats stats;
    CountingSink sink;
    std::string out;
    std::string err;
};

// With isSizeKnown false the reader can't compare the counts in the header with the bytes present,
// and has to find a short file while reading. A small blockBytes makes values straddle two reads.
PlyRead readBytes(const std::string& bytes, bool isSizeKnown = true,
                  std::size_t blockBytes = std::size_t{1} << 20) {
    std::istringstream in(bytes);
    std::ostringstream out;
    std::ostringstream err;
    PlyRead read;
    PlyReadOptions options;
    // -1 tells the reader that the input size is unknown.
    options.inputBytes = isSizeKnown ? static_cast<int64_t>(bytes.size()) : -1;
    options.blockBytes = blockBytes;
    read.stats = readPly(in, "in.ply", read.sink, out, err, options);
    read.out = out.str();
    read.err = err.str();
    return read;
}

// Compares exactly, so callers need values that floats hold exactly or that they round in the same
// way. A NaN component fails even against NaN.
void expectRecord(const PointRecord& record, Vec3f normal, Vec3f position) {
    EXPECT_EQ(record.normal.x, normal.x);
    EXPECT_EQ(record.normal.y, normal.y);
    EXPECT_EQ(record.normal.z, normal.z);
    EXPECT_EQ(record.position.x, position.x);
    EXPECT_EQ(record.position.y, position.y);
    EXPECT_EQ(record.position.z, position.z);
}

// Tests look for parts of messages, so wording outside the quoted part may change freely.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr Encoding Encodings[] = {Encoding::Ascii, Encoding::Little, Encoding::Big};

} // namespace

TEST(PlyMesh, EveryEncodingGivesOnePointPerFanTriangle) {
    for (const Encoding encoding : Encodings) {
        SCOPED_TRACE(encodingName(encoding));
        // Tiny read blocks as well: a value split across two blocks reads the same.
        for (const std::size_t blockBytes : {std::size_t{1} << 20, std::size_t{3}}) {
            // With blocks of three bytes no four-byte float or index of the binary bodies fits
            // into one block, so each of them has to be joined from at least two.
            const PlyRead read = readBytes(cornerMeshPly(encoding), true, blockBytes);
            ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
            EXPECT_EQ(read.stats.content, PlyContent::Mesh);
            EXPECT_EQ(read.stats.vertices, 4);
            // Faces are counted as they stand in the file: the quad is one face here but gives two
            // of the three records below.
            EXPECT_EQ(read.stats.faces, 2);
            EXPECT_EQ(read.err, "");
            EXPECT_EQ(read.out, "");
            ASSERT_EQ(read.sink.records.size(), 3u);
            // (0, 1, 2): (3,0,0) x (0,3,0) / 2; (0, 1, 3): (3,0,0) x (0,0,3) / 2;
            // (0, 3, 2): (0,0,3) x (0,3,0) / 2.
            expectRecord(read.sink.records[0], {0, 0, 4.5f}, {1, 1, 0});
            expectRecord(read.sink.records[1], {0, -4.5f, 0}, {1, 0, 1});
            expectRecord(read.sink.records[2], {-4.5f, 0, 0}, {0, 1, 1});
        }
    }
}

TEST(PlyCloud, EveryEncodingGivesOnePointPerVertexAsStored) {
    for (const Encoding encoding : Encodings) {
        SCOPED_TRACE(encodingName(encoding));
        const PlyRead read = readBytes(twoPointCloudPly(encoding));
        ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
        // The element after the vertices has a list named vertex_indices too, but it isn't called
        // face, so the file still counts as a cloud.
        EXPECT_EQ(read.stats.content, PlyContent::Cloud);
        EXPECT_EQ(read.sink.starts, 1);
        ASSERT_EQ(read.sink.records.size(), 2u);
        // Values are matched to their slots by property name: nz is stored first in each vertex,
        // before x, and other properties lie between the coordinates. The element in front holds a
        // list, so its length must be read from the body to find where the vertices start.
        expectRecord(read.sink.records[0], {0, 0, 1}, {1, 2, 3});
        expectRecord(read.sink.records[1], {1, 0, 0}, {-4, 5.5f, 6});
    }
}

TEST(PlyCloud, EveryPropertyTypeIsConvertedToFloat) {
    // double positions and short normals, the other types as extras and as the remaining slots.
    const double x = 0.1; // rounds once, to the float nearest 0.1
    for (const Encoding encoding : Encodings) {
        SCOPED_TRACE(encodingName(encoding));
        PlyFixture ply(encoding);
        // The old and the sized type names are mixed on purpose: float32, uint8 and the like must
        // be taken as well as float and uchar. The extra properties must also be passed over by
        // their right sizes.
        ply.header("element vertex 1\nproperty double x\nproperty uint y\nproperty char z\n"
                   "property short nx\nproperty ushort ny\nproperty int nz\n"
                   "property float32 confidence\nproperty uint8 red\nproperty float64 weight\n"
                   "property int8 a\nproperty int16 b\nproperty uint16 c\nproperty int32 d\n"
                   "property uint32 e\n");
        // 4000000001 is beyond the signed 32-bit range, and floats of that size lie 256 apart. The
        // final 1 therefore survives only because the shift of 4000000000 is taken off before the
        // value is stored as a float.
        ply.value(x).value(uint32_t{4000000001u}).value(int8_t{-128});
        // 65535 would come out as -1 if ushort were read as signed.
        ply.value(int16_t{-2}).value(uint16_t{65535}).value(int32_t{-7});
        ply.value(0.5f).value(uint8_t{255}).value(2.0).value(int8_t{1}).value(int16_t{2});
        ply.value(uint16_t{3}).value(int32_t{4}).value(uint32_t{5}).end();
        const PlyRead read = readBytes(ply.text());
        ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
        ASSERT_EQ(read.sink.records.size(), 1u);
        // y is far enough out to be shifted: the shift and the record hold it exactly.
        expectRecord(read.sink.records[0], {-2, 65535, -7}, {static_cast<float>(x), 1, -128});
        EXPECT_EQ(read.sink.shift().y, 4000000000.0);
    }
}

TEST(PlyCloud, VertexWithANonFiniteValueIsSkippedAndNamed) {
    PlyFixture ply(Encoding::Little);
    ply.header("element vertex 3\nproperty double x\nproperty float y\nproperty float z\n"
               "property float nx\nproperty float ny\nproperty float nz\n");
    // 1e300 is finite as a double but too large for a float, so the check has to look at the
    // converted value.
    ply.value(1e300).value(0.0f).value(0.0f).value(0.0f).value(0.0f).value(1.0f).end();
    ply.value(1.0).value(2.0f).value(3.0f).value(0.0f).value(0.0f).value(1.0f).end();
    // Here the position is good and only nx is NaN; a bad normal is enough to drop the vertex.
    ply.value(1.0).value(2.0f).value(3.0f).value(std::numeric_limits<float>::quiet_NaN());
    ply.value(0.0f).value(1.0f).end();
    const PlyRead read = readBytes(ply.text());
    ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
    EXPECT_EQ(read.stats.skippedVertices, 2);
    ASSERT_EQ(read.sink.records.size(), 1u);
    expectRecord(read.sink.records[0], {0, 0, 1}, {1, 2, 3});
    // Binary bodies have no lines, so the message names the record, counted from 1 and including
    // skipped ones.
    EXPECT_TRUE(contains(read.err, "in.ply: vertex record 1 ")) << read.err;
    EXPECT_TRUE(contains(read.err, "in.ply: vertex record 3 ")) << read.err;
}

TEST(PlyMesh, BadFacesAreSkippedWholeAndNamed) {
    PlyFixture ply(Encoding::Ascii);
    ply.header("element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
               "element face 5\nproperty list uchar int vertex_index\n");
    // No values were added, so this is the header alone, up to and including end_header; the body
    // is appended by hand to allow faulty faces.
    std::string text = ply.text();
    // The infinite vertex stays in the list as index 3, which is what lets face 4 refer to it.
    text += "0 0 0\n3 0 0\n0 3 0\n1e39 0 0\n"
            "4 0 1 2 4\n" // face 1: index 4 is outside the four vertices
            "3 0 -1 2\n"  // face 2: negative index
            "2 0 1\n"     // face 3: fewer than three corners
            "3 0 1 3\n"   // face 4: an infinite corner gives a non-finite normal
            "3 0 1 2\n";  // face 5: kept
    const PlyRead read = readBytes(text);
    ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
    // Faces 1 to 3 are invalid; face 4 has good indices and is counted as a degenerate triangle
    // instead.
    EXPECT_EQ(read.stats.invalidFaces, 3);
    EXPECT_EQ(read.stats.degenerateTriangles, 1);
    // The first fan triangle of face 1, (0, 1, 2), would be good by itself. One record in all
    // shows that the indices are checked before any triangle of a face is handed on.
    ASSERT_EQ(read.sink.records.size(), 1u);
    expectRecord(read.sink.records[0], {0, 0, 4.5f}, {1, 1, 0});
    EXPECT_EQ(read.out, "WARNING: degenerate triangle triangle for 4\n");
    // Header lines 1-9, vertices on 10-13, faces on 14-18.
    EXPECT_TRUE(contains(read.err, "in.ply:14: face 1 refers to vertex index 4 but there are 4 "
                                   "vertices; face skipped\n"))
        << read.err;
    EXPECT_TRUE(contains(read.err, "in.ply:15: face 2 refers to vertex index -1")) << read.err;
    EXPECT_TRUE(contains(read.err, "in.ply:16: face 3 has 2 vertex indices")) << read.err;
}

TEST(PlyRead, RefusesWhatItCannotUseNamingTheProblem) {
    const std::string xyz = "element vertex 1\nproperty float x\nproperty float y\n"
                            "property float z\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    const Case cases[] = {
        {"not a PLY file", "v 0 0 0\n", "in.ply: not a PLY file"},
        {"empty", "", "in.ply: not a PLY file"},
        {"no end_header", "ply\nformat ascii 1.0\n" + xyz, "in.ply:6: file ends before end_header"},
        {"unknown format", "ply\nformat binary 1.0\nend_header\n", "in.ply:2: unknown format"},
        {"version", "ply\nformat ascii 2.0\nend_header\n", "in.ply:2: unsupported format version"},
        {"no format", "ply\n" + xyz + "end_header\n", "in.ply:6: no format line"},
        {"property first", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
         "in.ply:3: property line before any element"},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n",
         "in.ply:4: property line is not"},
        {"float list count",
         "ply\nformat ascii 1.0\n" + xyz +
             "element face 1\nproperty list float int vertex_indices\n",
         "in.ply:8: property line is not"},
        {"negative count", "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n",
         "in.ply:3: element line is not"},
        {"unknown keyword", "ply\nformat ascii 1.0\nelements vertex 1\nend_header\n",
         "in.ply:3: unknown header line 'elements'"},
        {"no vertex element", "ply\nformat ascii 1.0\nend_header\n", "no vertex element"},
        {"no z",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
         "end_header\n0 0\n",
         "lacks one of the properties x, y and z"},
        {"neither faces nor normals", "ply\nformat ascii 1.0\n" + xyz + "end_header\n0 0 0\n",
         "in.ply: no faces, and the vertices have no normals"},
        {"only two normal components",
         "ply\nformat ascii 1.0\n" + xyz +
             "property float nx\nproperty float ny\nend_header\n0 0 0 0 1\n",
         "no faces, and the vertices have no normals"},
        {"faces before vertices",
         "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n" + xyz +
             "end_header\n3 0 0 0\n0 0 0\n",
         "the face element comes before the vertex element"},
        {"faces without indices",
         "ply\nformat ascii 1.0\n" + xyz +
             "element face 1\nproperty int flags\nend_header\n"
             "0 0 0\n1\n",
         "the face element has no vertex_indices list"},
        {"bad ascii number",
         "ply\nformat ascii 1.0\n" + xyz +
             "property float nx\nproperty float ny\nproperty float nz\nend_header\n0 0 0 0 x 1\n",
         "in.ply:11: 'x' is not a number"},
        {"ascii integer out of range",
         "ply\nformat ascii 1.0\n" + xyz +
             "element face 1\nproperty list uchar int vertex_indices\n"
             "end_header\n0 0 0\n300 0 0 0\n",
         "in.ply:11: '300' is not a value of the integer type"},
        {"ascii extra value",
         "ply\nformat ascii 1.0\n" + xyz +
             "property float nx\nproperty float ny\nproperty float nz\nend_header\n0 0 0 0 0 1 7\n",
         "in.ply:11: vertex record 1 has more values than its 6 properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlyRead read = readBytes(c.bytes);
        EXPECT_FALSE(read.stats.isRead);
        EXPECT_TRUE(contains(read.stats.problem, c.problem)) << read.stats.problem;
        // Even where the fault lies in the body, it is found before a point is handed on: the
        // vertex with a seventh value gives no record, although its first six values are good.
        EXPECT_TRUE(read.sink.records.empty());
    }
}

TEST(PlyRead, EveryShortenedBinaryFileIsRefused) {
    for (const Encoding encoding : {Encoding::Little, Encoding::Big}) {
        SCOPED_TRACE(encodingName(encoding));
        for (const std::string& whole : {cornerMeshPly(encoding), twoPointCloudPly(encoding)}) {
            // The whole file must be readable, or the refusals below would prove nothing about the
            // shortening.
            EXPECT_TRUE(readBytes(whole).stats.isRead);
            // Runs from the empty file to one byte short of the whole. Both files end with an
            // element that gives no points, so a cut behind the last vertex or face must be
            // noticed too.
            for (std::size_t length = 0; length < whole.size(); ++length) {
                SCOPED_TRACE(length);
                // A fresh copy of just the prefix, read with and without knowing its size.
                const std::string prefix(whole.data(), length);
                for (const bool isSizeKnown : {true, false}) {
                    // Blocks of five bytes make the end of the input fall at varying places within
                    // a block.
                    const PlyRead read = readBytes(prefix, isSizeKnown, 5);
                    EXPECT_FALSE(read.stats.isRead);
                    EXPECT_FALSE(read.stats.problem.empty());
                }
            }
        }
    }
}

TEST(PlyRead, AbsurdCountsAreRefusedWithoutReadingOrAllocatingFromThem) {
    // 2^62 vertices declared, one present.
    PlyFixture cloud(Encoding::Little);
    // Six floats make a record of 24 bytes, and the body holds exactly one, which gives both
    // numbers in the message below.
    cloud.header("element vertex 4611686018427387904\nproperty float x\nproperty float y\n"
                 "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n");
    cloud.value(1.0f).value(2.0f).value(3.0f).value(0.0f).value(0.0f).value(1.0f).end();
    const PlyRead known = readBytes(cloud.text());
    EXPECT_FALSE(known.stats.isRead);
    EXPECT_TRUE(contains(known.stats.problem, "in.ply: the header declares 4611686018427387904 "
                                              "vertex records of at least 24 bytes each, but only "
                                              "24 bytes follow the header"))
        << known.stats.problem;
    // The count is refused before the sink is started, so a sink never sees a file that can't be
    // complete.
    EXPECT_EQ(known.sink.starts, 0);
    // Without the size the records are streamed until the input runs out.
    const PlyRead unknown = readBytes(cloud.text(), false);
    EXPECT_FALSE(unknown.stats.isRead);
    // The one record present is read, and the input ends where the second should begin.
    EXPECT_TRUE(contains(unknown.stats.problem, "file ends inside vertex record 2 of"))
        << unknown.stats.problem;

    // A face claiming 2^32 - 1 corners.
    PlyFixture mesh(Encoding::Big);
    mesh.header("element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                "element face 1\nproperty list uint int vertex_indices\n");
    for (int i = 0; i < 3; ++i) {
        mesh.value(1.0f * static_cast<float>(i)).value(0.0f).value(1.0f).end();
    }
    // List lengths stand in the body, so the header can't reveal this one. The reader meets the
    // claim only at the face, where 12 bytes of indices follow, and both runs must end with the
    // same message.
    mesh.value(uint32_t{0xffffffffu}).value(int32_t{0}).value(int32_t{1}).value(int32_t{2}).end();
    for (const bool isSizeKnown : {true, false}) {
        const PlyRead read = readBytes(mesh.text(), isSizeKnown);
        EXPECT_FALSE(read.stats.isRead);
        EXPECT_TRUE(contains(read.stats.problem, "file ends inside face record 1 of 1"))
            << read.stats.problem;
    }
}

TEST(PlyRead, HeaderAcceptsCarriageReturnsAndBlankLines) {
    // The carriage return must not become part of a keyword, above all of end_header, after which
    // the body starts behind the line feed. The last value in the body is followed by one as well.
    const std::string text = "ply\r\nformat ascii 1.0\r\n\r\ncomment x\r\nelement vertex 1\r\n"
                             "property float x\r\nproperty float y\r\nproperty float z\r\n"
                             "property float nx\r\nproperty float ny\r\nproperty float nz\r\n"
                             "end_header\r\n1 2 3 0 1 0\r\n";
    const PlyRead read = readBytes(text);
    ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
    ASSERT_EQ(read.sink.records.size(), 1u);
    expectRecord(read.sink.records[0], {0, 1, 0}, {1, 2, 3});
}
