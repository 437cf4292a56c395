#include "common/replacing_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

std::string readAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

} // namespace

TEST(ReplacingFile, OldContentStaysUntilCommit) {
    const std::string name = "replacing_file_commit.dat";
    writeAll(name, "old");
    {
        ReplacingFile file(name);
        ASSERT_TRUE(file.open());
        file.stream() << "new content";
        EXPECT_EQ(readAll(name), "old");
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(readAll(name), "new content");
    std::filesystem::remove(name);
}

TEST(ReplacingFile, UncommittedOutputLeavesNoTrace) {
    const std::string name = "replacing_file_discard.dat";
    writeAll(name, "old");
    std::string temporary;
    {
        ReplacingFile file(name);
        ASSERT_TRUE(file.open());
        temporary = file.temporaryName();
        file.stream() << "half";
        EXPECT_TRUE(std::filesystem::exists(temporary));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_EQ(readAll(name), "old");
    std::filesystem::remove(name);
}

TEST(ReplacingFile, MissingDirectoryFailsToOpen) {
    ReplacingFile file("no_such_directory/out.dat");
    EXPECT_FALSE(file.open());
    EXPECT_FALSE(file.commit());
}
