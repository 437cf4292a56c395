/*
 * These tests drive the option parser from token lists and small configuration files, then check
 * three results: the returned outcome, the text on each output stream, and the fields of the
 * global runConfig. Most cases are rows in a table, run in a loop that resets runConfig, applies
 * the row's tokens through a capturing helper and compares. Because applyOptions writes into that
 * global and does not restore defaults itself, a reset has to come before each case that expects
 * them. The fixture gives a test its own directory for the files it writes and deletes it
 * afterwards. The ParseFlag and ReadToken tests need neither, since they call the lower-level
 * functions directly.
 */
#include "slabwave/config/run_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// Expected on standard output once for each to_screen pair, while warnings about values and
// unknown names go to standard error. Its text is compared byte for byte.
const char* const DisplayWarning = "WARNING: OpenGL display is disabled in this build!\n";

// The usage text, line by line as the program promises it.
const char* const UsageText = "Parameters can be passed to the command line by first\n"
                              "giving the name of the parameter to modify followed\n"
                              "by its value.\n"
                              "\n"
                              "pts         [.pts]\n"
                              "depth       [N]\n"
                              "wavelet     (haar|daub4)\n"
                              "to_screen   (t|f)\n"
                              "to_file     (t|f)\n"
                              "prune       (t|f)\n"
                              "blur        (t|f)\n"
                              "pts_node    (t|f)\n"
                              "above_below (t|f)\n"
                              "eval_pass   (t|f)\n"
                              "stream      (t|f)\n"
                              "surf_at_pts (t|f)\n"
                              "fill_in_mem (t|f)\n"
                              "stay_open   (t|f)\n"
                              "load_plane  (t|f)\n"
                              "load_points (t|f)\n"
                              "cfg         [config_file]\n";

// What applyOptions returned and printed.
struct Applied {
    OptionsOutcome outcome;
    std::string standardOutput;
    std::string standardError;
};

// Runs the options with both streams captured, and leaves runConfig as applyOptions left it so the
// caller can inspect the fields. It does not reset anything first, so two calls in a row build on
// each other. Each capture must be ended by its matching GetCaptured call before the next one
// starts, because GoogleTest allows one active capture per stream.
Applied apply(const Tokens& tokens) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const OptionsOutcome outcome = applyOptions(tokens);
    Applied applied{outcome, "", ""};
    applied.standardError = testing::internal::GetCapturedStderr();
    applied.standardOutput = testing::internal::GetCapturedStdout();
    return applied;
}

// Uses the stream overload, which returns a fresh list. The overload that takes a path appends to
// a list and reports failure through a bool.
std::vector<std::string> tokensOf(const std::string& text) {
    std::istringstream in(text);
    return readConfigTokens(in);
}

// Every option field, so that a test can check that one token pair touched only its field.
bool sameOptions(const RunConfig& a, const RunConfig& b) {
    // A field added to RunConfig has to be added here too. Otherwise a token pair that wrongly
    // changes it would still compare as equal.
    return a.pts == b.pts && a.depth == b.depth && a.wavelet == b.wavelet &&
           a.to_screen == b.to_screen && a.to_file == b.to_file && a.prune == b.prune &&
           a.blur == b.blur && a.pts_node == b.pts_node && a.above_below == b.above_below &&
           a.eval_pass == b.eval_pass && a.stream == b.stream && a.surf_at_pts == b.surf_at_pts &&
           a.fill_in_mem == b.fill_in_mem && a.stay_open == b.stay_open &&
           a.load_plane == b.load_plane && a.load_points == b.load_points &&
           a.weights == b.weights && a.surf_near_pts == b.surf_near_pts && a.centred == b.centred &&
           a.shrink == b.shrink;
}

class Options : public testing::Test {
  protected:
    // The test's names form the directory name, for example options_Options_UsageTextIsExact, so
    // tests run in parallel processes from one working directory do not delete each other's files.
    void SetUp() override {
        // runConfig outlives a single test, so without this a setting from the previous test in
        // the same process would leak into this one.
        resetRunConfig();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        directory = std::filesystem::current_path() /
                    (std::string("options_") + info->test_suite_name() + "_" + info->name());
        // Files left by a run that ended before TearDown would otherwise still be present, and a
        // test that expects a file to be missing could find it.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Writes a configuration file into this test's own directory and returns its path.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = (directory / name).string();
        // Binary mode keeps CR and LF exactly as given, which the separator tests depend on. The
        // temporary stream is destroyed at the end of this statement, so the data is flushed and
        // the file closed before the path is handed to a reader. An existing file of the same name
        // is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Builds a path without creating the file, for names that must be missing and for files that
    // refer to themselves or to files written later.
    std::string pathOf(const std::string& name) const { return (directory / name).string(); }

    std::filesystem::path directory;
};

} // namespace

