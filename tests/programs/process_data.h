// The private writable memory of a process, as the kernel's status file of the process gives it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The VmData line (what a data limit counts) of the status file at statusPath, in KiB, or -1
// when the file cannot be read (for another process: it has ended) or has no such line.
inline long long privateWritableKibibytes(const char* statusPath) {
    std::FILE* status = std::fopen(statusPath, "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long long kibibytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmData:", 7) == 0) {
            kibibytes = std::strtoll(line + 7, nullptr, 10);
        }
    }
    std::fclose(status);
    return kibibytes;
}
