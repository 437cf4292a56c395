/*
 * Backs the fuzz targets with a private directory, a muted standard output and a check that ends
 * the process. A file-based run goes clear(), writeFile(), enter(), the code under test, leave(),
 * after which the target inspects what was left. Failing to create, fill or enter the directory
 * aborts just like a failed check, while errors from removing entries are ignored.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

// Present when a sanitizer runtime is linked: prints a SUMMARY line where the sanitizer's own
// reports go, which stays visible when libFuzzer discards the target's standard error.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

void silenceStandardOutput() {
    static bool isSilenced = false;
    if (isSilenced) {
        return;
    }
    isSilenced = true;
    // Flushed first, or text buffered so far would end up in the null device too.
    std::fflush(stdout);
    const int nullDevice = open("/dev/null", O_WRONLY);
    if (nullDevice >= 0) {
        dup2(nullDevice, STDOUT_FILENO);
        close(nullDevice);
    }
}

ScratchDirectory& ScratchDirectory::instance() {
    // Destroyed at normal exit only; abort() skips destructors, so after a failed check the
    // directory stays on disk.
    static ScratchDirectory directory;
    return directory;
}

ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/suite-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("fuzz: cannot create a scratch directory");
        std::abort();
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    leave();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::pathOf(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

void ScratchDirectory::writeFile(std::string_view name, const uint8_t* data, size_t size) const {
    std::ofstream out(pathOf(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", pathOf(name).c_str());
        std::abort();
    }
}

void ScratchDirectory::clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void ScratchDirectory::enter() {
    // Kept as a descriptor for fchdir; there is one slot, so each enter() needs its leave() before
    // the next.
    previousDirectory_ = open(".", O_RDONLY | O_DIRECTORY);
    if (previousDirectory_ < 0 || chdir(path_.c_str()) != 0) {
        std::perror("fuzz: cannot enter the scratch directory");
        std::abort();
    }
}

void ScratchDirectory::leave() {
    if (previousDirectory_ >= 0) {
        if (fchdir(previousDirectory_) != 0) {
            std::perror("fuzz: cannot return to the working directory");
            std::abort();
        }
        close(previousDirectory_);
        previousDirectory_ = -1;
    }
}

void failCheck(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // The weak symbol's address is null when no sanitizer runtime is linked.
    if (__sanitizer_report_error_summary != nullptr) {
        const std::string summary = std::string("fuzz check failed: ") + what;
        __sanitizer_report_error_summary(summary.c_str());
    }
    std::abort();
}