TEST(ParseFlag, OnlyFourSpellingsAreTrue) {
    struct Case {
        const char* text;
        bool expected;
    };
    // The whole text has to match, with no trimming and no general case folding: "T" is true, but
    // "TRUE", "tr", "truex" and "t " are false. Everything that is not a true spelling comes back
    // as false, so a caller that wants to warn about "yes" must tell it apart from "f" by itself.
    const Case cases[] = {{"t", true},     {"T", true},     {"true", true},   {"1", true},
                          {"f", false},    {"F", false},    {"false", false}, {"0", false},
                          {"TRUE", false}, {"True", false}, {"yes", false},   {"2", false},
                          {"", false},     {"t ", false},   {" t", false},    {"tr", false},
                          {"01", false},   {"truex", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseFlag(c.text), c.expected);
    }
}

// Later tests rely on these values, above all depth 7 and the Haar wavelet, to show that a pair
// was not applied. The defaults of weights, surf_near_pts and shrink are checked in those options'
// own tests.
TEST_F(Options, DefaultsBeforeAnyToken) {
    EXPECT_EQ(runConfig.pts, "");
    EXPECT_EQ(runConfig.depth, 7);
    EXPECT_EQ(runConfig.wavelet, Wavelet::Haar);
    EXPECT_TRUE(runConfig.to_screen);
    EXPECT_TRUE(runConfig.to_file);
    EXPECT_FALSE(runConfig.prune);
    EXPECT_FALSE(runConfig.blur);
    EXPECT_FALSE(runConfig.pts_node);
    EXPECT_TRUE(runConfig.above_below);
    EXPECT_FALSE(runConfig.eval_pass);
    EXPECT_TRUE(runConfig.stream);
    EXPECT_FALSE(runConfig.surf_at_pts);
    EXPECT_TRUE(runConfig.fill_in_mem);
    EXPECT_FALSE(runConfig.stay_open);
    EXPECT_FALSE(runConfig.load_plane);
    EXPECT_FALSE(runConfig.load_points);
    EXPECT_FALSE(runConfig.centred);
}

TEST_F(Options, DepthAndWaveletPairsApply) {
    const Applied applied = apply({"depth", "9", "wavelet", "daub4"});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
    EXPECT_EQ(runConfig.depth, 9);
    EXPECT_EQ(runConfig.wavelet, Wavelet::Daub4);
    // Accepted pairs are silent on both streams; to_screen is the exception and has its own test.
    EXPECT_EQ(applied.standardOutput, "");
    EXPECT_EQ(applied.standardError, "");
}

// A recognised name consumes two tokens, an unknown one just itself. In {"foo", "depth", "5"} the
// parser drops foo and then still meets depth as a name. If it skipped unknown tokens in pairs, it
// would swallow depth and leave 5 as a stray.
TEST_F(Options, UnknownTokensAreSkippedOneAtATime) {
    struct Case {
        Tokens tokens;
        int32_t expectedDepth;
        Tokens skipped; // each named by one warning on standard error, in order
    };
    // In {"Depth", "5"} the name does not match, so its intended value is looked at as a name as
    // well: two warnings result and depth stays 7.
    const Case cases[] = {
        {{"foo", "depth", "5"}, 5, {"foo"}},
        {{"foo", "bar", "depth", "5"}, 5, {"foo", "bar"}},
        {{"", "depth", "5"}, 5, {""}},       // an empty argument matches no name
        {{"Depth", "5"}, 7, {"Depth", "5"}}, // names are case-sensitive
        {{"DEPTH", "5", "depth", "4"}, 4, {"DEPTH", "5"}},
        {{"depth ", "5"}, 7, {"depth ", "5"}}, // a blank inside the argument is part of the token
        {{"5", "depth", "3", "9"}, 3, {"5", "9"}} // the stray 9 is skipped
    };
    for (const Case& c : cases) {
        resetRunConfig();
        // The trace reads the first two tokens, so a row needs at least two.
        SCOPED_TRACE(c.tokens[0] + " " + c.tokens[1]);
        const Applied applied = apply(c.tokens);
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.depth, c.expectedDepth);
        EXPECT_EQ(applied.standardOutput, "");
        std::string warnings;
        for (const std::string& token : c.skipped) {
            warnings += "warning: unknown parameter \"" + token + "\" skipped\n";
        }
        // Comparing the whole text checks the number and order of the warnings as well as their
        // wording. Unknown tokens do not change the outcome from Run.
        EXPECT_EQ(applied.standardError, warnings);
    }
}

