#include "common/exit_status.h"
#include "common/replacing_file.h"
#include "common/temporary_files.h"
#include "tests/programs/program_runner.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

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

// A link planted where a predictable temporary name would be is never written through, and
// the published output is a file of its own, not the link.
TEST(ReplacingFile, PlantedLinksAreNeverFollowed) {
    const std::string dir = freshDirectory("replacing_file_links");
    const std::string name = dir + "/out.dat";
    writeAll(dir + "/victim.dat", "victim");
    for (int pid = getpid(); pid < getpid() + 3; ++pid) {
        std::filesystem::create_symlink("victim.dat", name + ".partial-" + std::to_string(pid));
    }
    ReplacingFile file(name);
    ASSERT_TRUE(file.open());
    file.stream() << "new content";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readAll(dir + "/victim.dat"), "victim");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
    EXPECT_EQ(readAll(name), "new content");
}

// Every name the system accepts can be replaced: when the temporary suffix would make the file
// name too long, the temporary name is shortened (never inside a UTF-8 character).
TEST(ReplacingFile, LongestNamesStillGetATemporary) {
    std::string accented;
    while (accented.size() + 2 <= MaxFileNameBytes) {
        accented += "\xc3\xa9"; // e acute
    }
    accented += "x";
    const std::string dir = freshDirectory("replacing_file_long_names");
    for (const std::string& base : {std::string(100, 'a'), std::string(242, 'b'),
                                    std::string(MaxFileNameBytes, 'c'), accented}) {
        SCOPED_TRACE(base.size());
        const std::string name = dir + "/" + base;
        ReplacingFile file(name);
        ASSERT_TRUE(file.open()) << file.failureCause();
        const std::string temporary = std::filesystem::path(file.temporaryName()).filename();
        EXPECT_LE(temporary.size(), MaxFileNameBytes);
        EXPECT_NE(temporary.find(".partial-"), std::string::npos);
        EXPECT_NE(static_cast<unsigned char>(temporary[temporary.find(".partial-") - 1]), 0xc3u);
        file.stream() << base;
        ASSERT_TRUE(file.commit()) << file.failureCause();
        EXPECT_EQ(readAll(name), base);
    }
}

// Writes more than a file-size limit lets through (the limit stands in for a full disk) and
// ends with the status of the commit.
[[noreturn]] void writeBeyondAFileSizeLimit(const std::string& name) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    ReplacingFile file(name);
    file.open();
    file.stream() << std::string(5000, 'x');
    std::exit(file.commitOrReport(std::cerr, "writer") ? 0 : 1);
}

// A write that fails says why, and the earlier file and the directory stay as they were.
TEST(ReplacingFile, FailedWriteNamesItsCause) {
    const std::string dir = freshDirectory("replacing_file_too_large");
    const std::string name = dir + "/out.dat";
    writeAll(name, "old");
    EXPECT_EXIT(writeBeyondAFileSizeLimit(name), testing::ExitedWithCode(1),
                "writer: cannot write .*out.dat: File too large; it was left unchanged");
    EXPECT_EQ(readAll(name), "old");
    EXPECT_EQ(directoryListing(dir), "out.dat");
}

// How a run with an open temporary file is cut off.
enum class CutOff { Signal, Exit, OutOfMemory };

std::string cutOffName;
CutOff cutOff = CutOff::Exit;
int cutOffSignal = 0;
ReplacingFile* cutOffFile = nullptr; // kept reachable: the cut-off run never destroys it

// A program body that opens a temporary file, writes to it and is then cut off.
int runThatIsCutOff(int, char**) {
    cutOffFile = new ReplacingFile(cutOffName);
    cutOffFile->open();
    cutOffFile->stream() << "half";
    cutOffFile->stream().flush();
    switch (cutOff) {
    case CutOff::Signal:
        std::raise(cutOffSignal);
        break;
    case CutOff::Exit:
        std::exit(3);
    case CutOff::OutOfMemory:
        throw std::bad_alloc();
    }
    return 0;
}

// A program interrupted by TERM, INT or HUP, or ending early by exit or by running out of
// memory, leaves no temporary file behind; the signal still ends it as the signal would.
TEST(TemporaryFileCleanup, InterruptedOrStoppedRunsLeaveNoTemporary) {
    struct Case {
        const char* name;
        CutOff how;
        int signalNumber;
    };
    const Case cases[] = {
        {"TERM", CutOff::Signal, SIGTERM},         {"INT", CutOff::Signal, SIGINT},
        {"HUP", CutOff::Signal, SIGHUP},           {"exit", CutOff::Exit, 0},
        {"out of memory", CutOff::OutOfMemory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("temporary_cleanup");
        cutOffName = dir + "/out.dat";
        cutOff = c.how;
        cutOffSignal = c.signalNumber;
        writeAll(cutOffName, "old");
        switch (c.how) {
        case CutOff::Signal:
            EXPECT_EXIT(runWithTemporaryFileCleanup("writer", runThatIsCutOff, 0, nullptr),
                        testing::KilledBySignal(c.signalNumber), "");
            break;
        case CutOff::Exit:
            EXPECT_EXIT(runWithTemporaryFileCleanup("writer", runThatIsCutOff, 0, nullptr),
                        testing::ExitedWithCode(3), "");
            break;
        case CutOff::OutOfMemory:
            EXPECT_EXIT(
                std::exit(runWithTemporaryFileCleanup("writer", runThatIsCutOff, 0, nullptr)),
                testing::ExitedWithCode(ExitOutOfMemory), "writer: out of memory");
            break;
        }
        EXPECT_EQ(directoryListing(dir), "out.dat");
        EXPECT_EQ(readAll(cutOffName), "old");
    }
}
