// Programs interrupted while they write: TERM, INT and HUP remove the unfinished output and end
// the program as the signal would, and the earlier output stays. Each program reads its input
// from a named pipe that the test keeps open, so it is still writing when the signal comes.
#include "tests/programs/program_runner.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct InterruptedCase {
    const char* program;
    const char* input;  // the named pipe
    const char* output; // what the program writes, under a temporary name until it is done
    std::string inputBytes;
};

// A vertex record (tag 0, three floats) and a triangle record (tag 1, three references).
std::string meshRecords() {
    std::string bytes;
    for (int k = 0; k < 3; ++k) {
        bytes += std::string(1, '\0') + std::string(12, '\0');
    }
    const int32_t references[3] = {-3, -2, -1};
    bytes += std::string(1, '\1') +
             std::string(reinterpret_cast<const char*>(references), sizeof references);
    return bytes;
}

// Whether the directory holds a file whose name starts with the prefix.
bool holdsFileStartingWith(const std::string& directory, const std::string& prefix) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(InterruptedRun, SignalRemovesTheUnfinishedOutput) {
    const InterruptedCase cases[] = {
        {"meshtext", "mesh.bobj", "mesh.bobj.obj", meshRecords()},
        {"meshcloud", "mesh.obj", "mesh.pts", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
    };
    for (const InterruptedCase& c : cases) {
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.program) + " " + strsignal(signalNumber));
            const std::string dir = freshDirectory(std::string("interrupted_") + c.program);
            const std::string pipe = dir + "/" + c.input;
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            writeFileBytes(dir + "/" + c.output, "earlier output");
            const int process =
                startProgram(programPath(c.program), {c.input}, dir, dir + "/../interrupted.out");
            ASSERT_GT(process, 0);
            const int writeEnd = open(pipe.c_str(), O_WRONLY); // waits for the program to read
            ASSERT_GE(writeEnd, 0);
            ASSERT_EQ(write(writeEnd, c.inputBytes.data(), c.inputBytes.size()),
                      static_cast<ssize_t>(c.inputBytes.size()));
            const std::string temporary = std::string(c.output) + ".partial-";
            for (int tick = 0; tick < 2000 && !holdsFileStartingWith(dir, temporary); ++tick) {
                usleep(10000);
            }
            EXPECT_TRUE(holdsFileStartingWith(dir, temporary)) << "no unfinished output seen";
            kill(process, signalNumber);
            const int status = waitForProgram(process, 20);
            close(writeEnd);
            EXPECT_EQ(status, 128 + signalNumber);
            EXPECT_EQ(directoryListing(dir), std::string(c.input) + " " + c.output);
            EXPECT_EQ(readFileBytes(dir + "/" + c.output), "earlier output");
        }
    }
}
