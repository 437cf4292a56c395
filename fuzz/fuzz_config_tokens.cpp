// Fuzz target: the configuration tokeniser and the option parser of slabwave, on the input as a
// configuration file. The tokens are read from memory and from the same bytes in a file, and are
// then applied to fresh options, followed by the run-parameter steps that take the options'
// values (consistency rules, node layout, derived parameters and their checks). cfg pairs are
// followed inside the target's scratch directory, which holds only the input itself as "c", so
// "cfg c" includes the input again; inputs whose tokens contain "/" (paths elsewhere, devices)
// are not applied.
#include "fuzz/fuzz_support.h"
#include "slabwave/config/run_config.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* InputName = "c";

// Tokens by the reading rule: readToken until the stream ends, keeping the non-empty ones.
std::vector<std::string> tokensOneByOne(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> tokens;
    while (in.good()) {
        std::string token = readToken(in);
        if (!token.empty()) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silenceStandardOutput();
    optionWarnings = nullptr; // a line for every unknown token would flood the fuzzer's log
    ScratchDirectory::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const std::vector<std::string> tokens = readConfigTokens(in);
    for (const std::string& token : tokens) {
        fuzzCheck(!token.empty(), "configuration tokens are never empty");
        fuzzCheck(token.find_first_of(" \t\r\n#") == std::string::npos,
                  "configuration tokens hold no separator and no comment sign");
    }
    fuzzCheck(tokens == tokensOneByOne(text), "readConfigTokens keeps what readToken returns");

    ScratchDirectory& scratch = ScratchDirectory::instance();
    scratch.clear();
    scratch.writeFile(InputName, data, size);
    std::vector<std::string> fromFile;
    const bool hasLongToken =
        std::any_of(tokens.begin(), tokens.end(),
                    [](const std::string& token) { return token.size() > MaxCfgTokenBytes; });
    const bool isRead = readConfigTokens(scratch.pathOf(InputName), fromFile);
    fuzzCheck(isRead != (hasLongToken || size > MaxCfgFileBytes),
              "a readable configuration file is read unless it is too long or holds a token "
              "too long");
    fuzzCheck(!isRead || fromFile == tokens,
              "a file yields the same tokens as the same bytes in memory");

    for (const std::string& token : tokens) {
        if (token.find('/') != std::string::npos) {
            return 0;
        }
    }
    scratch.enter();
    resetRunConfig();
    if (applyOptions(tokens) == OptionsOutcome::Run) {
        applyConsistencyRules();
        computeNodeLayout();
        deriveRunParameters();
        fuzzCheck(nodeLayout.nodeSize > 0, "a node layout always has its fixed blocks");
        if (checkRunParameters()) {
            fuzzCheck(runConfig.cellsPerAxis >= 1 && runConfig.cellsPerAxis <= MaxCellsPerAxis,
                      "an accepted run has a grid of 1 to MaxCellsPerAxis cells per axis");
            fuzzCheck(runConfig.slabDepth <= runConfig.treeDepth,
                      "an accepted run has slabs at least one leaf thick");
        }
    }
    resetRunConfig();
    scratch.leave();
    return 0;
}
