// The surface files of whole slabwave runs, compared byte for byte (through a checksum) with
// the files the program wrote when the table below was recorded.
//
// Every case generates the same cloud (meshgen, 30000 points on the sphere, then cloudorder),
// runs slabwave on it with one set of options, and compares the size and the FNV-1a 64-bit
// checksum of every output*.bobj file with the table, on one thread and on several: the bytes
// must not depend on the number of threads. Work that only makes the program faster
// or leaner must leave the table as it is. The values change only when the program's results
// change deliberately (a fixed fault, a different rule). Then regenerate them:
//
//     SLABWAVE_PRINT_CHECKSUMS=1 ctest --test-dir <build> -R OutputChecksum --output-on-failure
//
// which prints, for every case, the table entry of what the program now writes; paste the
// entries into ExpectedOutputs after checking that the change is the intended one.
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct OutputFile {
    std::string name;
    uint64_t bytes;
    uint64_t checksum;
};

struct ChecksumCase {
    const char* name;                 // test name, also the run's directory
    std::vector<std::string> options; // slabwave options after "pts cloud.pts"
    std::vector<OutputFile> outputs;  // every output*.bobj the run writes, by name
};

// Names the case in test listings and failure messages.
void PrintTo(const ChecksumCase& checksumCase, std::ostream* out) {
    *out << checksumCase.name;
}

// FNV-1a, 64 bits.
uint64_t fnv1a64(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

const std::vector<ChecksumCase>& checksumCases() {
    // clang-format off
    static const std::vector<ChecksumCase> cases = {
        {"haar", {},
         {{"output00.bobj", 4341506, 0x683e35a40718463dull}}},
        {"daub4", {"wavelet", "daub4"},
         {{"output00.bobj", 4233476, 0xc19cac0436c75159ull}}},
        {"haar_no_stream", {"stream", "f"},
         {{"output00.bobj", 4335734, 0x2bed72c8d66e1b1dull}}},
        {"haar_blur_prune", {"blur", "t", "prune", "t"},
         {{"output00.bobj", 2687906, 0xdd9b303fa40335f4ull}}},
        {"daub4_blur_prune_no_stream",
         {"wavelet", "daub4", "blur", "t", "prune", "t", "stream", "f"},
         {{"output00.bobj", 4272164, 0x062a010ca2eec5fbull}}},
        {"haar_pts_node_surf_at_pts", {"pts_node", "t", "surf_at_pts", "t"},
         {{"output00.bobj", 4365140, 0xea5f9760404dcf2dull}}},
        {"haar_no_fill_in_mem", {"fill_in_mem", "f"},
         {{"output00.bobj", 4343378, 0xb940332cf0ec9bf6ull}}},
        {"haar_depth_8", {"depth", "8"},
         {{"output00.bobj", 16073850, 0xbcd5376dac851b15ull}}},
    };
    // clang-format on
    return cases;
}

// The sorted cloud every case runs on, made in the case's own directory.
void makeCloud(const std::string& dir) {
    const ProgramResult generated =
        runProgram(programPath("meshgen"), {"pts", "sphere", "30000", "cloud.pts"}, dir);
    ASSERT_EQ(generated.exitStatus, 0) << generated.standardError;
    const ProgramResult sorted = runProgram(programPath("cloudorder"), {"cloud.pts"}, dir);
    ASSERT_EQ(sorted.exitStatus, 0) << sorted.standardError;
}

// Every output*.bobj of the directory, by name, with its size and checksum.
std::vector<OutputFile> outputsIn(const std::string& dir) {
    std::vector<OutputFile> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("output") && name.ends_with(".bobj")) {
            const std::string bytes = readFileBytes(entry.path().string());
            found.push_back({name, bytes.size(), fnv1a64(bytes)});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const OutputFile& a, const OutputFile& b) { return a.name < b.name; });
    return found;
}

// The table entry of what a run wrote, in the form of checksumCases().
std::string tableEntry(const ChecksumCase& checksumCase, const std::vector<OutputFile>& found) {
    std::string entry = std::string("{\"") + checksumCase.name + "\", {";
    for (size_t i = 0; i < checksumCase.options.size(); ++i) {
        entry += (i > 0 ? ", \"" : "\"") + checksumCase.options[i] + "\"";
    }
    entry += "},\n {";
    for (size_t i = 0; i < found.size(); ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%s{\"%s\", %llu, 0x%016llxull}", i > 0 ? ", " : "",
                      found[i].name.c_str(), static_cast<unsigned long long>(found[i].bytes),
                      static_cast<unsigned long long>(found[i].checksum));
        entry += line;
    }
    return entry + "}},";
}

class OutputChecksumTest : public testing::TestWithParam<ChecksumCase> {};

TEST_P(OutputChecksumTest, OutputFilesMatchTheRecordedChecksums) {
    const ChecksumCase& checksumCase = GetParam();
    const std::string dir = freshDirectory(std::string("checksum_") + checksumCase.name);
    makeCloud(dir);
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    for (const char* threads : {"1", "4", "13"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        std::vector<std::string> arguments = {"pts", "cloud.pts", "threads", threads};
        arguments.insert(arguments.end(), checksumCase.options.begin(), checksumCase.options.end());
        const ProgramResult run = runProgram(programPath("slabwave"), arguments, dir);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(run.standardError, "");

        const std::vector<OutputFile> found = outputsIn(dir);
        if (std::getenv("SLABWAVE_PRINT_CHECKSUMS") != nullptr) {
            std::printf("%s\n", tableEntry(checksumCase, found).c_str());
        }
        ASSERT_EQ(found.size(), checksumCase.outputs.size()) << tableEntry(checksumCase, found);
        for (size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(found[i].name);
            EXPECT_EQ(found[i].name, checksumCase.outputs[i].name);
            EXPECT_EQ(found[i].bytes, checksumCase.outputs[i].bytes);
            EXPECT_EQ(found[i].checksum, checksumCase.outputs[i].checksum)
                << tableEntry(checksumCase, found);
        }
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputChecksumTest, testing::ValuesIn(checksumCases()),
                         [](const testing::TestParamInfo<ChecksumCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
