// Shared pieces of the fuzz targets: a private scratch directory for targets that read and write
// files, quiet standard output, and the check that turns a broken promise into a crash report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Entry points every target defines; the replay main calls them under compilers without libFuzzer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Sends standard output to the null device for the rest of the process (once; later calls do
// nothing). The programs print progress for every input, which would only slow the fuzzer down.
void silenceStandardOutput();

// A directory of its own for one fuzzing process, created on first use under TMPDIR (or /tmp) and
// removed with everything in it when the process exits normally.
class ScratchDirectory {
  public:
    // The process's scratch directory, created on the first call.
    static ScratchDirectory& instance();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // Full path of a name inside the directory.
    std::string pathOf(std::string_view name) const;
    // Writes bytes to the named file in the directory (created or truncated).
    void writeFile(std::string_view name, const uint8_t* data, size_t size) const;
    // Removes every entry of the directory, so that each input starts from an empty one.
    void clear() const;
    // Makes the directory the working directory until leave(): the programs write their output
    // and chunk files into the working directory.
    void enter();
    void leave();

  private:
    ScratchDirectory();
    std::string path_;
    int previousDirectory_ = -1;
};

// Reports a broken promise of the code under test and aborts, so that the fuzzer records the
// input and the sanitizer prints the stack. what names the promise.
[[noreturn]] void failCheck(const char* what);

inline void fuzzCheck(bool holds, const char* what) {
    if (!holds) {
        failCheck(what);
    }
}
