// Option names and values, configuration-file tokens and the usage text.
#include "slabwave/config/run_config.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace {

// The boolean options other than to_screen, whose value is read by parseFlag and nothing else.
struct FlagOption {
    // Matched letter for letter against a token, so case counts: "Prune" is not an option name.
    const char* name;
    // A pointer to member, so one assignment in applyTokenList can write whichever RunConfig flag
    // the matched entry selects.
    bool RunConfig::*field;
};

// An entry here is enough for a flag to be recognised, parsed, checked for odd spellings and
// listed by optionNames. The texts in printUsage and helpText are separate literals and have to be
// extended by hand.
const FlagOption flagOptions[] = {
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
    {"manifold", &RunConfig::manifold},
    {"mark_far", &RunConfig::mark_far},
    {"late_release", &RunConfig::late_release},
};

// Returns a pointer into the static table, valid for the whole run, or null when the name is not a
// plain flag. Callers use the null to tell flags from the options that have their own branch.
const FlagOption* findFlagOption(const std::string& name) {
    for (const FlagOption& option : flagOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// The names that take a value besides the plain flags.
const char* const otherOptionNames[] = {"pts",     "depth",   "wavelet",       "cfg",   "to_screen",
                                        "weights", "threads", "surf_near_pts", "shrink"};

// Decides whether the token after this name is taken as its value. applyTokenList relies on it: a
// name accepted here either has its own branch there or is found in flagOptions.
bool isValueOption(const std::string& name) {
    for (const char* other : otherOptionNames) {
        if (name == other) {
            return true;
        }
    }
    return findFlagOption(name) != nullptr;
}

// The white space that atoi skips in the C locale.
bool isAtoiSpace(char c) {
    // Two of these, '\v' and '\f', do not separate tokens in readToken, so they can still stand at
    // the front of a value from a cfg file and are skipped here.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi's reading of a decimal integer, with a defined result where atoi has none: a value
// beyond the int32 range saturates at INT32_MIN or INT32_MAX.
int32_t parseDepth(const std::string& text) {
    // Reads blanks, one optional sign, then digits up to the first other character. "  +7" gives
    // 7, "-12abc" gives -12, and "abc" or an empty text gives 0, as no digit is reached.
    size_t i = 0;
    while (i < text.size() && isAtoiSpace(text[i])) {
        ++i;
    }
    bool isNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // Only one sign is taken. In "--5" the second '-' is not a digit, so the result is 0.
        isNegative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop growing once it is past every int32.
    const int64_t beyondRange = int64_t{std::numeric_limits<int32_t>::max()} + 2;
    // Built up as a positive number and negated at the end, because the magnitude of INT32_MIN,
    // 2147483648, does not fit in an int32.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // beyondRange is 2147483649, one more than the magnitude of INT32_MIN, so a magnitude that
        // stops growing here is out of range with either sign. The largest value reached is
        // 2147483648 * 10 + 9 = 21474836489, far from overflowing 64 bits. Further digits are
        // still stepped over but change nothing.
        if (magnitude < beyondRange) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    const int64_t value = isNegative ? -magnitude : magnitude;
    // Clamping comes before the cast, so the narrowing below never loses bits: "2147483648" gives
    // 2147483647, while "-2147483648" passes through unchanged.
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// True when the whole text is a decimal integer as parseDepth reads it: optional blanks and
// sign, then digits only.
bool isWholeNumber(const std::string& text) {
    // Follows the same steps as parseDepth, so the two must change together. It judges only the
    // form: "7x", "7 " and "-" fail, but "99999999999" passes although parseDepth saturates it,
    // and so draws no warning.
    size_t i = 0;
    while (i < text.size() && isAtoiSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Nothing left after the blanks and sign means there is no digit at all, as in an empty text
    // or a lone "+".
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// The spellings of false that a user means as false; parseFlag reads every other text as false
// too, which for a value such as "yes" is not what was meant.
bool isFalseSpelling(const std::string& text) {
    // Used only to decide whether to warn; the stored value comes from parseFlag alone. "no" and
    // "FALSE" are therefore read as false, with a warning.
    return text == "f" || text == "F" || text == "false" || text == "0";
}

// One warning line on optionWarnings, if there is one.
__attribute__((format(printf, 1, 2))) void warn(const char* format, ...) {
    // A null optionWarnings silences these warnings. The messages that come with
    // OptionsOutcome::Error are written to stderr directly and appear regardless.
    if (optionWarnings == nullptr) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(optionWarnings, format, arguments);
    va_end(arguments);
}

// " in cfg file NAME" for a token of a file, "" for one of the command line.
std::string placeOf(const std::string* sourceFile) {
    // The text starts with a space so that it can follow a closing quote directly in a format
    // string and leave no gap when it is empty.
    return sourceFile == nullptr ? std::string() : " in cfg file " + *sourceFile;
}

// What one applyOptions call has read so far over all its cfg files, so that files naming
// one another more than once cannot make it read without end.
struct CfgReading {
    // Counted just before a file is read and compared with MaxCfgFilesRead. The nesting limit
    // alone would not do: ten levels of files that each name the next one twice already make 1 + 2
    // + 4 + ... + 512 = 1023 reads.
    int64_t files = 0;
    // Sum of the tokens of the files read so far, with a file read twice counted twice.
    int64_t tokens = 0;
};

// Applies one list: the command line (nesting 0) or the tokens of a cfg file at that nesting.
// sourceFile names that file in messages, or is null for the command line.
OptionsOutcome applyTokenList(const std::vector<std::string>& tokens, const std::string* sourceFile,
                              int nesting, CfgReading& reading) {
    // This also holds for a cfg file without tokens, such as one of comments only: the usage text
    // is printed, and the Usage outcome is handed up through the lists that named the file and
    // ends them too.
    if (tokens.empty()) {
        printUsage();
        return OptionsOutcome::Usage;
    }
    size_t i = 0;
    while (i < tokens.size()) {
        // A reference into tokens, which stays unchanged during the call, so name and value remain
        // valid after i has moved on.
        const std::string& name = tokens[i];
        if (!isValueOption(name)) {
            // Skipped as ever (cfg files may hold names of other programs), but not in silence.
            warn("warning: unknown parameter \"%s\"%s skipped\n", name.c_str(),
                 placeOf(sourceFile).c_str());
            // Only the name is skipped, since it is unknown whether it takes a value. The next
            // token is then read as a name itself: "foo 3" gives two warnings, and "foo depth 5"
            // still sets the depth.
            ++i;
            continue;
        }
        // The last token is a name without a value. Pairs applied before it stay in runConfig,
        // here as with every other Error outcome.
        if (i + 1 >= tokens.size()) {
            if (sourceFile == nullptr) {
                std::fprintf(stderr, "parameter %s has no value\n", name.c_str());
            } else {
                std::fprintf(stderr, "parameter %s at the end of cfg file %s has no value\n",
                             name.c_str(), sourceFile->c_str());
            }
            return OptionsOutcome::Error;
        }
        const std::string& value = tokens[i + 1];
        // Moves past the pair before it is handled, so each branch below either falls through to
        // the next pair or returns.
        i += 2;
        if (name == "pts") {
            runConfig.pts = value;
        } else if (name == "depth") {
            runConfig.depth = parseDepth(value);
            // The warning comes after the assignment so that it can show the number actually
            // stored: "7x" is reported as read as 7. Neither here nor in parseDepth is the depth
            // checked against a sensible range.
            if (!isWholeNumber(value)) {
                warn("warning: depth value \"%s\"%s is not a whole number; read as %d\n",
                     value.c_str(), placeOf(sourceFile).c_str(), runConfig.depth);
            }
        } else if (name == "threads") {
            // Shares parseDepth, so a text without digits gives 0, which the help text describes
            // as every core. A negative number is stored as it is.
            runConfig.threads = parseDepth(value);
            if (!isWholeNumber(value)) {
                std::fprintf(stderr,
                             "warning: threads value \"%s\"%s is not a whole number; read as %d\n",
                             value.c_str(), placeOf(sourceFile).c_str(), runConfig.threads);
            }
        } else if (name == "wavelet") {
            // An unknown wavelet only warns and keeps the current setting, which an earlier pair
            // may have changed. An unknown weights value, in contrast, ends the run.
            if (value == "haar") {
                runConfig.wavelet = Wavelet::Haar;
            } else if (value == "daub4") {
                runConfig.wavelet = Wavelet::Daub4;
            } else {
                warn("warning: wavelet value \"%s\"%s is neither haar nor daub4; the "
                     "wavelet stays %s\n",
                     value.c_str(), placeOf(sourceFile).c_str(),
                     runConfig.wavelet == Wavelet::Daub4 ? "daub4" : "haar");
            }
        } else if (name == "weights") {
            if (value == "count") {
                runConfig.weights = Weights::Count;
            } else if (value == "area") {
                runConfig.weights = Weights::Area;
            } else if (value == "density") {
                runConfig.weights = Weights::Density;
            } else {
                std::fprintf(stderr, "weights %s is not one of count, area, density\n",
                             value.c_str());
                return OptionsOutcome::Error;
            }
        } else if (name == "surf_near_pts") {
            // At most two characters, all digits, so std::stoi below can neither throw nor
            // overflow. Signs and blanks are refused, and leading zeros count towards the length:
            // "08" is accepted as 8, "008" is not.
            const bool isDigits = !value.empty() && value.size() <= 2 &&
                                  value.find_first_not_of("0123456789") == std::string::npos;
            // The digit test must come first: it keeps std::stoi from being called on a text it
            // would throw on.
            if (!isDigits || std::stoi(value) > 8) {
                std::fprintf(stderr, "surf_near_pts %s is not a number of levels from 0 to 8\n",
                             value.c_str());
                return OptionsOutcome::Error;
            }
            runConfig.surf_near_pts = std::stoi(value);
        } else if (name == "shrink") {
            // Four digits at most bound the value to 9999 without a separate range test; "0100" is
            // read as 100 and "10000" is refused for its length.
            const bool isDigits = !value.empty() && value.size() <= 4 &&
                                  value.find_first_not_of("0123456789") == std::string::npos;
            if (!isDigits) {
                std::fprintf(stderr, "shrink %s is not a point count from 0 to 9999\n",
                             value.c_str());
                return OptionsOutcome::Error;
            }
            runConfig.shrink = std::stoi(value);
        } else if (name == "cfg") {
            // The command line has nesting 0, so a file named there has nesting 1. A file that
            // names itself goes one level deeper each time and is refused here before it is opened
            // again.
            if (nesting + 1 > MaxCfgNesting) {
                std::fprintf(stderr,
                             "cfg file %s is nested more than %d files deep (does it include "
                             "itself?)\n",
                             value.c_str(), MaxCfgNesting);
                return OptionsOutcome::Error;
            }
            if (reading.files + 1 > MaxCfgFilesRead) {
                std::fprintf(stderr,
                             "cfg file %s would be cfg file number %lld read in this run; at "
                             "most %lld are read (do the files name one another repeatedly?)\n",
                             value.c_str(), static_cast<long long>(reading.files + 1),
                             static_cast<long long>(MaxCfgFilesRead));
                return OptionsOutcome::Error;
            }
            ++reading.files;
            std::vector<std::string> fileTokens;
            std::string problem;
            // The whole file is read and split before its first setting is applied, so a file that
            // fails to read changes no setting.
            if (!readConfigTokens(value, fileTokens, &problem)) {
                std::fprintf(stderr, "cfg file %s %s\n", value.c_str(), problem.c_str());
                return OptionsOutcome::Error;
            }
            // Checked after the file is in memory, which is bounded because readConfigTokens
            // limits the size of one file.
            reading.tokens += static_cast<int64_t>(fileTokens.size());
            if (reading.tokens > MaxCfgTokensRead) {
                std::fprintf(stderr,
                             "cfg file %s brings the tokens read from cfg files in this run past "
                             "%lld (do the files name one another repeatedly?)\n",
                             value.c_str(), static_cast<long long>(MaxCfgTokensRead));
                return OptionsOutcome::Error;
            }
            // The file's settings are applied at this point in the list: in "depth 8 cfg a depth
            // 9" a depth in file a overrides the 8 and is overridden by the 9. value belongs to
            // the calling list, which outlives the call, so its address can serve as the source
            // name.
            const OptionsOutcome outcome = applyTokenList(fileTokens, &value, nesting + 1, reading);
            if (outcome != OptionsOutcome::Run) {
                return outcome;
            }
        } else if (name == "to_screen") {
            // Not in flagOptions because it also prints a notice, which goes to stdout whatever
            // the value is.
            runConfig.to_screen = parseFlag(value);
            std::fputs("WARNING: OpenGL display is disabled in this build!\n", stdout);
        } else {
            // findFlagOption cannot return null here: each name in otherOptionNames has a branch
            // above, and the remaining names accepted by isValueOption are flags. A name added to
            // otherOptionNames needs its own branch before this one.
            runConfig.*(findFlagOption(name)->field) = parseFlag(value);
        }
        // One check for all boolean options, after the value is stored. "yes" and "TRUE" are
        // stored as false and warned about, while "0" or "false" pass quietly.
        if (findFlagOption(name) != nullptr || name == "to_screen") {
            if (!parseFlag(value) && !isFalseSpelling(value)) {
                warn("warning: %s value \"%s\"%s is neither t nor f; read as f\n", name.c_str(),
                     value.c_str(), placeOf(sourceFile).c_str());
            }
        }
    }
    // Reached when the whole list was taken in. Skipped unknown names and values that only drew a
    // warning do not prevent it.
    return OptionsOutcome::Run;
}

} // namespace

// The short text, also printed by applyTokenList for an empty list; helpText describes the options
// in full.
void printUsage() {
    std::fputs("Parameters can be passed to the command line by first\n"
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
               "cfg         [config_file]\n",
               stdout);
}

// Returns a string literal, which the caller must not free. The defaults in the text are typed in,
// not taken from RunConfig, so a changed default has to be changed here too.
const char* helpText() {
    return "usage: slabwave pts X.pts [name value ...]\n"
           "       slabwave --help | -h | --version\n"
           "\n"
           "Reconstructs the surface sampled by a point stream file sorted by z (cloudorder\n"
           "sorts one) and writes it as binary mesh files output00.bobj, output01.bobj, ...\n"
           "in the working directory, published only when the run succeeds.\n"
           "\n"
           "Every setting is a name followed by its value, on the command line or in a cfg\n"
           "file (whitespace-separated tokens, # starts a comment); later settings override\n"
           "earlier ones. Flags are true for t, T, true or 1 and false for anything else.\n"
           "Without arguments the short usage text is printed.\n"
           "\n"
           "options:\n"
           "  pts FILE           the sorted point stream file to reconstruct (no default)\n"
           "  depth N            depth of the octree and its grid: 2^N cells per axis with\n"
           "                     haar, 2^(N+2) with daub4 (default 7)\n"
           "  wavelet haar|daub4 basis of the indicator function (default haar)\n"
           "  weights count|area|density\n"
           "                     a point's share of the surface: count (each the same),\n"
           "                     area (the normal's length), density (from the counts of\n"
           "                     the cells around it) (count)\n"
           "  to_screen t|f      no display exists in this build; prints a warning (t)\n"
           "  to_file t|f        write the surface to binary mesh files (t)\n"
           "  prune t|f          prune sparsely supported regions first (f)\n"
           "  blur t|f           smooth the function before extracting the surface (f)\n"
           "  shrink K           daub4: weigh each wavelet coefficient by n/(n+K), n the\n"
           "                     points in the nodes its function covers; 0: none (0)\n"
           "  centred t|f        daub4: place each value at the centre of the scaling\n"
           "                     functions it averages, (2-sqrt 3)/4 of a cell above the\n"
           "                     cell's lower corner on each axis; with blur the surface\n"
           "                     is no longer shifted along the diagonal (f)\n"
           "  manifold t|f       triangulate each dual cube without inner edges on its\n"
           "                     faces, where the cube beside it could draw the same edge\n"
           "                     and four triangles would meet there, and keep each\n"
           "                     crossing 1/256 of its edge off the edge's ends, so that\n"
           "                     crossings of different edges never round to one point;\n"
           "                     where corners are copies of one larger cell, join the\n"
           "                     crossings of edges between the same two cells before\n"
           "                     triangulating (f)\n"
           "  pts_node t|f       one point counter per node instead of per octant (f)\n"
           "  above_below t|f    keep per-node inside/outside flags (t)\n"
           "  eval_pass t|f      evaluate the function at the nodes; on with daub4 (f)\n"
           "  stream t|f         two streaming passes over slabs; f: one pass in memory (t)\n"
           "  surf_at_pts t|f    extract the surface only in cells holding points (f)\n"
           "  surf_near_pts N    extract the surface only where one of the 8 cells N levels\n"
           "                     above the finest around it holds points; 0: everywhere (0)\n"
           "  mark_far t|f       with surf_near_pts, write the dual cubes far from the\n"
           "                     points too, their triangle records tagged 2 (meshweld\n"
           "                     --far-patches keeps them where they close a small cut) (f)\n"
           "  fill_in_mem t|f    complete the coarse tree after the first pass (t)\n"
           "  late_release t|f   stream t: in the first pass, release the fine levels of a\n"
           "                     slab one slab later, once the next slab's points are added\n"
           "                     (Haar also adds a slab only once the next one's points are\n"
           "                     inserted): a point on the plane between two slabs is read\n"
           "                     with the upper one but inserted in the lower, and so still\n"
           "                     reaches its leaf and gets its leaf's weight (f)\n"
           "  stay_open t|f      wait for Enter before ending (f)\n"
           "  load_plane t|f     belongs to the absent display (f)\n"
           "  load_points t|f    belongs to the absent display (f)\n"
           "  threads N          share the work over N threads; 0: every core this process\n"
           "                     may use (0). The output is the same for every N\n"
           "  cfg FILE           read settings from a configuration file at this point\n";
}

std::vector<std::string> optionNames() {
    // Built from the two tables that isValueOption searches, so the list holds exactly the names
    // the parser accepts, plain flags last.
    std::vector<std::string> names(std::begin(otherOptionNames), std::end(otherOptionNames));
    for (const FlagOption& option : flagOptions) {
        names.emplace_back(option.name);
    }
    return names;
}

OptionsOutcome applyOptions(const std::vector<std::string>& tokens) {
    // The counters start at zero on each call, so the limits on files and tokens hold for one
    // call, while the settings themselves accumulate in the global runConfig.
    CfgReading reading;
    return applyTokenList(tokens, nullptr, 0, reading);
}

bool parseFlag(const std::string& text) {
    // An exact comparison: "TRUE", " t" and an empty text are all false.
    return text == "t" || text == "T" || text == "true" || text == "1";
}

std::string readToken(std::istream& in) {
    using Traits = std::istream::traits_type;
    std::string token;
    // The character is compared with eof as an int_type before it is converted to char, so a byte
    // of value 0xFF is not mistaken for the end of the input.
    for (Traits::int_type c = in.get(); c != Traits::eof(); c = in.get()) {
        const char byte = Traits::to_char_type(c);
        // A separator is consumed and ends the token even when nothing has been collected, so two
        // spaces in a row, or "\r\n", yield an empty token that readConfigTokens drops.
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') {
            return token;
        }
        // A '#' starts a comment even inside a word: "depth#x" gives the token "depth". A value,
        // such as a file name, therefore cannot contain '#'.
        if (byte == '#') {
            // Skips through the end of the line, newline included; the maximal count means no
            // length limit. Without a newline it runs to the end of the input.
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            return token;
        }
        token.push_back(byte);
    }
    // The end of the input also ends a token, so a last word without a newline after it is kept.
    return token;
}

std::vector<std::string> readConfigTokens(std::istream& in) {
    std::vector<std::string> tokens;
    // Every call consumes at least one character or ends the stream, so this loop ends.
    while (in) {
        std::string token = readToken(in);
        // Tested on the token and not on the stream, since the last token may come back together
        // with the end of the input.
        if (!token.empty()) {
            tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

bool readConfigTokens(const std::string& path, std::vector<std::string>& out,
                      std::string* problem) {
    // Ends every failure path: it stores the reason if the caller asked for one and returns false.
    // The texts have no subject because the caller puts "cfg file NAME" in front of them.
    const auto fail = [problem](std::string text) {
        if (problem != nullptr) {
            *problem = std::move(text);
        }
        return false;
    };
    // Opened as binary so that the size limit counts the bytes as stored; readToken treats the
    // '\r' of a CRLF line end as a separator.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return fail("cannot be opened");
    }
    // Read at most one byte more than a cfg file may hold, so that an endless source
    // (a device, a pipe) cannot grow the text without bound.
    std::string text;
    char block[65536];
    // The loop tests gcount and not the stream, because a short last block sets failbit although
    // its bytes are valid. The read after it delivers 0 bytes and ends the loop.
    while (text.size() <= MaxCfgFileBytes && in.read(block, sizeof block).gcount() > 0) {
        text.append(block, static_cast<size_t>(in.gcount()));
    }
    // Only badbit is tested: running into the end of the file sets eofbit and failbit in the
    // ordinary course.
    if (in.bad()) {
        return fail("cannot be opened");
    }
    // Refused as a whole instead of being cut, since a cut could split a token or part a name from
    // its value.
    if (text.size() > MaxCfgFileBytes) {
        return fail("is longer than " + std::to_string(MaxCfgFileBytes) +
                    " bytes; a cfg file holds a few option pairs");
    }
    std::istringstream tokensIn(text);
    std::vector<std::string> tokens = readConfigTokens(tokensIn);
    for (const std::string& token : tokens) {
        // The message gives the token's length and not its text, which could be almost as long as
        // the file.
        if (token.size() > MaxCfgTokenBytes) {
            return fail("holds a token of " + std::to_string(token.size()) +
                        " bytes, longer than the " + std::to_string(MaxCfgTokenBytes) +
                        " a name or value may have");
        }
    }
    // out is touched only once all checks have passed, and is appended to, not replaced; on
    // failure it keeps what it held.
    out.insert(out.end(), tokens.begin(), tokens.end());
    return true;
}
