/*
 * Runs a program on prepared bad input and judges it by its exit status, its standard error and
 * the state of its directory. runHostileCase puts the input and earlier outputs in place, takes a
 * snapshot, starts the program through bounded_run and takes a second snapshot. Comparing the two
 * shows which outputs were replaced, and that, with the exit status, makes the run a success, a
 * partial run or a refusal. The functions after it make input bytes for the cases and check a mesh
 * output.
 */
#include "tests/hostile/hostile_case.h"

#include "tests/programs/program_runner.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves far more address space than a run is given here, so its builds run
// without the limit. Clang answers through __has_feature, tested in an #if of its own because a
// compiler without it could not parse the call.
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// Files larger than this are compared by size, blocks, time stamp and their first bytes, so a
// sparse file of many gigabytes is never read whole.
constexpr uintmax_t WholeCompareBytes = uintmax_t{64} << 20;

// What a directory entry looks like, enough to tell whether anything touched it.
std::string fingerprint(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return "<gone>";
    }
    if (S_ISDIR(info.st_mode)) {
        return "<directory>";
    }
    if (static_cast<uintmax_t>(info.st_size) <= WholeCompareBytes) {
        return readFileBytes(path.string());
    }
    std::string head(1 << 16, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The block count and the time stamp show a write that kept the size, such as one into a hole
    // of a sparse file past the bytes compared here.
    return "<large " + std::to_string(info.st_size) + " bytes, " + std::to_string(info.st_blocks) +
           " blocks, modified " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ">" + head;
}

// Every entry below the directory, by relative path.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        entries[fs::relative(entry.path(), dir).string()] = fingerprint(entry.path());
    }
    return entries;
}

std::string previousOutput(const std::string& name) {
    return "previous " + name + " of an earlier run\n";
}

} // namespace