TEST_F(Options, TheHelpTableListsEveryRecognisedName) {
    // The table's lines that start with two blanks and a name, after the line "options:".
    std::istringstream help(helpText());
    std::string line;
    // The loop's work is in its condition: it consumes lines up to and including "options:". If
    // that line were absent, the stream would run out, the list below would stay empty and the
    // comparison would fail.
    while (std::getline(help, line) && line != "options:") {
    }
    std::vector<std::string> listed;
    while (std::getline(help, line)) {
        // A third blank marks a line indented more deeply, such as the continuation of a
        // description, which names no option.
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            // For a line that starts with two blanks and "depth", the next blank is at index 7, so
            // 7 - 2 = 5 characters are taken. With no later blank, find returns npos and substr
            // stops at the end of the line.
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    std::vector<std::string> recognised = optionNames();
    // Sorting both lists makes the order of the table irrelevant, but a duplicate or a name
    // present on one side alone still fails.
    std::sort(listed.begin(), listed.end());
    std::sort(recognised.begin(), recognised.end());
    EXPECT_EQ(listed, recognised);
    for (const std::string& name : recognised) {
        resetRunConfig();
        SCOPED_TRACE(name);
        // Passing a name alone proves that the parser knows it: an unknown name would give the
        // "unknown parameter" warning and not the complaint about a lacking value.
        EXPECT_EQ(apply({name}).standardError, "parameter " + name + " has no value\n");
    }
}

// Unusable values for these options produce a warning and the run goes on, in contrast to weights,
// surf_near_pts and shrink, where a bad value ends it with an error.
TEST_F(Options, ValuesThatMeanNothingAreAppliedWithAWarning) {
    const std::string file = writeFile("values.cfg", "wavelet daub8\nstray");
    struct Case {
        Tokens tokens;
        std::string warning; // "" when the value is one the option knows
    };
    // The wavelet message names the wavelet that stays in force, which is why the second row
    // selects daub4 before giving the bad "Haar". Leading blanks and a sign are valid in a depth,
    // so " -3" and "+9" are silent, while "8x" is read as 8 with a warning. The last row shows
    // that both kinds of warning name the file when the token came from one, and that they appear
    // in file order.
    const Case cases[] = {
        {{"wavelet", "daub8"},
         "warning: wavelet value \"daub8\" is neither haar nor daub4; the wavelet stays haar\n"},
        {{"wavelet", "daub4", "wavelet", "Haar"},
         "warning: wavelet value \"Haar\" is neither haar nor daub4; the wavelet stays daub4\n"},
        {{"depth", "abc"}, "warning: depth value \"abc\" is not a whole number; read as 0\n"},
        {{"depth", "8x"}, "warning: depth value \"8x\" is not a whole number; read as 8\n"},
        {{"depth", ""}, "warning: depth value \"\" is not a whole number; read as 0\n"},
        {{"depth", " -3"}, ""},
        {{"depth", "+9"}, ""},
        {{"prune", "yes"}, "warning: prune value \"yes\" is neither t nor f; read as f\n"},
        {{"to_screen", "TRUE"},
         "warning: to_screen value \"TRUE\" is neither t nor f; read as f\n"},
        {{"blur", "f", "blur", "F", "blur", "false", "blur", "0", "blur", "T", "blur", "1"}, ""},
        {{"cfg", file},
         "warning: wavelet value \"daub8\" in cfg file " + file +
             " is neither haar nor daub4; the wavelet stays haar\n"
             "warning: unknown parameter \"stray\" in cfg file " +
             file + " skipped\n"},
    };
    for (const Case& c : cases) {
        // The wavelet messages depend on the current setting, so daub4 left over from one row
        // would change the text expected in a later one.
        resetRunConfig();
        SCOPED_TRACE(c.tokens[0] + " " + c.tokens[1]);
        const Applied applied = apply(c.tokens);
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(applied.standardError, c.warning);
    }
}

// The nesting limit does not end this case: twice_0 is the first file and twice_31 the 32nd,
// exactly as deep as allowed. It is the separate bound on the total number of files read that must
// stop the doubling.
TEST_F(Options, CfgFilesNamingOneAnotherRepeatedlyStopAtABound) {
    // Each of 31 files names the next one twice: 2^31 files without a bound on the total.
    for (int k = 0; k < 31; ++k) {
        const std::string next = pathOf("twice_" + std::to_string(k + 1) + ".cfg");
        writeFile("twice_" + std::to_string(k) + ".cfg", "cfg " + next + " cfg " + next + "\n");
    }
    writeFile("twice_31.cfg", "depth 5\n");
    Applied applied = apply({"cfg", pathOf("twice_0.cfg"), "blur", "t"});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
    EXPECT_NE(applied.standardError.find("at most 1024 are read"), std::string::npos)
        << applied.standardError;
    EXPECT_NE(applied.standardError.find("twice_"), std::string::npos);
    // The blur pair follows the failing cfg pair on the command line, so it must not have been
    // applied.
    EXPECT_FALSE(runConfig.blur);

    // Few files, many tokens: 2048 per file, named 600 times.
    std::string pairs;
    // Each line holds two tokens, so the file holds 2 * 1024 = 2048. Reading it 600 times would
    // give 1228800 tokens, past the limit of 1048576, while the 601 files involved remain below
    // 1024. This keeps the token bound apart from the file bound.
    for (int k = 0; k < 1024; ++k) {
        pairs += "blur t\n";
    }
    const std::string wide = writeFile("wide.cfg", pairs);
    std::string outer;
    for (int k = 0; k < 600; ++k) {
        outer += "cfg " + wide + "\n";
    }
    resetRunConfig();
    applied = apply({"cfg", writeFile("outer.cfg", outer)});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
    EXPECT_EQ(applied.standardError,
              "cfg file " + wide +
                  " brings the tokens read from cfg files in this run past 1048576 (do the "
                  "files name one another repeatedly?)\n");

    // The bound is per run of the options, not per process.
    resetRunConfig();
    // Naming the same file once must succeed right after the run that exceeded the limit, so the
    // totals have to start again with each call of applyOptions.
    applied = apply({"cfg", wide});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
    EXPECT_TRUE(runConfig.blur);
}

TEST_F(Options, DepthIsReadLikeAtoi) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Reading skips leading white space, including vertical tab and form feed, takes at most one
    // sign, and then stops at the first character that is not a digit. So "1e3" gives 1 and "3.9"
    // gives 3, while "- 5" and "+-5" give 0 because no digit follows the first sign.
    const Case cases[] = {
        {"abc", 0},
        {"8x", 8},
        {"", 0},
        {"12", 12},
        {"  12", 12},
        {"\t\n\v\f\r 3", 3},
        {"-3", -3},
        {"+4", 4},
        {"- 5", 0},
        {"+-5", 0},
        {"007", 7},
        {"1e3", 1},
        {"3.9", 3},
        {"x8", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        // Beyond the int32 range atoi has no defined result; the value saturates.
        {"2147483648", 2147483647},
        {"99999999999999999999999999", 2147483647},
        {"-2147483649", std::numeric_limits<int32_t>::min()},
        {"-99999999999999999999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(std::string("depth value \"") + c.text + "\"");
        EXPECT_EQ(apply({"depth", c.text}).outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.depth, c.expected);
    }
}

