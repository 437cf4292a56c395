// meshgen: deterministic test data.
//   meshgen obj <shape> <triangles> <out.obj>  closed outward triangle mesh (indexed OBJ)
//   meshgen bobj <shape> <triangles> <out.bobj> the same mesh as a binary mesh file
//   meshgen pts <shape> <points> <out.pts>     points sampled on the surface (unsorted)
// Shapes: sphere (radius 1), torus (radii 1 and 0.4, axis z), box2 (two disjoint unit cubes).
#include "common/exit_status.h"
#include "common/program_info.h"
#include "common/temporary_files.h"
#include "tools/meshgen/shapes.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr const char* Usage = "usage: meshgen obj <sphere|torus|box2> <triangles> <out.obj>\n"
                              "       meshgen bobj <sphere|torus|box2> <triangles> <out.bobj>\n"
                              "       meshgen pts <sphere|torus|box2> <points> <out.pts>\n";

// A decimal count of digits only, at most limit.
bool parseCount(std::string_view text, int64_t limit, int64_t& value) {
    // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the multiplication below
    // cannot overflow. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    // Written before the text is known to be good: "12x" returns false but leaves 12 behind, so
    // callers must look at the result first.
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= limit;
}

} // namespace

namespace {

// Checks all arguments before a writer opens the output. Bad arguments end in ExitRefused with the
// usage text, a writer that returns false in ExitFailed.
int generateFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "meshgen", Usage)) {
        return ExitSuccess;
    }
    // The program name, mode, shape, count and output name.
    if (argc != 5) {
        std::cerr << Usage;
        return ExitRefused;
    }
    const std::string_view mode = argv[1];
    Shape shape = Shape::Sphere;
    int64_t count = 0;
    const std::string outName = argv[4];
    if ((mode != "obj" && mode != "bobj" && mode != "pts") || !parseShape(argv[2], shape) ||
        outName.empty()) {
        std::cerr << Usage;
        return ExitRefused;
    }
    if (mode == "obj" || mode == "bobj") {
        // parseCount accepts 0, which is no use for a mesh, so the lower bound is tested here.
        if (!parseCount(argv[3], MaxMeshTriangles, count) || count < 1) {
            std::cerr << "meshgen: the triangle count must be a number from 1 to "
                      << MaxMeshTriangles << '\n'
                      << Usage;
            return ExitRefused;
        }
        const TriangleMesh mesh = makeMesh(shape, count);
        if (mode == "bobj") {
            if (!writeBinaryMeshFile(outName, mesh, std::cerr)) {
                return ExitFailed;
            }
            // The binary form repeats corners for each triangle, so this reports three vertex
            // records per triangle instead of the size of the shared vertex list. A sphere of 20
            // triangles has 12 vertices but gives 60 vertex records.
            std::cout << "wrote " << outName << ": " << 3 * mesh.triangles.size()
                      << " vertex records, " << mesh.triangles.size() << " triangle records\n";
            return ExitSuccess;
        }
        // Becomes the first line of the OBJ file. It is built from the shape, the requested count
        // and the resulting sizes, but not the output name, so the same request gives the same
        // text under another file name.
        const std::string comment = std::string("meshgen obj ") + argv[2] + " " + argv[3] + ": " +
                                    std::to_string(mesh.vertices.size()) + " vertices, " +
                                    std::to_string(mesh.triangles.size()) + " triangles";
        if (!writeObjFile(outName, mesh, comment, std::cerr)) {
            return ExitFailed;
        }
        std::cout << "wrote " << outName << ": " << mesh.vertices.size() << " vertices, "
                  << mesh.triangles.size() << " triangles\n";
        return ExitSuccess;
    }
    // The limit is that of the header's 32-bit point count. Zero is allowed here and gives a file
    // with a header and no records.
    if (!parseCount(argv[3], std::numeric_limits<int32_t>::max(), count)) {
        std::cerr << "meshgen: the point count must be a number from 0 to "
                  << std::numeric_limits<int32_t>::max() << '\n'
                  << Usage;
        return ExitRefused;
    }
    if (!writeSampledPointFile(outName, shape, count, std::cerr)) {
        return ExitFailed;
    }
    std::cout << "wrote " << outName << ": " << count << " points\n";
    return ExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("meshgen", generateFromCommandLine, argc, argv);
}
