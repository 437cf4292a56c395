// cloudnormals [options] <infile> [outfile]: estimates and orients the normals of a z-sorted
// point stream file.
#include "cloudnormals/normal_file.h"
#include "common/exit_status.h"
#include "common/point_file.h"
#include "common/program_info.h"
#include "common/stream_axis.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: cloudnormals [--viewpoint X Y Z] [--up X Y Z] [--frame-of FILE]\n"
    "                    [--neighbours K] [--radius R] [--if-missing] <infile> [outfile]\n";

constexpr const char* Help =
    "usage: cloudnormals [--viewpoint X Y Z] [--up X Y Z] [--frame-of FILE]\n"
    "                    [--neighbours K] [--radius R] [--if-missing] <infile> [outfile]\n"
    "       cloudnormals --help | -h | --version\n"
    "\n"
    "Gives every point of a point stream file sorted by z (as cloudorder writes it) a\n"
    "unit normal: the normal of the plane fitted to its K nearest neighbours, oriented\n"
    "towards the viewpoint when one is given, otherwise like the oriented neighbours\n"
    "before it in the file, each weighted by how well it agrees. A point with no\n"
    "oriented neighbour starts a new patch facing away from the box centre, or up\n"
    "when the box is flat (its thinnest side under a quarter of the next). Only the\n"
    "points within R in z of the one worked on are held. The result takes the output\n"
    "name (the input itself when none is given) only once it is complete.\n"
    "\n"
    "  --viewpoint X Y Z  orient every normal towards this position (a scanner's)\n"
    "  --up X Y Z         the direction patches face in a flat box (default: the\n"
    "                     thinnest side of the box, or the frame's +z with --frame-of)\n"
    "  --frame-of FILE    the viewpoint and up are given in the frame of this unsorted\n"
    "                     point file and turned as cloudorder turned it\n"
    "  --neighbours K     neighbours per point, itself included (default 16, at least 3)\n"
    "  --radius R         neighbours further than R are not used (default: three times\n"
    "                     the radius that holds K points when they spread evenly over\n"
    "                     half the box's surface)\n"
    "  --if-missing       leave the file as it is when any point has a normal\n";

struct Arguments {
    NormalOptions options;
    std::string frameName;
    bool onlyIfMissing = false;
    std::vector<std::string> names;
};

bool parseNumber(const char* text, double& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool parseVector(char** words, Vec3f& v) {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    if (!parseNumber(words[0], x) || !parseNumber(words[1], y) || !parseNumber(words[2], z)) {
        return false;
    }
    v = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return isFinite(v);
}

// Reads the command line into arguments; returns false after printing why it is refused.
bool parseArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const int left = argc - i - 1;
        if (word == "--viewpoint" || word == "--up") {
            Vec3f v;
            if (left < 3 || !parseVector(argv + i + 1, v)) {
                std::fprintf(stderr, "%s needs three finite numbers\n", argv[i]);
                return false;
            }
            if (word == "--viewpoint") {
                arguments.options.hasViewpoint = true;
                arguments.options.viewpoint = v;
            } else {
                arguments.options.hasUp = true;
                arguments.options.up = v;
            }
            i += 3;
        } else if (word == "--frame-of") {
            if (left < 1) {
                std::fprintf(stderr, "--frame-of needs a point file\n");
                return false;
            }
            arguments.frameName = argv[++i];
        } else if (word == "--neighbours") {
            double k = 0.0;
            if (left < 1 || !parseNumber(argv[i + 1], k) || k != std::floor(k) || k < 3 ||
                k > 1000) {
                std::fprintf(stderr, "--neighbours needs a whole number from 3 to 1000\n");
                return false;
            }
            arguments.options.neighbours = static_cast<int>(k);
            ++i;
        } else if (word == "--radius") {
            double r = 0.0;
            if (left < 1 || !parseNumber(argv[i + 1], r) || !(r > 0.0)) {
                std::fprintf(stderr, "--radius needs a positive number\n");
                return false;
            }
            arguments.options.radius = r;
            ++i;
        } else if (word == "--if-missing") {
            arguments.onlyIfMissing = true;
        } else if (word.size() > 1 && word[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return false;
        } else {
            arguments.names.emplace_back(word);
        }
    }
    if (arguments.names.empty() || arguments.names.size() > 2) {
        return false;
    }
    if (arguments.onlyIfMissing && arguments.names.size() == 2 &&
        arguments.names[0] != arguments.names[1]) {
        std::fprintf(stderr, "--if-missing works in place; name one file\n");
        return false;
    }
    return true;
}

// Turns the viewpoint and up from the frame of the named unsorted point file into the sorted
// file's, as cloudorder turned its records; up defaults to that frame's +z. False after a
// message when the file's header cannot be read.
bool turnFromFrame(const std::string& frameName, NormalOptions& options) {
    std::ifstream in(frameName, std::ios::binary);
    PointFileHeader header;
    if (!in.is_open() || !readPointHeader(in, header)) {
        std::fprintf(stderr, "--frame-of %s: cannot read its point file header\n",
                     frameName.c_str());
        return false;
    }
    const int axis = chooseStreamAxis(header.boxMin, header.boxMax);
    options.viewpoint = rotateToStreamAxis(options.viewpoint, axis);
    options.up = rotateToStreamAxis(options.hasUp ? options.up : Vec3f{0.0f, 0.0f, 1.0f}, axis);
    options.hasUp = true;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "cloudnormals", Help)) {
        return ExitSuccess;
    }
    lineBufferStandardOutput();
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::printf("%s", Usage);
        return ExitRefused;
    }
    if (!arguments.frameName.empty() && !turnFromFrame(arguments.frameName, arguments.options)) {
        return ExitRefused;
    }
    const std::string& inputName = arguments.names[0];
    const std::string& outputName = arguments.names.back();
    return estimateNormalsFile(inputName, outputName, arguments.options, arguments.onlyIfMissing);
}
