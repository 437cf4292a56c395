// meshcloud: turns Wavefront OBJ and PLY meshes and text point clouds into point stream files.
// Usage: meshcloud file.obj [more.ply cloud.xyzn ...]; X.obj gives X.pts (its last three
// characters replaced), X.ply, X.xyzn, X.npts and X.las give X.pts.
#include "common/exit_status.h"
#include "common/program_info.h"
#include "common/temporary_files.h"
#include "meshcloud/convert_file.h"

#include <iostream>
#include <string>

namespace {

// Handed to answerInfoRequest() as the text for the help options. It states the exit status and
// the treatment of each extension, so it has to change together with the loop in
// convertFromCommandLine() and with what convertFile() accepts.
constexpr const char* Help =
    "usage: meshcloud X.obj [Y.ply Z.xyzn ...]\n"
    "       meshcloud --help | -h | --version\n"
    "\n"
    "Converts each input on its own into a point stream file named after it with\n"
    ".pts in place of its extension (X.obj gives X.pts). The reader follows the\n"
    "extension, in any letter case:\n"
    "  .obj          triangle mesh: one point per triangle, its centroid, with half\n"
    "                the cross product of two edges (the area) as normal\n"
    "  .ply          ascii or binary; with faces as for .obj, without faces one point\n"
    "                per vertex with its stored normal nx ny nz\n"
    "  .xyzn, .npts  text, one x y z nx ny nz line per point; # lines are skipped\n"
    "  .pts          a text point list as scanners export it (an optional count line,\n"
    "                then x y z nx ny nz lines) gives X.stream.pts; lists without\n"
    "                normals (x y z [intensity] [r g b]) and point stream files are\n"
    "                named and not converted\n"
    "  .las          LAS 1.0 to 1.4, point formats 0 to 10, uncompressed (.laz and\n"
    "                compressed files are refused); normals from extra bytes named\n"
    "                NormalX/nx (y, z) or a triple named normal, else zero normals\n"
    "Positions are read in double precision; far from the origin a global shift is\n"
    "subtracted first, printed and kept beside the output as X.pts.shift.\n"
    "Records that cannot be used are named on standard error and left out; the file\n"
    "is still written, a last line says how many were left out, and the status is 1.\n";

} // namespace

namespace {

// Treats each argument as one input file and folds the results into one exit status. An
// information request is answered first and ends the run before a file is touched.
int convertFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "meshcloud", Help)) {
        return ExitSuccess;
    }
    lineBufferStandardOutput();
    // A call without arguments counts as a success: the hint goes to standard output and the
    // status is ExitSuccess.
    if (argc < 2) {
        std::cout << "Please specify an OBJ file.\n";
        return ExitSuccess;
    }
    int status = ExitSuccess;
    for (int i = 1; i < argc; ++i) {
        // A failed file does not end the loop, and a later success does not reset the status. With
        // three inputs of which the second fails, the third is still converted and the run returns
        // ExitFailed.
        if (!convertFile(argv[i], std::cout, std::cerr)) {
            status = ExitFailed;
        }
    }
    std::cout.flush();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The conversion is passed as a function and runs inside the wrapper, whose return value
    // becomes the exit status of the process.
    return runWithTemporaryFileCleanup("meshcloud", convertFromCommandLine, argc, argv);
}
