/*
 * Runs the program as a callback of the cleanup wrapper, whose result becomes the exit status.
 */
#include "common/program_info.h"
#include "common/temporary_files.h"
#include "slabwave/pipeline/driver.h"

namespace {

int reconstructFromCommandLine(int argc, char** argv) {
    // Comes first so that it takes effect before runProgram can print.
    lineBufferStandardOutput();
    return runProgram(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("slabwave", reconstructFromCommandLine, argc, argv);
}
