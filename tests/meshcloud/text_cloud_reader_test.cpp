/*
 * Passes small point lists to readTextCloud and checks which lines become records and which are
 * reported. readText runs the reader on a string stream and returns the statistics, the sink and
 * the messages together. A malformed line costs only itself, and reading goes on with the next.
 */
#include "meshcloud/text_cloud_reader.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

struct CloudRead {
    TextCloudStats stats;
    CollectingSink sink;
    std::string err;
};

CloudRead readText(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream err;
    CloudRead read;
    read.stats = readTextCloud(in, "c.xyzn", read.sink, err);
    read.err = err.str();
    return read;
}

} // namespace

TEST(TextCloud, OnePointPerLineSkippingCommentsAndBlankLines) {
    const CloudRead read = readText("# x y z nx ny nz\n\n  1 2 3 0 0 1\r\n \t\n"
                                    "\t-4 +5.5 6e0 1 0 0  \n  # indented comment\n0.1 0 0 0 1 0");
    EXPECT_EQ(read.err, "");
    // Counts every line: three points, two comments and two blank ones, one of which holds only a
    // space and a tab.
    EXPECT_EQ(read.stats.lines, 7);
    EXPECT_EQ(read.stats.malformedLines, 0);
    ASSERT_EQ(read.sink.records.size(), 3u);
    const PointRecord& first = read.sink.records[0];
    EXPECT_EQ(first.position.x, 1.0f);
    EXPECT_EQ(first.position.z, 3.0f);
    EXPECT_EQ(first.normal.z, 1.0f);
    const PointRecord& second = read.sink.records[1];
    EXPECT_EQ(second.position.x, -4.0f);
    EXPECT_EQ(second.position.y, 5.5f);
    EXPECT_EQ(second.position.z, 6.0f);
    EXPECT_EQ(second.normal.x, 1.0f);
    // The last line has no line end; 0.1 rounds once, like atof followed by a float store.
    EXPECT_EQ(read.sink.records[2].position.x, static_cast<float>(0.1));
    EXPECT_EQ(read.sink.records[2].normal.y, 1.0f);
}

TEST(TextCloud, MalformedLinesAreNamedWithTheirNumberAndSkipped) {
    struct Case {
        const char* line;
        const char* message;
    };
    // "#" starts a comment only at the front of a line; behind six values, it and "trailing" count
    // as values 7 and 8. A number must fill its whole word, so "3z" is refused rather than read as
    // 3. 1e39 is a valid double but overflows a float.
    const Case cases[] = {
        {"1 2 3 0 0", "c.xyzn:2: 5 values where a point line has 6"},
        {"1 2 3 0 0 1 9", "c.xyzn:2: 7 values where a point line has 6"},
        {"1 2 3 0 0 1 # trailing", "c.xyzn:2: 8 values"},
        {"1 2 x 0 0 1", "c.xyzn:2: 'x' is not a number; line skipped"},
        {"1 2 3z 0 0 1", "c.xyzn:2: '3z' is not a number"},
        {"1 2 3 0 0 1e39", "c.xyzn:2: 1e39 is not finite as a float; line skipped"},
        {"nan 2 3 0 0 1", "c.xyzn:2: nan is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CloudRead read = readText("0 0 0 0 0 1\n" + std::string(c.line) + "\n1 1 1 0 1 0\n");
        EXPECT_EQ(read.stats.malformedLines, 1);
        EXPECT_EQ(read.sink.records.size(), 2u);
        EXPECT_NE(read.err.find(c.message), std::string::npos) << read.err;
    }
}
