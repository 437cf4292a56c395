// chunked_cloudorder <chunk records> <threads> <data KiB> <infile> <outfile>
// Runs cloudorder's sort as the program does (the same clean-up of temporary files and the same
// out-of-memory stop), but with chunks of the given number of records, so that a small cloud
// makes several chunk files. With data KiB above 0 the private writable memory (RLIMIT_DATA) is
// limited, just before the sort, to what the process holds then plus that many KiB and one
// default thread stack for each work thread beside the calling one: the limit counts from what
// this machine's loader and libraries took, not from a guess of it.
#include "cloudorder/sort_point_file.h"
#include "common/exit_status.h"
#include "common/temporary_files.h"
#include "tests/programs/process_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

namespace {

size_t defaultThreadStackBytes() {
    pthread_attr_t attributes;
    size_t bytes = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
    }
    return bytes;
}

int sortInChunks(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: chunked_cloudorder <chunk records> <threads> <data KiB> <infile> "
                     "<outfile>\n");
        return ExitRefused;
    }
    const auto chunkRecords = static_cast<int32_t>(std::atol(argv[1]));
    const int threads = std::atoi(argv[2]);
    const long long dataKibibytes = std::atoll(argv[3]);
    if (chunkRecords < 1 || threads < 1 || dataKibibytes < 0) {
        std::fprintf(stderr, "chunked_cloudorder: bad chunk size, thread count or limit\n");
        return ExitRefused;
    }
    if (dataKibibytes > 0) {
        const long long held = privateWritableKibibytes("/proc/self/status");
        if (held < 0) {
            std::fprintf(stderr, "chunked_cloudorder: cannot read VmData\n");
            return ExitRefused;
        }
        const auto bytes = static_cast<rlim_t>(held + dataKibibytes) * 1024 +
                           static_cast<rlim_t>(threads - 1) * defaultThreadStackBytes();
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
            std::perror("chunked_cloudorder: setrlimit");
            return ExitRefused;
        }
    }
    return sortPointFile(argv[4], argv[5], chunkRecords, threads) ? ExitSuccess : ExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("cloudorder", sortInChunks, argc, argv);
}