void runHostileCase(const std::string& program, const HostileCase& c) {
    if (c.lockDirectory && geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser; the case where an output name "
                        "is taken by a directory covers this for every user";
    }
    if (c.reliesOnAddressSpace && UnderAddressSanitizer) {
        GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
    }
    if (!c.knownFailure.empty()) {
        GTEST_SKIP() << "known failure: " << c.knownFailure;
    }
    const std::string dir = freshDirectory(program + "_" + c.name);
    if (c.prepare) {
        c.prepare(dir);
        // GTEST_SKIP inside prepare returns from prepare alone, so the skip has to be noticed here
        // or the program would run on half-built input.
        if (testing::Test::IsSkipped()) {
            return;
        }
    }
    for (const std::string& output : c.outputs) {
        if (!fs::exists(dir + "/" + output)) {
            writeFileBytes(dir + "/" + output, previousOutput(output));
        }
    }
    const std::map<std::string, std::string> before = snapshot(dir);
    if (c.lockDirectory) {
        fs::permissions(dir,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    // The command line of bounded_run: seconds, bytes, program, then the program's own arguments,
    // for example 20, 2000000000, the path and x.obj. A byte count of 0 switches the limit off.
    std::vector<std::string> words = {
        std::to_string(RunSeconds), std::to_string(UnderAddressSanitizer ? 0 : c.addressSpaceBytes),
        programPath(program)};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    const ProgramResult result = runProgram(programPath("bounded_run"), words, dir);

    if (c.lockDirectory) {
        // The permission comes back before any check can return early; removing the directory's
        // entries at the end needs it.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    }
    const std::map<std::string, std::string> after = snapshot(dir);

    SCOPED_TRACE("standard error: " + result.standardError);
    ASSERT_GE(result.exitStatus, 0) << "the run could not be started";
    // bounded_run reports a signal as 128 plus its number, so a run killed for time gives 137 and
    // the message says 9.
    ASSERT_LT(result.exitStatus, 128)
        << program << " was ended by signal " << result.exitStatus - 128 << " (9: killed after "
        << RunSeconds << " s, or by the memory limit)";

    // Nothing may appear or vanish: no temporary, partial or chunk file stays behind, and only a
    // successful run removes the surplus files of an earlier one.
    const auto isRemovedSurplus = [&](const std::string& name) {
        return result.exitStatus == 0 &&
               std::find(c.surplus.begin(), c.surplus.end(), name) != c.surplus.end();
    };
    std::vector<std::string> namesBefore;
    std::vector<std::string> namesAfter;
    for (const auto& [name, print] : before) {
        if (!isRemovedSurplus(name)) {
            namesBefore.push_back(name);
        }
    }
    // Surplus files are not filtered here: one that survives a successful run is missing from
    // namesBefore and so makes the lists differ.
    for (const auto& [name, print] : after) {
        namesAfter.push_back(name);
    }
    EXPECT_EQ(namesAfter, namesBefore) << "files in the directory changed";

    std::vector<std::string> written;
    for (const auto& [name, print] : before) {
        if (isRemovedSurplus(name)) {
            continue;
        }
        const bool isOutput =
            std::find(c.outputs.begin(), c.outputs.end(), name) != c.outputs.end();
        const auto found = after.find(name);
        const bool isSame = found != after.end() && found->second == print;
        if (isOutput && !isSame) {
            written.push_back(name);
        } else {
            EXPECT_TRUE(isSame) << name << " was changed, though the program does not write it";
        }
    }

    if (result.exitStatus == 0) {
        EXPECT_TRUE(c.accept & Success) << program << " reported success (status 0)";
        // A sound result may equal the earlier one byte for byte (a file already sorted), so
        // every output is checked, changed or not.
        written = c.outputs;
        for (const std::string& name : written) {
            EXPECT_TRUE(fs::is_regular_file(dir + "/" + name))
                << "a successful run left no file " << name;
        }
    } else {
        // An empty mention is found at position 0, so a case that sets none asks nothing of the
        // message.
        EXPECT_NE(result.standardError.find(c.mention), std::string::npos)
            << "the message on standard error should name " << c.mention;
        if (written.empty()) {
            EXPECT_TRUE(c.accept & Refusal)
                << program << " refused with status " << result.exitStatus;
        } else {
            EXPECT_TRUE(c.accept & Partial)
                << program << " failed with status " << result.exitStatus
                << " but replaced its earlier output";
        }
    }
    if (c.checkOutput) {
        for (const std::string& name : written) {
            SCOPED_TRACE("output " + name);
            if (fs::is_regular_file(dir + "/" + name)) {
                c.checkOutput(dir + "/" + name);
            }
        }
    }
    // A failed case keeps its directory to be looked at; a passed one (which may hold a sparse
    // file of many gigabytes) is removed.
    if (!testing::Test::HasFailure()) {
        fs::remove_all(dir);
    }
}

// The head is written first because resizing needs an existing file; the added bytes read as
// zeros. The error_code overload turns a failure to resize into false instead of an exception.
bool writeSparseFile(const std::string& path, const std::string& head, uint64_t size) {
    writeFileBytes(path, head);
    std::error_code error;
    fs::resize_file(path, size, error);
    return !error;
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes with any library;
// each byte is the low 8 bits of one draw.
std::string noiseBytes(std::size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// slabwave's output: 13-byte records, tag 0 or 1, triangles referring back into their group.
void checkMeshFile(const std::string& path) {
    const std::string bytes = readFileBytes(path);
    ASSERT_EQ(bytes.size() % 13, 0u);
    int32_t groupVertices = 0;
    bool inTriangles = false;
    for (size_t at = 0; at < bytes.size(); at += 13) {
        const auto tag = static_cast<unsigned char>(bytes[at]);
        ASSERT_LE(tag, 1u) << "record at " << at;
        if (tag == 0) {
            // A vertex after a triangle opens a new group and is its first vertex. With three
            // vertices, a triangle and one more vertex, the count goes 1, 2, 3, 3, 1, and a
            // triangle coming next could refer to -1 only.
            groupVertices = inTriangles ? 1 : groupVertices + 1;
            inTriangles = false;
            continue;
        }
        inTriangles = true;
        int32_t references[3];
        // The three integers start one byte into a 13-byte record, so they are often unaligned;
        // memcpy reads them whatever their alignment.
        std::memcpy(references, bytes.data() + at + 1, sizeof references);
        for (int32_t reference : references) {
            ASSERT_LE(reference, -1) << "record at " << at;
            ASSERT_GE(reference, -groupVertices) << "record at " << at;
        }
    }
}
