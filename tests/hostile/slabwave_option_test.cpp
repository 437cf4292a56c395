// slabwave with option values, configuration files and output places that no sound run has.
#include "tests/hostile/hostile_case.h"
#include "tests/hostile/point_bytes.h"
#include "tests/programs/program_runner.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct OptionCase {
    std::string name;
    std::vector<std::string> options; // after pts x.pts
    unsigned accept;
    std::string mention;
};

HostileCase optionCase(const OptionCase& c) {
    HostileCase h;
    h.name = c.name;
    h.prepare = [](const std::string& dir) {
        writeFileBytes(dir + "/x.pts", soundPointFile(sphereRecords(50)));
        writeFileBytes(dir + "/self.cfg", "depth 3 cfg self.cfg\n");
        // chain0.cfg names chain1.cfg, ... and chain39.cfg, the fortieth, sets the depth.
        for (int i = 0; i < 39; ++i) {
            writeFileBytes(dir + "/chain" + std::to_string(i) + ".cfg",
                           "# link " + std::to_string(i) + "\ncfg chain" + std::to_string(i + 1) +
                               ".cfg\n");
        }
        writeFileBytes(dir + "/chain39.cfg", "depth 3\n");
        writeFileBytes(dir + "/end.cfg", "depth 3 wavelet\n");
        writeFileBytes(dir + "/noise.cfg", noiseBytes(4000, 3));
        std::filesystem::create_directory(dir + "/dir.pts");
    };
    h.arguments = {"pts", "x.pts"};
    h.arguments.insert(h.arguments.end(), c.options.begin(), c.options.end());
    h.accept = c.accept;
    h.mention = c.mention;
    h.outputs = {"output00.bobj"};
    h.checkOutput = checkMeshFile;
    return h;
}

std::vector<HostileCase> optionCases() {
    const std::vector<OptionCase> table = {
        {"DepthMinus5", {"depth", "-5"}, Refusal, "depth -5"},
        {"DepthMinus1", {"depth", "-1"}, Refusal, "depth -1"},
        {"Depth0", {"depth", "0"}, Refusal, "depth 0"},
        {"Depth1", {"depth", "1"}, Success, ""},
        {"Depth2", {"depth", "2"}, Success, ""},
        {"Depth3", {"depth", "3"}, Success, ""},
        // Without fill_in_mem: completing the coarse tree at these depths takes seconds
        // whatever the cloud, which is work, not hostility.
        {"Depth12", {"depth", "12", "fill_in_mem", "f"}, Success, ""},
        {"Depth13", {"depth", "13", "fill_in_mem", "f"}, Success, ""},
        {"Depth14", {"depth", "14", "fill_in_mem", "f"}, Success, ""},
        {"Depth15", {"depth", "15"}, Refusal, "depth 15"},
        {"Depth16", {"depth", "16"}, Refusal, "depth 16"},
        {"Depth20", {"depth", "20"}, Refusal, "depth 20"},
        {"Depth100", {"depth", "100"}, Refusal, "depth 100"},
        {"DepthInt32Max", {"depth", "2147483647"}, Refusal, "depth 2147483647"},
        {"DepthBeyondInt32", {"depth", "99999999999999999999"}, Refusal, "depth"},
        {"DepthAbc", {"depth", "abc"}, Refusal, "depth"},
        {"Daub4DepthMinus1", {"wavelet", "daub4", "depth", "-1"}, Refusal, "depth -1"},
        {"Daub4Depth13", {"wavelet", "daub4", "depth", "13"}, Refusal, "depth 13"},
        {"Daub4Depth12", {"wavelet", "daub4", "depth", "12", "fill_in_mem", "f"}, Success, ""},
        {"CfgIncludesItself", {"cfg", "self.cfg"}, Refusal, "self.cfg"},
        // Nesting has no set limit; a bound with a message is as sound as following
        // all forty files.
        {"CfgChainOf40Files", {"cfg", "chain0.cfg"}, Success | Refusal, "cfg"},
        {"CfgChainOf10Files", {"cfg", "chain30.cfg"}, Success, ""},
        {"MissingCfg", {"cfg", "nope.cfg"}, Refusal, "nope.cfg"},
        {"CfgIsADirectory", {"cfg", "dir.pts"}, Refusal, "dir.pts"},
        {"CfgOfNoise", {"cfg", "noise.cfg"}, Success | Refusal, ""},
        {"NameWithoutValue", {"depth"}, Refusal, "depth"},
        {"NameWithoutValueInCfg", {"cfg", "end.cfg"}, Refusal, "wavelet"},
        {"UnknownOption", {"colour", "red", "3"}, Success, ""},
        {"UnknownWavelet", {"wavelet", "foo"}, Success, ""},
        {"PtsNamesADirectory", {"pts", "dir.pts"}, Refusal, "dir.pts"},
        {"PtsNamesNoFile", {"pts", "nothere.pts"}, Refusal, "nothere.pts"},
        {"PtsEmptyName", {"pts", ""}, Refusal, "point file"},
        {"StayOpenWithoutInput", {"stay_open", "t"}, Success, ""},
    };
    std::vector<HostileCase> cases;
    for (const OptionCase& c : table) {
        cases.push_back(optionCase(c));
    }

    // The coarse tree of depth 14 does not fit in 2 GB: the run must stop with a message.
    HostileCase deep = optionCase(
        {"Depth14CompletingTheCoarseTree", {"depth", "14"}, Success | Refusal, "memory"});
    deep.reliesOnAddressSpace = true;
    cases.push_back(deep);

    HostileCase noValue = optionCase({"PtsWithoutValue", {}, Refusal, "pts"});
    noValue.arguments = {"pts"};
    cases.push_back(noValue);

    // Where the output goes: a directory holding its name (which binds every user), and a
    // directory without write permission.
    HostileCase taken = optionCase({"OutputNameIsADirectory", {}, Refusal, "output00.bobj"});
    const auto prepare = taken.prepare;
    taken.prepare = [prepare](const std::string& dir) {
        prepare(dir);
        std::filesystem::create_directory(dir + "/output00.bobj");
    };
    cases.push_back(taken);

    HostileCase locked = optionCase({"UnwritableDirectory", {}, Refusal, "output00.bobj"});
    locked.lockDirectory = true;
    cases.push_back(locked);
    return cases;
}

class SlabwaveOptions : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(SlabwaveOptions, EndsCleanlyAndKeepsEveryFile) {
    runHostileCase("slabwave", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hostile, SlabwaveOptions, testing::ValuesIn(optionCases()),
                         HostileCaseName());