// One flag is enough to show that option values follow the same spelling rules as parseFlag; the
// next test covers the mapping from names to fields.
TEST_F(Options, FlagValuesGoThroughParseFlag) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"T", true},     {"t", true},    {"true", true}, {"1", true},
                          {"TRUE", false}, {"yes", false}, {"2", false},   {"f", false}};
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(std::string("prune ") + c.text);
        EXPECT_EQ(apply({"prune", c.text}).outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.prune, c.expected);
    }
}

TEST_F(Options, EachFlagNameSetsOnlyItsOwnField) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop address a different field of RunConfig for each row.
        bool RunConfig::*field;
    };
    const Case cases[] = {
        {"to_screen", &RunConfig::to_screen},
        {"to_file", &RunConfig::to_file},
        {"prune", &RunConfig::prune},
        {"blur", &RunConfig::blur},
        {"pts_node", &RunConfig::pts_node},
        {"above_below", &RunConfig::above_below},
        {"eval_pass", &RunConfig::eval_pass},
        {"stream", &RunConfig::stream},
        {"surf_at_pts", &RunConfig::surf_at_pts},
        {"fill_in_mem", &RunConfig::fill_in_mem},
        {"stay_open", &RunConfig::stay_open},
        {"load_plane", &RunConfig::load_plane},
        {"load_points", &RunConfig::load_points},
        {"centred", &RunConfig::centred},
    };
    for (const Case& c : cases) {
        // Both values are needed because the defaults differ: "t" would leave to_screen at its
        // default of true, and "f" would leave blur at its default of false. With both, each flag
        // is changed at least once.
        for (const char* value : {"t", "f"}) {
            resetRunConfig();
            SCOPED_TRACE(std::string(c.name) + " " + value);
            // The expected state is a copy of the defaults with a single field changed. Comparing
            // all option fields then catches a name wired to the wrong field as well as one that
            // changes a second field.
            RunConfig expected = runConfig;
            expected.*c.field = value[0] == 't';
            EXPECT_EQ(apply({c.name, value}).outcome, OptionsOutcome::Run);
            EXPECT_TRUE(sameOptions(runConfig, expected));
        }
    }
}

TEST_F(Options, PtsTakesItsValueUnchanged) {
    struct Case {
        Tokens tokens;
        const char* expected;
    };
    const Case cases[] = {
        {{"pts", "bunny.pts"}, "bunny.pts"},
        {{"pts", "dir with blanks/a b.pts"}, "dir with blanks/a b.pts"},
        {{"pts", ""}, ""},
        {{"pts", "depth", "9"}, "depth"}, // the value is taken even when it is a name
        {{"pts", "a.pts", "pts", "b.pts"}, "b.pts"},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(apply(c.tokens).outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.pts, c.expected);
        // In the row {"pts", "depth", "9"} the word depth is consumed as the value, which leaves 9
        // as a stray token. A depth of 7 confirms that the pair was not read a second time as a
        // depth setting.
        EXPECT_EQ(runConfig.depth, 7);
    }
}

TEST_F(Options, UnknownWaveletValueIsConsumedAndIgnored) {
    struct Case {
        Wavelet before;
        const char* value;
        Wavelet expected;
    };
    const Case cases[] = {
        {Wavelet::Haar, "daub4", Wavelet::Daub4}, {Wavelet::Daub4, "haar", Wavelet::Haar},
        {Wavelet::Haar, "db4", Wavelet::Haar},    {Wavelet::Daub4, "db4", Wavelet::Daub4},
        {Wavelet::Daub4, "Haar", Wavelet::Daub4}, {Wavelet::Haar, "DAUB4", Wavelet::Haar},
        {Wavelet::Haar, "daub4 ", Wavelet::Haar}, {Wavelet::Daub4, "", Wavelet::Daub4},
        {Wavelet::Haar, "1", Wavelet::Haar},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        // Starting from each wavelet shows that a bad value leaves the current setting alone:
        // "db4" keeps Daub4 as well as Haar, so there is no fallback to the default.
        runConfig.wavelet = c.before;
        SCOPED_TRACE(std::string("wavelet \"") + c.value + "\"");
        // The depth pair after it checks that the bad value was consumed together with its name
        // and that parsing went on from the correct token.
        const Applied applied = apply({"wavelet", c.value, "depth", "3"});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.wavelet, c.expected);
        EXPECT_EQ(runConfig.depth, 3);
        EXPECT_EQ(applied.standardOutput, "");
    }
    // "depth" here is the wavelet's (unrecognised) value, so 3 is a stray token.
    resetRunConfig();
    EXPECT_EQ(apply({"wavelet", "depth", "3"}).outcome, OptionsOutcome::Run);
    EXPECT_EQ(runConfig.depth, 7);
    EXPECT_EQ(runConfig.wavelet, Wavelet::Haar);
}

