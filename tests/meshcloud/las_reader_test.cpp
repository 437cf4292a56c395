/*
 * Builds LAS files in memory, runs them through readLas and checks the records, the shift and the
 * messages that come out. Files start as a LasFixture, are serialised by its bytes(), sometimes
 * patched at fixed byte offsets, and go through readBytes, which returns everything the reader
 * produced as one LasRead. The accepting tests compare positions, normals and the exact text
 * written to out. The refusing test damages one sound file in many ways and looks for the reason
 * in the problem text. The tests share no state, since each read makes its own streams and sink.
 */
#include "meshcloud/las_reader.h"
#include "tests/meshcloud/las_fixture.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

struct LasRead {
    LasReadStats stats;
    CollectingSink sink;
    std::string out;
    std::string err;
};

// inputBytes is passed apart from bytes so that a test can state a size, or -1 for an input whose
// length is unknown. A small blockBytes makes the reader take several blocks even for a tiny file.
LasRead readBytes(const std::string& bytes, int64_t inputBytes, std::size_t blockBytes = 1 << 20) {
    LasRead read;
    std::istringstream in(bytes);
    std::ostringstream out;
    std::ostringstream err;
    LasReadOptions options;
    options.inputBytes = inputBytes;
    options.blockBytes = blockBytes;
    read.stats = readLas(in, "in.las", read.sink, out, err, options);
    read.out = out.str();
    read.err = err.str();
    return read;
}

LasRead readFixture(const LasFixture& fixture) {
    const std::string bytes = fixture.bytes();
    return readBytes(bytes, static_cast<int64_t>(bytes.size()));
}

// Three points around (500000, 5000000, 0): positions in units of 2^-10, exact as floats after
// the shift, and normals that scaled shorts hold exactly.
std::vector<LasPoint> threePoints() {
    // The normals are multiples of 1/16, so times 2^14 they are whole: 0.0625 becomes 1024 and -1
    // becomes -16384, which still fits an int16_t. That is why both layouts can be compared with
    // EXPECT_EQ.
    return {{1024, -2048, 512, 0.5f, -0.25f, 0.75f},
            {-51199, 40961, -3, 0.0f, 1.0f, -0.125f},
            {7, 0, 1 << 20, -1.0f, 0.0625f, 0.0f}};
}

// Gives the minor version: formats 0 to 3 go into 1.2, 4 and 5 into 1.3, 6 to 10 into 1.4. Each
// has its own header size, so the format loop also covers the three header lengths.
int versionFor(int pointFormat) {
    return pointFormat <= 3 ? 2 : (pointFormat <= 5 ? 3 : 4);
}

} // namespace

// Every point format in the version that brought it, with each layout of normals: positions are
// integer times scale plus offset, less the shift the first point chose, and the normals are
// found past the other extra bytes.
TEST(LasReader, EveryPointFormatAndNormalLayoutIsRead) {
    for (int format = 0; format < LasFormatCount; ++format) {
        for (const LasNormals normals :
             {LasNormals::None, LasNormals::SeparateFloats, LasNormals::ScaledShortTriple}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", layout " +
                         std::to_string(static_cast<int>(normals)));
            LasFixture fixture;
            fixture.versionMinor = versionFor(format);
            fixture.pointFormat = format;
            fixture.normals = normals;
            fixture.points = threePoints();
            // Blocks of one record, so that the block loop is crossed too.
            const std::string bytes = fixture.bytes();
            const LasRead read =
                readBytes(bytes, static_cast<int64_t>(bytes.size()), fixture.recordBytes());
            ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
            EXPECT_EQ(read.err, "");
            // The first point is (500000 + 1, 5000000 - 2, 0.5), that is (500001, 4999998, 0.5).
            // The shift is a round value near it, not the point itself, and z stays unshifted.
            EXPECT_EQ(read.sink.shift().x, 500000.0);
            EXPECT_EQ(read.sink.shift().y, 5000000.0);
            EXPECT_EQ(read.sink.shift().z, 0.0);
            ASSERT_EQ(read.sink.records.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                const LasPoint& point = fixture.points[i];
                const PointRecord& record = read.sink.records[i];
                // Scale is 2^-10 and the offset equals the shift, so the stored value is the
                // integer over 1024. Dividing by a power of two loses nothing here, which allows
                // an exact comparison: -51199 gives -49.9990234375.
                EXPECT_EQ(record.position.x, static_cast<float>(point.x) / 1024.0f);
                EXPECT_EQ(record.position.y, static_cast<float>(point.y) / 1024.0f);
                EXPECT_EQ(record.position.z, static_cast<float>(point.z) / 1024.0f);
                const bool hasNormals = normals != LasNormals::None;
                EXPECT_EQ(record.normal.x, hasNormals ? point.nx : 0.0f);
                EXPECT_EQ(record.normal.y, hasNormals ? point.ny : 0.0f);
                EXPECT_EQ(record.normal.z, hasNormals ? point.nz : 0.0f);
            }
            // The fixture points carry normals in this case too, but the file has no field for
            // them, so the records must hold zeros and the reader must say so.
            if (normals == LasNormals::None) {
                EXPECT_EQ(read.out, "meshcloud: in.las has no normals (no extra bytes describe "
                                    "them); its 3 points are written with zero normals\n");
            } else {
                EXPECT_EQ(read.out, "");
            }
        }
    }
}

