// cloudnormals [options] <infile> [outfile]: estimates and orients the normals of a z-sorted
// point stream file.
#include "cloudnormals/normal_file.h"
#include "common/exit_status.h"
#include "common/point_file.h"
#include "common/program_info.h"
#include "common/stream_axis.h"
#include "common/temporary_files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed by estimateFromCommandLine for each command line that parseArguments refuses. Help opens
// with the same synopsis, so a change to the options belongs in both.
constexpr const char* Usage =
    "usage: cloudnormals [--viewpoint X Y Z] [--up X Y Z] [--frame-of FILE]\n"
    "                    [--neighbours K] [--radius R] [--lag L] [--if-missing]\n"
    "                    <infile> [outfile]\n";

// The defaults quoted here (16 neighbours, a lag of 10, the radius rule) are plain text repeating
// DefaultNeighbours, DefaultSeedLag and chooseRadius, and go stale if those change alone.
constexpr const char* Help =
    "usage: cloudnormals [--viewpoint X Y Z] [--up X Y Z] [--frame-of FILE]\n"
    "                    [--neighbours K] [--radius R] [--lag L] [--if-missing]\n"
    "                    <infile> [outfile]\n"
    "       cloudnormals --help | -h | --version\n"
    "\n"
    "Gives every point of a point stream file sorted by z (as cloudorder writes it) a\n"
    "unit normal: the normal of the plane fitted to its K nearest neighbours, oriented\n"
    "towards the viewpoint when one is given, otherwise by growing oriented patches\n"
    "from neighbour to neighbour, the best agreeing normals first. A point that no\n"
    "patch has reached when the file has run L radii past it starts a new patch\n"
    "facing away from the box centre, or up when the box is flat (its thinnest side\n"
    "under a quarter of the next). Only the points from R below to L radii above\n"
    "the one written next are held. The result takes the output name (the input\n"
    "itself when none is given) only once it is complete.\n"
    "\n"
    "  --viewpoint X Y Z  orient every normal towards this position (a scanner's), in\n"
    "                     the user's coordinates: the file's global shift (its side\n"
    "                     file NAME.shift) is subtracted\n"
    "  --up X Y Z         the direction patches face in a flat box (default: the\n"
    "                     thinnest side of the box, or the frame's +z with --frame-of)\n"
    "  --frame-of FILE    the viewpoint and up are given in the frame of this unsorted\n"
    "                     point file and turned as cloudorder turned it\n"
    "  --neighbours K     neighbours per point, itself included (default 16, at least 3)\n"
    "  --radius R         neighbours further than R are not used (default: three times\n"
    "                     the radius that holds K points when they spread evenly over\n"
    "                     half the box's surface)\n"
    "  --lag L            how many radii the stream may run past a point that no\n"
    "                     oriented neighbour reached before it starts a patch of its\n"
    "                     own (default 10); the window holds L + 1 radii of the cloud\n"
    "  --if-missing       leave the file as it is when every point has a normal, and\n"
    "                     otherwise estimate only the zero normals: the others are\n"
    "                     kept and orient their neighbours\n";

// What the command line asked for. An empty frameName means that no --frame-of was given; names
// holds one or two entries once parseArguments has returned true.
struct Arguments {
    NormalRequest request;
    std::string frameName;
    std::vector<std::string> names;
};

