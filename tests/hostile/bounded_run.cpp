// bounded_run <seconds> <address-space-bytes> <program> [arguments ...]
// Runs the program with its address space limited (0: no limit) and kills it once it has run
// for the given number of seconds. Ends with the program's exit status, or 128 + the signal
// that ended it (SIGKILL when it ran out of time, which is also said on standard error).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bounded_run <seconds> <address-space-bytes> <program> ...\n");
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
    for (;;) {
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
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 125;
}
