// One hostile-input case: a program run in a fresh directory on input built to hurt it, with
// earlier output already in place, and the checks every such run must pass.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Outcomes a case accepts; a run is classified by its exit status and by whether it replaced
// any of its outputs.
enum Accept : unsigned {
    Success = 1, // status 0, every output written and well-formed
    Partial = 2, // non-zero status with a message, outputs written from what could be used
    Refusal = 4, // non-zero status with a message, every file as it was before the run
};

// Every run gets this much address space unless its case says otherwise.
inline constexpr uint64_t StandardAddressSpace = 2000000000;
// A run still going after this many seconds is killed and fails its case.
inline constexpr int RunSeconds = 20;

struct HostileCase {
    std::string name; // a test-name fragment: letters and digits only
    // Builds the input in the directory (which is the working directory of the run).
    std::function<void(const std::string& dir)> prepare;
    std::vector<std::string> arguments;
    unsigned accept = Refusal;
    // A refusal or partial run must say this on standard error (a file name or value).
    std::string mention;
    // Names (relative to the directory) the program may write. Each gets a previous output
    // unless prepare already put something there (a directory, say).
    std::vector<std::string> outputs;
    // Earlier outputs that prepare put in place and that a successful run removes (the surplus
    // files of an earlier, larger run); a run that fails leaves them as they were.
    std::vector<std::string> surplus;
    // Checks an output that the run wrote (Success or Partial); gets its path.
    std::function<void(const std::string& path)> checkOutput;
    bool lockDirectory = false; // run in a directory without write permission
    uint64_t addressSpaceBytes = StandardAddressSpace;
    bool reliesOnAddressSpace = false; // the outcome depends on the limit being enforced
    // Set when the program is known to fail this case: the case is skipped with this text.
    std::string knownFailure;
};

// gtest prints a case by its name.
inline void PrintTo(const HostileCase& hostileCase, std::ostream* out) {
    *out << hostileCase.name;
}

// Runs the case with the named program (a name for programPath) and checks it.
void runHostileCase(const std::string& program, const HostileCase& hostileCase);

// gtest's parameter names for a table of cases.
struct HostileCaseName {
    template <class ParamInfo> std::string operator()(const ParamInfo& info) const {
        return info.param.name;
    }
};

// Makes a file of the given size whose bytes after the first ones are never written (a sparse
// file, taking no disk space); false when the file system cannot hold it.
bool writeSparseFile(const std::string& path, const std::string& head, uint64_t size);

// Deterministic noise.
std::string noiseBytes(std::size_t count, uint32_t seed);

// Checks a binary mesh file as slabwave writes it: 13-byte records, tags 0 and 1 only, every
// triangle referring back into its own group of vertices.
void checkMeshFile(const std::string& path);
