/*
 * Checks the conversion of binary mesh records to text lines, on streams held in memory. A small
 * helper runs convertMeshRecords on a byte string and hands back both the text and the result, so
 * a test can compare the lines with the record count, the way the input ended and the bytes left
 * over. The expected text comes from an ordinary output stream or is written out by hand.
 */
#include "meshtext/mesh_text.h"
#include "tests/programs/test_bytes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>

namespace {

MeshTextResult convert(const std::string& bytes, std::string& text) {
    std::istringstream in(bytes);
    std::ostringstream out;
    const MeshTextResult result = convertMeshRecords(in, out);
    text = out.str();
    return result;
}

} // namespace

TEST(MeshText, WritesFloatsAsADefaultStreamDoes) {
    // The values sit where default formatting, with its six significant digits, changes form:
    // 100000 stays plain but 999999.5 rounds up to 1e+06, and 0.0001 stays plain but 1e-5 becomes
    // 1e-05. Signed zero, the extremes of the float range, infinities and NaNs must match the
    // stream too.
    const float values[] = {0.5f,
                            2.0f,
                            -1.0f,
                            0.1f,
                            1e-5f,
                            123456789.0f,
                            1e20f,
                            -0.0f,
                            1234567.0f,
                            999999.5f,
                            3.4028235e38f,
                            1e-45f,
                            1.17549435e-38f,
                            100000.0f,
                            0.0001f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    for (const float value : values) {
        SCOPED_TRACE(value);
        std::ostringstream expected;
        expected << "v " << value << " " << value << " " << value << "\n";
        std::string text;
        const MeshTextResult result = convert(vertexRecord(value, value, value), text);
        EXPECT_EQ(text, expected.str());
        EXPECT_EQ(result.end, MeshTextEnd::EndOfFile);
    }
}

TEST(MeshText, WritesOneLinePerRecordWithReferencesAsStored) {
    // A single vertex precedes triangles that refer to -3 and to 2147483647, so references are
    // copied without a range check or renumbering. The fourth argument, 7 or 0xff, leaves no trace
    // in the text.
    const std::string bytes = vertexRecord(0.5f, 2.0f, -1.0f) + triangleRecord(-3, -2, -1) +
                              triangleRecord(1, 2, 3, 7) +
                              triangleRecord(std::numeric_limits<int32_t>::min(), 0,
                                             std::numeric_limits<int32_t>::max(), '\xff');
    std::string text;
    const MeshTextResult result = convert(bytes, text);
    EXPECT_EQ(text, "v 0.5 2 -1\nf -3 -2 -1\nf 1 2 3\nf -2147483648 0 2147483647\n");
    EXPECT_EQ(result.end, MeshTextEnd::EndOfFile);
    EXPECT_EQ(result.recordsConverted, 4);
}

TEST(MeshText, EveryCutCopyConvertsOnlyItsWholeRecords) {
    const std::string bytes = vertexRecord(1, 2, 3) + triangleRecord(-1, -1, -1);
    const std::string lines[] = {"v 1 2 3\n", "f -1 -1 -1\n"};
    for (size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(size);
        std::string text;
        const MeshTextResult result = convert(bytes.substr(0, size), text);
        // A record is 13 bytes. At size 20 one line is expected and 7 bytes count as cut; at 0, 13
        // and 26 nothing is left over and the end is a plain end of file.
        const size_t whole = size / 13;
        std::string expected;
        for (size_t i = 0; i < whole; ++i) {
            expected += lines[i];
        }
        EXPECT_EQ(text, expected);
        EXPECT_EQ(result.recordsConverted, static_cast<int64_t>(whole));
        EXPECT_EQ(result.end, size % 13 == 0 ? MeshTextEnd::EndOfFile : MeshTextEnd::CutRecord);
        EXPECT_EQ(result.cutRecordBytes, static_cast<int32_t>(size % 13));
    }
}

TEST(MeshText, ManyRecordsCrossBlockBoundaries) {
    std::string bytes;
    std::string expected;
    // Every third record is a triangle: i = 2 gives "f -3 -2 -2". The input is 650000 bytes, and
    // 13-byte records do not line up with blocks of a power of two.
    for (int i = 0; i < 50000; ++i) {
        bytes += i % 3 == 2 ? triangleRecord(-3, -2, -i) : vertexRecord(0.25f * i, -1, 0);
        std::ostringstream line;
        if (i % 3 == 2) {
            line << "f -3 -2 " << -i << "\n";
        } else {
            line << "v " << 0.25f * static_cast<float>(i) << " -1 0\n";
        }
        expected += line.str();
    }
    std::string text;
    const MeshTextResult result = convert(bytes, text);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(result.recordsConverted, 50000);
}
