// The outcome of a reconstruction run. A step that meets a fault the run cannot recover from
// (a malformed point file, an output that cannot be written) reports it on standard error and
// marks the run failed; the pipeline then stops at the next stage boundary, nothing is
// published as a result, and the program ends with a non-zero status.
#pragma once

#include <cstdarg>
#include <cstdio>

struct RunStatus {
    bool isFailed = false;
};

inline RunStatus runStatus;

// Prints one line (printf format, newline added) on standard error and marks the run failed.
// Only the first fault is printed; later ones are consequences of it.
__attribute__((format(printf, 1, 2))) inline void failRun(const char* format, ...) {
    if (!runStatus.isFailed) {
        std::va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fputc('\n', stderr);
    }
    runStatus.isFailed = true;
}