// Unlike wavelet, an unrecognised weights value is an error that ends the run.
TEST_F(Options, WeightsTakeThreeValuesAndRefuseOthers) {
    EXPECT_EQ(runConfig.weights, Weights::Count);
    const std::pair<const char*, Weights> accepted[] = {
        {"count", Weights::Count}, {"area", Weights::Area}, {"density", Weights::Density}};
    for (const auto& [value, expected] : accepted) {
        resetRunConfig();
        // Count is the default, so without a different starting value the "count" row would pass
        // even if nothing were stored.
        runConfig.weights = Weights::Area;
        SCOPED_TRACE(value);
        const Applied applied = apply({"weights", value, "depth", "3"});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.weights, expected);
        EXPECT_EQ(runConfig.depth, 3);
    }
    for (const char* value : {"Area", "", "densities", "1"}) {
        resetRunConfig();
        SCOPED_TRACE(std::string("weights \"") + value + "\"");
        // The two depth pairs show where processing stops: 3 comes before the bad value and is
        // kept, 5 comes after it and is not applied.
        const Applied applied = apply({"depth", "3", "weights", value, "depth", "5"});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
        EXPECT_EQ(applied.standardError,
                  std::string("weights ") + value + " is not one of count, area, density\n");
        EXPECT_EQ(runConfig.depth, 3); // stops at the bad value
    }
}

TEST_F(Options, SurfNearPtsTakesLevelsFromZeroToEight) {
    EXPECT_EQ(runConfig.surf_near_pts, 0);
    // "08" must give 8, so a leading zero does not switch the number to octal.
    for (const auto& [value, levels] : {std::pair{"0", 0}, std::pair{"2", 2}, std::pair{"08", 8}}) {
        resetRunConfig();
        SCOPED_TRACE(value);
        EXPECT_EQ(apply({"surf_near_pts", value}).outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.surf_near_pts, levels);
    }
    // The whole value has to be a number in range. "2x" is refused here, although depth would read
    // the same text as 2, and an empty value is refused too, where depth reads it as 0.
    for (const char* value : {"9", "-1", "", "2x", "100"}) {
        resetRunConfig();
        SCOPED_TRACE(value);
        const Applied applied = apply({"surf_near_pts", value});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
        EXPECT_EQ(applied.standardError, std::string("surf_near_pts ") + value +
                                             " is not a number of levels from 0 to 8\n");
    }
}

TEST_F(Options, ShrinkTakesAPointCount) {
    EXPECT_EQ(runConfig.shrink, 0);
    // The accepted rows end at 9999 and the refused ones include 10000, which pins both sides of
    // the upper limit. Fractions such as "2.5" are refused and not truncated.
    for (const auto& [value, count] :
         {std::pair{"0", 0}, std::pair{"4", 4}, std::pair{"9999", 9999}}) {
        resetRunConfig();
        SCOPED_TRACE(value);
        EXPECT_EQ(apply({"shrink", value}).outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.shrink, count);
    }
    for (const char* value : {"-1", "", "2.5", "10000"}) {
        resetRunConfig();
        SCOPED_TRACE(value);
        const Applied applied = apply({"shrink", value});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
        EXPECT_EQ(applied.standardError,
                  std::string("shrink ") + value + " is not a point count from 0 to 9999\n");
    }
}

TEST_F(Options, ToScreenPrintsTheWarningWhateverItsValue) {
    struct Case {
        Tokens tokens;
        bool expected;
        std::string expectedOutput;
        // The default lets rows without a complaint on standard error leave this member out.
        std::string expectedError = "";
    };
    // The last row sets the option twice and expects the notice twice, so it is printed for each
    // pair and not once per run. The second pair's value, true, is the one that remains.
    const Case cases[] = {
        {{"to_screen", "f"}, false, DisplayWarning},
        {{"to_screen", "t"}, true, DisplayWarning},
        {{"to_screen", "nonsense"},
         false,
         DisplayWarning,
         "warning: to_screen value \"nonsense\" is neither t nor f; read as f\n"},
        {{"to_screen", "f", "to_screen", "1"}, true, std::string(DisplayWarning) + DisplayWarning},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.tokens[1]);
        const Applied applied = apply(c.tokens);
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.to_screen, c.expected);
        EXPECT_EQ(applied.standardOutput, c.expectedOutput);
        EXPECT_EQ(applied.standardError, c.expectedError);
    }
}