// Accepts a word only when strtod uses all of it: 12 passes, 12x stops before the end, and an
// empty word leaves end at text. errno is cleared first because strtod sets it on a range error
// such as 1e999 but does not reset it on success. isfinite then refuses inf and nan, which strtod
// reads without an error. value is overwritten even when the result is false.
bool parseNumber(const char* text, double& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// The caller must have checked that three words follow. Parsing stops at the first bad one, so v
// may be partly filled after false.
bool parseVector(char** words, CoordinateShift& v) {
    return parseNumber(words[0], v.x) && parseNumber(words[1], v.y) && parseNumber(words[2], v.z);
}

// Reads the command line into arguments; returns false after printing why it is refused.
bool parseArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // How many words follow this one, tested before any of them is read: with argc 5 and i 1,
        // left is 3, just enough for three coordinates.
        const int left = argc - i - 1;
        if (word == "--viewpoint" || word == "--up") {
            CoordinateShift v;
            if (left < 3 || !parseVector(argv + i + 1, v)) {
                std::fprintf(stderr, "%s needs three finite numbers\n", argv[i]);
                return false;
            }
            if (word == "--viewpoint") {
                arguments.request.hasViewpoint = true;
                // Stays in double, unlike up below: it is a position in the user's coordinates,
                // from which the file's global shift has still to be subtracted.
                arguments.request.viewpoint = v;
            } else {
                arguments.request.options.hasUp = true;
                arguments.request.options.up = {static_cast<float>(v.x), static_cast<float>(v.y),
                                                static_cast<float>(v.z)};
            }
            // Steps over the three numbers, so that a negative one such as -2.5 does not reach the
            // unknown option test below.
            i += 3;
        } else if (word == "--frame-of") {
            if (left < 1) {
                std::fprintf(stderr, "--frame-of needs a point file\n");
                return false;
            }
            arguments.frameName = argv[++i];
        } else if (word == "--neighbours") {
            double k = 0.0;
            // Parsed as a double, so 16 and 1.6e1 both pass while 16.5 fails the floor test. The
            // range test comes before the cast to int, which is then exact.
            if (left < 1 || !parseNumber(argv[i + 1], k) || k != std::floor(k) || k < 3 ||
                k > 1000) {
                std::fprintf(stderr, "--neighbours needs a whole number from 3 to 1000\n");
                return false;
            }
            arguments.request.options.neighbours = static_cast<int>(k);
            ++i;
        } else if (word == "--radius") {
            double r = 0.0;
            // Zero is refused because a radius of 0 in the options means that chooseRadius picks
            // it from the header.
            if (left < 1 || !parseNumber(argv[i + 1], r) || !(r > 0.0)) {
                std::fprintf(stderr, "--radius needs a positive number\n");
                return false;
            }
            arguments.request.options.radius = r;
            ++i;
        } else if (word == "--lag") {
            double lag = 0.0;
            // With a lag under 1 the stream could pause less than one radius above the next point
            // to write, before that point is estimated, which NormalStream::run asserts it is.
            if (left < 1 || !parseNumber(argv[i + 1], lag) || lag < 1.0 || lag > 1000.0) {
                std::fprintf(stderr, "--lag needs a number from 1 to 1000\n");
                return false;
            }
            arguments.request.options.seedLag = lag;
            ++i;
        } else if (word == "--if-missing") {
            arguments.request.onlyIfMissing = true;
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return false;
        } else {
            arguments.names.emplace_back(word);
        }
    }
    // Prints nothing itself: the usage that the caller prints after a refusal is the whole answer
    // here.
    if (arguments.names.empty() || arguments.names.size() > 2) {
        return false;
    }
    // Naming the same file twice counts as in place. The names are compared as text, so two
    // spellings of one path are refused.
    if (arguments.request.onlyIfMissing && arguments.names.size() == 2 &&
        arguments.names[0] != arguments.names[1]) {
        std::fprintf(stderr, "--if-missing works in place; name one file\n");
        return false;
    }
    return true;
}

// Takes the turn that cloudorder gave the named unsorted point file for the viewpoint and turns
// up with it; up defaults to that frame's +z. False after a message when the file's header
// cannot be read.
bool turnFromFrame(const std::string& frameName, NormalRequest& request) {
    std::ifstream in(frameName, std::ios::binary);
    PointFileHeader header;
    if (!in.is_open() || !readPointHeader(in, header)) {
        std::fprintf(stderr, "--frame-of %s: cannot read its point file header\n",
                     frameName.c_str());
        return false;
    }
    // The axis comes from the box of the unsorted file, not from the input's, whose points have
    // already been turned.
    const int axis = chooseStreamAxis(header.boxMin, header.boxMax);
    // Only the axis is recorded for the viewpoint, which is left unturned here; up is turned at
    // once below.
    request.streamAxis = axis;
    NormalOptions& options = request.options;
    options.up = rotateToStreamAxis(options.hasUp ? options.up : Vec3f{0.0f, 0.0f, 1.0f}, axis);
    // Set even when --up was not given, since estimateNormals would otherwise ignore the turned +z
    // and take the thinnest axis of the box.
    options.hasUp = true;
    return true;
}

} // namespace

namespace {

// Help and version requests are answered before parsing, which would refuse them as unknown
// options.
int estimateFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "cloudnormals", Help)) {
        return ExitSuccess;
    }
    lineBufferStandardOutput();
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::printf("%s", Usage);
        return ExitRefused;
    }
    // Runs after the whole command line is parsed, so --up and --frame-of may come in either
    // order.
    if (!arguments.frameName.empty() && !turnFromFrame(arguments.frameName, arguments.request)) {
        return ExitRefused;
    }
    const std::string& inputName = arguments.names[0];
    // With a single name, front and back are the same entry, so the result replaces the input.
    const std::string& outputName = arguments.names.back();
    return estimateNormalsFile(inputName, outputName, arguments.request);
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("cloudnormals", estimateFromCommandLine, argc, argv);
}
