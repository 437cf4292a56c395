// cloudorder <infile> [outfile]: turns a point stream file onto its longest axis and sorts it by z.
#include "cloudorder/chunk_split.h"
#include "cloudorder/sort_point_file.h"
#include "common/exit_status.h"
#include "common/program_info.h"
#include "common/temporary_files.h"

#include <cstdio>

namespace {

constexpr const char* Help =
    "usage: cloudorder <infile> [outfile]\n"
    "       cloudorder --help | -h | --version\n"
    "\n"
    "Turns a point stream file so that the longest side of its box lies along z and\n"
    "sorts its records by z (the order slabwave reads), with an external merge sort\n"
    "in chunks of up to 75000000 records written to the working directory as\n"
    "tmp_chunk_NNNNN.dat and removed after the merge. With one argument the file is\n"
    "sorted in place. The result takes its name only once it is complete.\n";

} // namespace

namespace {

int sortFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "cloudorder", Help)) {
        return ExitSuccess;
    }
    lineBufferStandardOutput();
    if (argc != 2 && argc != 3) {
        std::printf("usage: cloudorder <infile> [outfile]\n");
        return ExitRefused;
    }
    const char* outputName = argc == 3 ? argv[2] : argv[1];
    return sortPointFile(argv[1], outputName, MaxChunkPoints) ? ExitSuccess : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("cloudorder", sortFromCommandLine, argc, argv);
}