TEST_F(Options, LastSettingOfANameWins) {
    EXPECT_EQ(apply({"blur", "t", "blur", "f"}).outcome, OptionsOutcome::Run);
    EXPECT_FALSE(runConfig.blur);
    // There is no reset between the two calls, so this one runs on the settings left by the first.
    EXPECT_EQ(apply({"depth", "3", "depth", "11"}).outcome, OptionsOutcome::Run);
    EXPECT_EQ(runConfig.depth, 11);
}

TEST_F(Options, UsageTextIsExact) {
    testing::internal::CaptureStdout();
    printUsage();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, UsageText);
    int lines = 0;
    for (char c : printed) {
        lines += c == '\n' ? 1 : 0;
    }
    // Three lines of introduction, one blank line and 17 option lines make 21. The usage text does
    // not include weights, surf_near_pts, centred and shrink, which the parser does accept; the
    // help table is the list that has to hold every name.
    EXPECT_EQ(lines, 21);
}

// An empty token list is answered with the usage text on standard output and its own outcome, not
// with an error.
TEST_F(Options, EmptyListPrintsUsage) {
    const Applied applied = apply({});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Usage);
    EXPECT_EQ(applied.standardOutput, UsageText);
    EXPECT_EQ(applied.standardError, "");
}

TEST_F(Options, NameWithoutValueIsAnError) {
    const char* const names[] = {
        "pts",           "depth",       "wavelet",   "cfg",         "to_screen",   "to_file",
        "prune",         "blur",        "pts_node",  "above_below", "eval_pass",   "stream",
        "surf_at_pts",   "fill_in_mem", "stay_open", "load_plane",  "load_points", "weights",
        "surf_near_pts", "centred",     "shrink"};
    for (const char* name : names) {
        resetRunConfig();
        SCOPED_TRACE(name);
        // The name stands last, so no token remains for its value. The depth pair before it shows
        // that pairs are applied as they are met and not rolled back when a later one fails.
        const Applied applied = apply({"depth", "4", name});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
        EXPECT_EQ(applied.standardError, std::string("parameter ") + name + " has no value\n");
        EXPECT_EQ(applied.standardOutput, ""); // no display warning for a to_screen without value
        EXPECT_EQ(runConfig.depth, 4);         // tokens before it were applied
    }
    // An unknown last token is simply skipped.
    resetRunConfig();
    EXPECT_EQ(apply({"depth", "4", "foo"}).outcome, OptionsOutcome::Run);
}

TEST(ReadToken, SeparatorsCommentsAndTokenBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Space, tab, CR and LF separate tokens, and a hash starts a comment wherever it stands, even
    // directly after a token: "abc#comment" yields abc. Vertical tab and form feed do not separate
    // here, although atoi-style reading skips them before a number. The NUL row passes an explicit
    // length of 5, because building the string from the literal alone would stop at the NUL.
    const Case cases[] = {
        {"tab, CR, LF", "depth\t10\r\n", {"depth", "10"}},
        {"comment ends the line",
         "depth 6 # six\nwavelet daub4\n",
         {"depth", "6", "wavelet", "daub4"}},
        {"hash directly after a token", "abc#comment\ndef", {"abc", "def"}},
        {"hash directly before a token", "abc #x\n#y\ndef", {"abc", "def"}},
        {"comment at end of file", "x # y", {"x"}},
        {"comment only", "# only a comment\n", {}},
        {"blanks only", " \t\r\n \n", {}},
        {"empty", "", {}},
        {"repeated separators", "  a  \t\t b\r\r\nc", {"a", "b", "c"}},
        {"carriage return alone separates", "a\rb", {"a", "b"}},
        {"vertical tab and form feed are token bytes", "a\vb c\fd \v", {"a\vb", "c\fd", "\v"}},
        {"NUL is a token byte", std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
        {"no final line feed", "pts a.pts", {"pts", "a.pts"}},
        {"long comment", "a #" + std::string(5000, 'x') + "\nb", {"a", "b"}},
        {"hash inside a comment", "a # b # c\nd", {"a", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokensOf(c.text), c.expected);
    }
}

// One call reads up to a single separator, and a comment with its line feed counts as one. For "
// a#x\n\tb" the leading blank gives "", then "a" ends at the hash and takes the comment with it,
// the tab gives "", "b" runs to the end, and the last call gives "". An empty result therefore
// does not mean the end of input; the stream's eof state tells the two apart. readConfigTokens
// leaves the empty tokens out.
TEST(ReadToken, ReturnsEmptyTokenWhenASeparatorComesFirst) {
    std::istringstream in(" a#x\n\tb");
    EXPECT_EQ(readToken(in), "");
    EXPECT_EQ(readToken(in), "a");
    EXPECT_EQ(readToken(in), "");
    EXPECT_EQ(readToken(in), "b");
    EXPECT_EQ(readToken(in), "");
    EXPECT_TRUE(in.eof());
}

TEST_F(Options, ConfigFileTokensApplyWhereTheCfgPairStands) {
    const std::string path = writeFile("six.cfg", "depth 6 # six\nwavelet daub4\n");
    struct Case {
        Tokens tokens;
        int32_t expectedDepth;
    };
    // A file's tokens take effect at the position of its cfg pair, so later settings override
    // earlier ones in either direction: depth 8 after the file wins over its 6, and the file's 6
    // wins over a depth 3 before it.
    const Case cases[] = {
        {{"cfg", path, "depth", "8"}, 8},
        {{"cfg", path}, 6},
        {{"depth", "3", "cfg", path}, 6},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.tokens.size());
        const Applied applied = apply(c.tokens);
        EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
        EXPECT_EQ(runConfig.depth, c.expectedDepth);
        EXPECT_EQ(runConfig.wavelet, Wavelet::Daub4);
        EXPECT_EQ(applied.standardError, "");
    }
}

TEST_F(Options, ConfigFileWithTabAndCrlf) {
    const std::string path = writeFile("crlf.cfg", "depth\t10\r\n");
    std::vector<std::string> tokens{"kept"};
    // The list starts with an entry to show that this overload appends and does not replace. The
    // CR of the CRLF must not end up in the token, or it would read as "10\r".
    ASSERT_TRUE(readConfigTokens(path, tokens));
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "depth", "10"}));
    EXPECT_EQ(apply({"cfg", path}).outcome, OptionsOutcome::Run);
    EXPECT_EQ(runConfig.depth, 10);
}