TEST(LasReader, OlderVersionsAndRoundScalesAreReadInDoublePrecision) {
    for (const int minor : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(minor);
        LasFixture fixture;
        fixture.versionMinor = minor;
        fixture.pointFormat = 1;
        // Unlike 2^-10, 0.001 has no exact binary form, so the result now depends on the
        // arithmetic being done in double and rounded to float once, at the end.
        fixture.scale[0] = fixture.scale[1] = fixture.scale[2] = 0.001;
        fixture.offset[0] = 432100.0;
        fixture.offset[1] = 5678900.0;
        fixture.offset[2] = 250.0;
        fixture.points = {{123456, 654321, -1, 0, 0, 0}};
        const LasRead read = readFixture(fixture);
        ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
        ASSERT_EQ(read.sink.records.size(), 1u);
        // 432223.456 and 5679554.321: shifted to 432200 and 5679600, z is not shifted.
        EXPECT_EQ(read.sink.shift().x, 432200.0);
        EXPECT_EQ(read.sink.shift().y, 5679600.0);
        const PointRecord& record = read.sink.records[0];
        // Repeats the order of operations the reader has to keep: scale, add the offset, subtract
        // the shift, then narrow. Narrowing before the subtraction would lose the millimetres, as
        // floats near 432223 are 1/32 apart.
        EXPECT_EQ(record.position.x, static_cast<float>(123456 * 0.001 + 432100.0 - 432200.0));
        EXPECT_NEAR(record.position.x, 23.456, 1e-6);
        EXPECT_NEAR(record.position.y, -45.679, 1e-6);
        // Floats near 250 are about 1.5e-5 apart, so rounding alone can be off by 7.6e-6; hence a
        // wider tolerance than for x and y.
        EXPECT_NEAR(record.position.z, 249.999, 1e-5);
    }
}

TEST(LasReader, PartialNormalsGiveZeroNormalsAndSaySo) {
    LasFixture partial;
    partial.points = threePoints();
    // Only NormalX (and an unrelated float) described: no normals.
    partial.descriptions =
        LasFixture::description(9, 0, "NormalX") + LasFixture::description(9, 0, "height");
    // Two floats of 4 bytes each. The fixture fills them with 0x5a, which is not zero as a float,
    // so a reader that took NormalX on its own would fail the check on normal.x.
    partial.descriptionBytes = 8;
    const LasRead read = readFixture(partial);
    ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
    ASSERT_EQ(read.sink.records.size(), 3u);
    EXPECT_EQ(read.sink.records[0].normal.x, 0.0f);
    EXPECT_EQ(read.out, "meshcloud: in.las has no normals (its extra bytes name only NormalX); "
                        "its 3 points are written with zero normals\n");
}

