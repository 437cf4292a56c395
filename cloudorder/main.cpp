// cloudorder [--threads N] <infile> [outfile]: turns a point stream file onto its longest axis
// and sorts it by z, on N threads (default: every core the process may use).
#include "cloudorder/chunk_split.h"
#include "cloudorder/sort_point_file.h"
#include "common/exit_status.h"
#include "common/program_info.h"
#include "common/temporary_files.h"
#include "common/work_threads.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Turns the command line into a single sortPointFile call and its result into an exit status. main
// passes sortFromCommandLine to the temporary-file wrapper instead of calling it directly, and
// arguments are checked in full before the sort starts.
constexpr const char* Help =
    "usage: cloudorder <infile> [outfile]\n"
    "       cloudorder --help | -h | --version\n"
    "\n"
    "Turns a point stream file so that the longest side of its box lies along z and\n"
    "sorts its records by z (the order slabwave reads), with an external merge sort\n"
    "in chunks of up to 75000000 records written to the working directory as\n"
    "tmp_chunk_NNNNN.dat and removed after the merge. With one argument the file is\n"
    "sorted in place. The result takes its name only once it is complete.\n"
    "\n"
    "--threads N   share the reading and the sort out over N threads (default:\n"
    "              every core this process may use); the output is the same for\n"
    "              every N.\n";

} // namespace

namespace {

int sortFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "cloudorder", Help)) {
        return ExitSuccess;
    }
    lineBufferStandardOutput();
    std::vector<const char*> names;
    int threadCount = availableCores();
    // Options and names may come in any order, and a repeated --threads overrides the earlier one.
    // Any other argument counts as a file name, even one starting with a dash.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--threads") {
            // The bounds test comes first so that a trailing --threads never reads past the
            // arguments; a parsed count of 0 means the text was refused.
            if (i + 1 >= argc || (threadCount = parseThreadCount(argv[i + 1])) == 0) {
                std::fprintf(stderr, "cloudorder: --threads needs a whole number from 1 to %ld\n",
                             MaxThreadCount);
                return ExitRefused;
            }
            // Steps over the number, which would otherwise be taken as a file name.
            ++i;
        } else {
            names.push_back(argv[i]);
        }
    }
    if (names.size() != 1 && names.size() != 2) {
        std::printf("usage: cloudorder <infile> [outfile]\n");
        return ExitRefused;
    }
    // With one name, input and output are the same string, which sortPointFile treats as sorting
    // in place.
    const char* outputName = names.size() == 2 ? names[1] : names[0];
    // A false result has already been reported on standard error, so only the status is left to
    // set.
    return sortPointFile(names[0], outputName, MaxChunkPoints, threadCount) ? ExitSuccess
                                                                            : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("cloudorder", sortFromCommandLine, argc, argv);
}