TEST_F(Options, CfgInsideAConfigFileIsFollowed) {
    const std::string inner = writeFile("inner.cfg", "depth 4 blur t\n");
    const std::string outer = writeFile("outer.cfg", "prune t\ncfg " + inner + "\ndepth 5\n");
    // The order of application is prune t, then the inner file's depth 4 and blur t, then the
    // outer file's depth 5. The final 5 shows that reading returns to the outer file after the
    // inner one ends.
    EXPECT_EQ(apply({"cfg", outer}).outcome, OptionsOutcome::Run);
    EXPECT_EQ(runConfig.depth, 5);
    EXPECT_TRUE(runConfig.blur);
    EXPECT_TRUE(runConfig.prune);
}

// A file with no tokens is treated like an empty command line, and the Usage outcome ends the
// whole run even when the empty file is named from inside another.
TEST_F(Options, ConfigFileWithoutTokensPrintsUsageAndStops) {
    const std::string nestedEmpty = writeFile("nested_empty.cfg", "");
    const std::string cases[] = {
        writeFile("empty.cfg", ""),
        writeFile("blank.cfg", " \t\r\n\n"),
        writeFile("comments.cfg", "# depth 3\n   # more\n"),
        writeFile("outer.cfg", "depth 3 cfg " + nestedEmpty + "\n"),
    };
    for (const std::string& path : cases) {
        resetRunConfig();
        SCOPED_TRACE(path);
        const Applied applied = apply({"blur", "t", "cfg", path, "depth", "9", "prune", "t"});
        EXPECT_EQ(applied.outcome, OptionsOutcome::Usage);
        EXPECT_EQ(applied.standardOutput, UsageText);
        EXPECT_EQ(applied.standardError, "");
        // The depth is 3 for outer.cfg, whose first pair precedes the empty file, and 7 for the
        // others, so the check just rules out the 9 from the command line.
        EXPECT_NE(runConfig.depth, 9); // nothing after the cfg pair is applied
        EXPECT_FALSE(runConfig.prune);
    }
}

// A file is checked for length and overlong tokens before its pairs are applied, whereas a failure
// in a later cfg pair leaves the earlier settings in place.
TEST_F(Options, ConfigFileErrorsStopWhereTheyStand) {
    const std::string missing = pathOf("missing.cfg");
    const std::string folder = pathOf("a_directory");
    std::filesystem::create_directory(folder);
    // The file's last name does not take the next command-line token as its value.
    const std::string dangling = writeFile("dangling.cfg", "blur t\ndepth\n");
    // Each reading of this file sets depth to 3 before it names itself again, so the setting
    // remains when the nesting limit is reached.
    const std::string self = pathOf("self.cfg");
    writeFile("self.cfg", "depth 3\ncfg " + self + "\n");
    // a names b names a: file 1 is a, so the 33rd file is a again.
    const std::string a = pathOf("a.cfg");
    writeFile("a.cfg", "cfg " + pathOf("b.cfg"));
    writeFile("b.cfg", "cfg " + a);
    const std::string outer = writeFile("outer.cfg", "depth 3\ncfg " + missing + "\ndepth 4\n");
    // A file a byte too long (spaces after a pair), and a token a byte too long.
    const std::string tooLong =
        writeFile("too_long.cfg", "depth 3" + std::string(MaxCfgFileBytes - 6, ' '));
    const std::string longToken =
        writeFile("long_token.cfg", "pts " + std::string(MaxCfgTokenBytes + 1, 'p') + "\n");
    const auto nestedTooDeep = [](const std::string& path) {
        return "cfg file " + path +
               " is nested more than 32 files deep (does it include itself?)\n";
    };
    struct Case {
        const char* name;
        Tokens tokens;
        std::string message;
        int32_t depth; // settings before the failing pair were applied, none after it
        bool blur;
    };
    // The overlong file is "depth 3", 7 bytes, plus the limit less 6 blanks, which is one byte
    // over; its depth stays at 7 because nothing in it is applied. /dev/zero never ends and
    // consists of NUL bytes, which count as token bytes, yet the message expected is the one about
    // file length and not the one about token length. That row needs a platform which provides the
    // device.
    const Case cases[] = {
        {"missing file",
         {"cfg", missing, "depth", "9"},
         "cfg file " + missing + " cannot be opened\n",
         7,
         false},
        {"directory", {"cfg", folder}, "cfg file " + folder + " cannot be opened\n", 7, false},
        {"name at the end of a file",
         {"cfg", dangling, "5"},
         "parameter depth at the end of cfg file " + dangling + " has no value\n",
         7,
         true},
        {"file includes itself", {"cfg", self, "depth", "9"}, nestedTooDeep(self), 3, false},
        {"two files include each other", {"cfg", a}, nestedTooDeep(a), 7, false},
        {"missing file named inside a file",
         {"cfg", outer, "blur", "t"},
         "cfg file " + missing + " cannot be opened\n",
         3,
         false},
        {"endless source",
         {"cfg", "/dev/zero"},
         "cfg file /dev/zero is longer than 1048576 bytes; a cfg file holds a few option pairs\n",
         7,
         false},
        {"file too long",
         {"cfg", tooLong},
         "cfg file " + tooLong +
             " is longer than 1048576 bytes; a cfg file holds a few option pairs\n",
         7,
         false},
        {"token too long",
         {"cfg", longToken},
         "cfg file " + longToken +
             " holds a token of 4097 bytes, longer than the 4096 a name or value may have\n",
         7,
         false},
    };
    for (const Case& c : cases) {
        resetRunConfig();
        SCOPED_TRACE(c.name);
        const Applied applied = apply(c.tokens);
        EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
        EXPECT_EQ(applied.standardError, c.message);
        EXPECT_EQ(applied.standardOutput, "");
        EXPECT_EQ(runConfig.depth, c.depth);
        EXPECT_EQ(runConfig.blur, c.blur);
    }
}