TEST(LasReader, NormalsMarkedAsNoDataBecomeZero) {
    LasFixture fixture;
    fixture.pointFormat = 6;
    fixture.versionMinor = 4;
    fixture.points = {{0, 0, 0, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 2.0f, 0.0f, 0.0f}};
    // Option bit 0 says that the no-data value is in use, and the value itself lies at byte 40 of
    // the description. The short name "nx" must be taken as the x component beside NormalY and
    // NormalZ.
    std::string normalX = LasFixture::description(9, 1, "nx");
    LasFixture::put<double>(normalX, 40, 2.0); // no data: 2
    fixture.otherRecords.clear();
    std::string bytes;
    {
        // The fixture writes no no-data values itself, so its finished bytes are patched. The
        // replacement has the same 192 bytes, which keeps the later offsets and the record length
        // valid.
        LasFixture layout = fixture;
        layout.normals = LasNormals::SeparateFloats;
        bytes = layout.bytes();
        // Replace the NormalX description (after the 54-byte record header and the 2-byte
        // field's description) by the no-data one.
        bytes.replace(375 + 54 + 192, 192, normalX);
    }
    const LasRead read = readBytes(bytes, static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(read.stats.isRead) << read.stats.problem;
    ASSERT_EQ(read.sink.records.size(), 2u);
    EXPECT_EQ(read.sink.records[0].normal.y, 0.5f);
    // The second point's nx equals the no-data value 2, so its normal is zeroed and counted once.
    // The first point, with nx 0.5, keeps its normal.
    EXPECT_EQ(read.sink.records[1].normal.x, 0.0f);
    EXPECT_EQ(read.out, "meshcloud: in.las: 1 points have no normal (marked as no data); they are "
                        "written with zero normals\n");
}

TEST(LasReader, BrokenOrForeignFilesAreRefusedWithAReason) {
    LasFixture good;
    good.pointFormat = 3;
    good.normals = LasNormals::SeparateFloats;
    good.points = threePoints();
    const std::string base = good.bytes();
    const int64_t size = static_cast<int64_t>(base.size());
    // Overwrites as many bytes as it is given and works on a copy, so the file keeps its length
    // and the cases stay independent.
    const auto with = [&](size_t at, std::string bytes) {
        std::string changed = base;
        changed.replace(at, bytes.size(), bytes);
        return changed;
    };
    const auto u16 = [](uint16_t value) { return std::string(reinterpret_cast<char*>(&value), 2); };
    const auto u32 = [](uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); };
    const auto f64 = [](double value) { return std::string(reinterpret_cast<char*>(&value), 8); };
    struct Case {
        const char* name;
        std::string bytes;
        int64_t inputBytes;
        const char* reason;
    };
    // The base has a 227-byte header, a record of 54 + 4 * 192 = 822 bytes and, from byte 1049,
    // three points of 34 + 14 = 48 bytes: 1193 in all. Offsets in the cases follow from this: 139
    // is the y scale (131 + 8), 171 the z offset (155 + 16). With 40-byte records NormalX just
    // fits (34 + 2 + 4), and NormalY is the first to run over, at 44.
    const Case cases[] = {
        {"not LAS", "PLY\n" + base.substr(4), size, "does not begin with \"LASF\""},
        {"empty", "", 0, "does not begin with \"LASF\""},
        {"LAZ, bit 7", with(104, "\x83"), size, "compressed (LAZ, point format byte 131)"},
        {"LAZ, bit 6", with(104, "\x46"), size, "compressed (LAZ, point format byte 70)"},
        {"version 2.0", with(24, std::string("\x02\x00", 2)), size, "LAS version 2.0"},
        {"version 1.5", with(25, "\x05"), size, "LAS version 1.5 is not read"},
        {"header cut", base.substr(0, 100), 100, "cut short inside its header"},
        {"header size too small", with(94, u16(200)), size, "shorter than the 227 of LAS 1.2"},
        {"point format 11", with(104, "\x0b"), size, "point format 11 is not one of 0 to 10"},
        {"records shorter than the core", with(105, u16(30)), size,
         "records are 30 bytes, shorter than the 34 of point format 3"},
        {"zero scale", with(139, f64(0.0)), size, "scale factor for y is zero"},
        {"infinite offset", with(171, f64(1.0 / 0.0)), size, "offset for z is not finite"},
        {"point data inside the header", with(96, u32(100)), size, "inside its 227-byte header"},
        {"points cut, size known", base.substr(0, base.size() - 1), size - 1,
         "cut short: its 3 points of 48 bytes"},
        {"points cut, size unknown", base.substr(0, base.size() - 1), -1,
         "cut short after 2 of its 3 points"},
        {"record past the point data", with(96, u32(227 + 100)), size,
         "variable-length record 1 runs past the start of the point data"},
        {"descriptions not whole", with(227 + 20, u16(4 * 192 - 1)), size,
         "not a whole number of 192-byte descriptions"},
        {"descriptions longer than records", with(105, u16(40)), size,
         "need 44 bytes per record, but records have 40"},
        {"unknown description type", with(227 + 54 + 192 + 2, "\x1f"), size,
         "has data type 31, not one of 0 to 30"},
        {"laszip record", with(227 + 2, std::string("laszip encoded\0\0", 16)), size,
         "compressed (LAZ)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LasRead read = readBytes(c.bytes, c.inputBytes);
        EXPECT_FALSE(read.stats.isRead);
        // rfind with position 0 can only match at the start, so this checks that the problem
        // begins with the input's name.
        EXPECT_EQ(read.stats.problem.rfind("in.las: ", 0), 0u) << read.stats.problem;
        EXPECT_NE(read.stats.problem.find(c.reason), std::string::npos) << read.stats.problem;
        // A refused file must deliver no points, except where it was cut: with the size unknown,
        // the reader finds the end only after passing on the two whole records.
        EXPECT_TRUE(read.sink.records.empty() ||
                    std::string(c.name).find("cut") != std::string::npos);
    }
}
