/*
 * Sends prefix, formatted message and newline to standard error in turn, so callers' formats carry
 * neither prefix nor newline.
 */
#include "cloudorder/failure_report.h"

#include <cstdarg>
#include <cstdio>

void reportFailure(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("cloudorder: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}