// Failure is reported through the return value, and the caller's list must not be cleared or
// partly filled.
TEST_F(Options, MissingConfigFileLeavesTheTokensAsTheyWere) {
    std::vector<std::string> tokens{"kept"};
    EXPECT_FALSE(readConfigTokens(pathOf("extra.cfg"), tokens));
    EXPECT_EQ(tokens, std::vector<std::string>{"kept"});
}

TEST_F(Options, NestingUpToTheLimitIsFollowed) {
    // chain_1 names chain_2 ... names chain_N, and chain_N sets depth N.
    auto writeChain = [&](int files) {
        // Only the last file sets a depth, so that value in runConfig proves the whole chain was
        // followed.
        for (int k = 1; k <= files; ++k) {
            const std::string name = "chain_" + std::to_string(k) + ".cfg";
            const std::string next = pathOf("chain_" + std::to_string(k + 1) + ".cfg");
            writeFile(name, k < files ? "cfg " + next : "depth " + std::to_string(k));
        }
        return pathOf("chain_1.cfg");
    };
    const std::string first = writeChain(MaxCfgNesting);
    Applied applied = apply({"cfg", first});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
    // The literal 32 ties MaxCfgNesting to the number written in the error message.
    EXPECT_EQ(runConfig.depth, 32);
    EXPECT_EQ(applied.standardError, "");

    // The first chain left depth at 32, and the check below needs the default to show that nothing
    // was applied.
    resetRunConfig();
    // This rewrites the files in place: chain_32 no longer sets a depth but names chain_33, so the
    // path in first now leads one file too deep.
    writeChain(MaxCfgNesting + 1);
    applied = apply({"cfg", first});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Error);
    EXPECT_EQ(applied.standardError,
              "cfg file " + pathOf("chain_33.cfg") +
                  " is nested more than 32 files deep (does it include itself?)\n");
    EXPECT_EQ(runConfig.depth, 7);
}

TEST_F(Options, NestingCountsDepthNotRepeatedIncludes) {
    // One file named many more times than the nesting limit, each time from the same level.
    const std::string leaf = writeFile("leaf.cfg", "to_screen f depth 5 stray");
    std::string outerText;
    // The count is 2 * 32 = 64. If the level were not lowered again when a file ends, the run
    // would fail about halfway through these lines.
    for (int k = 0; k < 2 * MaxCfgNesting; ++k) {
        outerText += "cfg " + leaf + "\n";
    }
    const std::string outer = writeFile("outer.cfg", outerText + "prune t");
    std::string warnings;
    std::string skipped;
    for (int k = 0; k < 2 * MaxCfgNesting; ++k) {
        // Each reading of the leaf prints the display notice on standard output and one warning on
        // standard error, so 64 copies of each prove that no reading was left out.
        warnings += DisplayWarning;
        skipped += "warning: unknown parameter \"stray\" in cfg file " + leaf + " skipped\n";
    }
    const Applied applied = apply({"cfg", outer});
    EXPECT_EQ(applied.outcome, OptionsOutcome::Run);
    EXPECT_EQ(applied.standardOutput, warnings);
    EXPECT_EQ(applied.standardError, skipped);
    EXPECT_EQ(runConfig.depth, 5);
    EXPECT_FALSE(runConfig.to_screen);
    // This pair comes after all the includes, so it shows that the outer file was read to its end.
    EXPECT_TRUE(runConfig.prune);
}
