// bounded_run [--peak-data] <seconds> <address-space-bytes> <program> [arguments ...]
// Runs the program with its address space limited (0: no limit) and kills it once it has run
// for the given number of seconds. Ends with the program's exit status, or 128 + the signal
// that ended it (SIGKILL when it ran out of time, which is also said on standard error).
// With --peak-data it then says on standard error "bounded_run: peak data N KiB": the largest
// private writable memory (VmData, what a data limit counts) seen while it ran, looked at every
// few milliseconds, so a peak shorter than that may be missed and the figure is never above it.
#include "tests/programs/process_data.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double secondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The VmData of a process in KiB, or -1 when it cannot be read (the process has ended).
long long privateWritableKibibytes(pid_t process) {
    const std::string path = "/proc/" + std::to_string(process) + "/status";
    return ::privateWritableKibibytes(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const bool isPeakAsked = argc > 1 && std::strcmp(argv[1], "--peak-data") == 0;
    if (isPeakAsked) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bounded_run [--peak-data] <seconds> <address-space-bytes> "
                             "<program> ...\n");
        return 125;
    }
    const double seconds = std::strtod(argv[1], nullptr);
    const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);

    const pid_t child = fork();
    if (child < 0) {
        std::perror("bounded_run: fork");
        return 125;
    }
    if (child == 0) {
        if (bytes > 0) {
            const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                std::perror("bounded_run: setrlimit");
                _exit(125);
            }
        }
        execv(argv[3], argv + 3);
        std::perror("bounded_run: execv");
        _exit(127);
    }

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    long long peakKibibytes = 0;
    for (;;) {
        if (isPeakAsked) {
            const long long held = privateWritableKibibytes(child);
            peakKibibytes = held > peakKibibytes ? held : peakKibibytes;
        }
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            std::perror("bounded_run: waitpid");
            return 125;
        }
        if (secondsSince(start) > seconds) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::fprintf(stderr, "bounded_run: %s still ran after %g s and was killed\n", argv[3],
                         seconds);
            break;
        }
        const timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    if (isPeakAsked) {
        std::fprintf(stderr, "bounded_run: peak data %lld KiB\n", peakKibibytes);
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 125;
}
