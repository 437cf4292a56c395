// meshweld: joins the binary mesh files of one run, in order, into one indexed mesh with shared
// vertices, written in the format the output name's extension names: PLY (binary by default),
// OBJ, STL or OFF. With --frame-of, the vertices are turned back from the frame cloudorder gave
// the named (unsorted) point file to its own frame. With --shift-of, the global shift of the
// named point file (the one the mesh was made from) is added back, so the mesh comes out in the
// user's coordinates. With --fit-to, the vertices are first moved onto the points of the named
// sorted point file, in the frame of the mesh files.
// Usage: meshweld [-o out.ply|out.obj|out.stl|out.off] [--obj] [--ascii] [--normals]
//                 [--frame-of points.pts] [--shift-of sorted.pts] [--min-piece N]
//                 [--open-pieces] [--sparse-pieces sorted.pts] [--fit-to sorted.pts
//                 [--fit-reach EDGES] [--fit-rounds N] [--fit-along-points]]
//                 [--far-patches] [--threads N] [--cancel-folds] [--split-edges]
//                 file.bobj [more.bobj ...]
#include "common/coordinate_shift.h"
#include "common/exit_status.h"
#include "common/point_file.h"
#include "common/program_info.h"
#include "common/replacing_file.h"
#include "common/temporary_files.h"
#include "common/work_threads.h"
#include "meshweld/edge_report.h"
#include "meshweld/far_patches.h"
#include "meshweld/folded_pairs.h"
#include "meshweld/mesh_writer.h"
#include "meshweld/shared_edges.h"
#include "meshweld/small_pieces.h"
#include "meshweld/sparse_pieces.h"
#include "meshweld/stream_frame.h"
#include "meshweld/surface_fit.h"
#include "meshweld/vertex_normals.h"
#include "meshweld/weld_records.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: meshweld [-o out.ply|out.obj|out.stl|out.off] [--obj] [--ascii] [--normals]\n"
    "                [--frame-of points.pts] [--shift-of sorted.pts]\n"
    "                [--min-piece N] [--open-pieces] [--sparse-pieces sorted.pts]\n"
    "                [--fit-to sorted.pts [--fit-reach EDGES] [--fit-rounds N]\n"
    "                [--fit-along-points]] [--threads N]\n"
    "                [--far-patches] [--cancel-folds] [--split-edges]\n"
    "                file.bobj [more.bobj ...]\n";

constexpr const char* Help =
    "usage: meshweld [-o out.ply|out.obj|out.stl|out.off] [--obj] [--ascii] [--normals]\n"
    "                [--frame-of points.pts] [--shift-of sorted.pts]\n"
    "                [--min-piece N] [--open-pieces] [--sparse-pieces sorted.pts]\n"
    "                [--fit-to sorted.pts [--fit-reach EDGES] [--fit-rounds N]\n"
    "                [--fit-along-points]] [--threads N]\n"
    "                [--far-patches] [--cancel-folds] [--split-edges]\n"
    "                file.bobj [more.bobj ...]\n"
    "       meshweld --help | -h | --version\n"
    "\n"
    "Joins the binary mesh files of a run, in order, into one indexed mesh: vertices\n"
    "whose coordinates are bitwise equal become one, triangles that collapse are\n"
    "dropped. Prints the numbers of vertices, triangles, dropped triangles, boundary\n"
    "edges and non-manifold edges (a closed surface has no boundary edges).\n"
    "\n"
    "  -o FILE            the mesh to write (default mesh.ply), in the format its\n"
    "                     extension names: .ply (binary little-endian), .obj, .stl\n"
    "                     (binary) or .off; any other name is refused\n"
    "  --obj              write OBJ text (default name mesh.obj), also under a name\n"
    "                     without one of these extensions\n"
    "  --ascii            PLY or STL as text\n"
    "  --normals          a unit normal per vertex, from the faces around it (PLY and\n"
    "                     OBJ)\n"
    "  --frame-of FILE    turn the mesh back into the frame of this unsorted point file\n"
    "                     (cloudorder's turn, read from its header)\n"
    "  --shift-of FILE    add back the global shift of this point file (the sorted one\n"
    "                     the mesh was made from, its FILE.shift beside it); the mesh\n"
    "                     is then written in double precision\n"
    "  --min-piece N      drop closed pieces of fewer than N triangles (the bubbles\n"
    "                     and specks around noise and outliers) and say how many;\n"
    "                     N% drops those below N percent of the largest piece\n"
    "  --open-pieces      --min-piece and --sparse-pieces drop open pieces too\n"
    "  --cancel-folds     drop the pairs of triangles on the same three vertices\n"
    "                     that face opposite ways (slivers folded onto themselves)\n"
    "                     and say how many\n"
    "  --split-edges      where more than two triangles meet at an edge (two sheets\n"
    "                     touching there), give each sheet its own copies of the\n"
    "                     edge's vertices, moved apart a little, and say how many\n"
    "                     edges and vertices\n"
    "  --far-patches      of the triangles slabwave's mark_far tags as far from the\n"
    "                     points, keep the patches that close a cut of a piece of at\n"
    "                     least ten times their area, drop the others, and say how many\n"
    "  --sparse-pieces FILE\n"
    "                     drop closed pieces on which the points of this point file\n"
    "                     (the sorted one the mesh was made from) lie less than a\n"
    "                     tenth as densely as on the largest piece (bubbles around\n"
    "                     outliers) and say how many\n"
    "  --fit-to FILE      move each vertex along its normal onto the plane of the\n"
    "                     points near it that face its way (its 20 nearest, within\n"
    "                     2 to 6 edge lengths), at most half an edge and never so\n"
    "                     that a triangle turns over, and say how many moved and\n"
    "                     how far: FILE is the sorted point file the mesh was made\n"
    "                     from (cloudorder's output, in the frame of the mesh files),\n"
    "                     read once by z with only a slab of it held\n"
    "  --fit-reach EDGES  with --fit-to: the farthest a vertex moves, in its edge\n"
    "                     lengths (default 0.5)\n"
    "  --fit-along-points\n"
    "                     with --fit-to: move each vertex along the mean normal of\n"
    "                     the points it is fitted to instead of its own (a bulge\n"
    "                     between sparse points is pressed flat, not folded)\n"
    "  --fit-rounds N     with --fit-to: fit N times, each round from the normals and\n"
    "                     edges of the mesh the round before left, reading the point\n"
    "                     file again (default 1)\n"
    "  --threads N        share the passes over the mesh (its folded pairs, edges and\n"
    "                     pieces) and over the points (the count of the sparse\n"
    "                     pieces' points, the fit and its checks) over N threads\n"
    "                     (default: every core this process may use); the output is\n"
    "                     the same for every N\n"
    "  --                 every later argument names an input\n";

struct Arguments {
    std::string outputName;
    bool isObj = false;
    MeshFormat format = MeshFormat::Ply;
    MeshWriteOptions writeOptions;
    // The unsorted point file whose frame the output is written in; empty: as welded.
    std::string frameName;
    // The point file the mesh was made from, whose shift is added back; empty: no shift.
    std::string shiftName;
    std::vector<std::string> inputNames;
    // Closed pieces of fewer triangles, or of less than this percentage of the largest piece's
    // triangles, are dropped; 0: none.
    int64_t minPiece = 0;
    double minPiecePercent = 0.0;
    bool minPieceOpen = false; // open pieces below it go too
    bool farPatches = false;   // far triangles only where they close a small cut
    bool cancelFolds = false;  // pairs of triangles on three vertices facing both ways go
    bool splitEdges = false;   // edges of more than two triangles split into one per sheet
    // The point file whose points support the pieces kept; empty: no such test.
    std::string sparseName;
    // The sorted point file the vertices are fitted to; empty: no fit.
    std::string fitName;
    // How far a vertex may move in one fit, in its edge lengths, and how often the fit runs.
    double fitReach = SurfaceFitOptions{}.largestMove;
    int fitRounds = 1;
    bool fitAlongPoints = false;
    // The threads the passes over the points share their work over.
    int threads = availableCores();
    // The first option of the fit given (they apply only with --fit-to); null: none.
    const char* fitOption = nullptr;
};

// A number following option word at argv[i + 1], at least lowest and below highest; false
// (after saying so on standard error) otherwise.
bool parseNumber(int argc, char** argv, int i, double lowest, double highest, bool isWhole,
                 double& number) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    char* end = nullptr;
    errno = 0;
    number = std::strtod(value, &end);
    if (*value == '\0' || *end != '\0' || errno != 0 || !(number >= lowest) ||
        !(number < highest) || (isWhole && number != std::floor(number))) {
        std::fprintf(stderr, "meshweld: %s needs %s from %g and below %g, not \"%s\"\n%s", argv[i],
                     isWhole ? "a whole number" : "a number", lowest, highest, value, Usage);
        return false;
    }
    return true;
}

// Options may stand anywhere before "--"; everything else names an input. Returns false (after
// saying why on standard error) when the command line is unusable.
bool parseArguments(int argc, char** argv, Arguments& arguments) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (optionsEnded || word.empty() || word[0] != '-') {
            arguments.inputNames.emplace_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--obj") {
            arguments.isObj = true;
        } else if (word == "--ascii") {
            arguments.writeOptions.isAscii = true;
        } else if (word == "--normals") {
            arguments.writeOptions.hasNormals = true;
        } else if (word == "-o") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "meshweld: -o needs an output file name\n%s", Usage);
                return false;
            }
            arguments.outputName = argv[++i];
        } else if (word == "--open-pieces") {
            arguments.minPieceOpen = true;
        } else if (word == "--far-patches") {
            arguments.farPatches = true;
        } else if (word == "--cancel-folds") {
            arguments.cancelFolds = true;
        } else if (word == "--split-edges") {
            arguments.splitEdges = true;
        } else if (word == "--min-piece") {
            const char* value = i + 1 < argc ? argv[i + 1] : "";
            char* end = nullptr;
            errno = 0;
            const double number = std::strtod(value, &end);
            const bool isPercent = *end == '%';
            if (isPercent) {
                ++end;
            }
            if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || !(number < 1e18) ||
                (!isPercent && number != std::floor(number))) {
                std::fprintf(stderr,
                             "meshweld: --min-piece needs a triangle count or a percentage of "
                             "the largest piece (N%%), not \"%s\"\n%s",
                             value, Usage);
                return false;
            }
            if (isPercent) {
                arguments.minPiecePercent = number;
            } else {
                arguments.minPiece = static_cast<int64_t>(number);
            }
            ++i;
        } else if (word == "--fit-to") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "meshweld: --fit-to needs a point file name\n%s", Usage);
                return false;
            }
            arguments.fitName = argv[++i];
        } else if (word == "--fit-reach") {
            if (!parseNumber(argc, argv, i, 0.0, 100.0, false, arguments.fitReach)) {
                return false;
            }
            arguments.fitOption = arguments.fitOption != nullptr ? arguments.fitOption : argv[i];
            ++i;
        } else if (word == "--fit-along-points") {
            arguments.fitAlongPoints = true;
            arguments.fitOption = arguments.fitOption != nullptr ? arguments.fitOption : argv[i];
        } else if (word == "--fit-rounds") {
            double rounds = 0.0;
            if (!parseNumber(argc, argv, i, 1.0, 100.0, true, rounds)) {
                return false;
            }
            arguments.fitRounds = static_cast<int>(rounds);
            arguments.fitOption = arguments.fitOption != nullptr ? arguments.fitOption : argv[i];
            ++i;
        } else if (word == "--threads") {
            const char* value = i + 1 < argc ? argv[i + 1] : "";
            if ((arguments.threads = parseThreadCount(value)) == 0) {
                std::fprintf(
                    stderr,
                    "meshweld: --threads needs a whole number from 1 to %ld, not \"%s\"\n%s",
                    MaxThreadCount, value, Usage);
                return false;
            }
            ++i;
        } else if (word == "--frame-of") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "meshweld: --frame-of needs a point file name\n%s", Usage);
                return false;
            }
            arguments.frameName = argv[++i];
        } else if (word == "--sparse-pieces") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "meshweld: --sparse-pieces needs a point file name\n%s",
                             Usage);
                return false;
            }
            arguments.sparseName = argv[++i];
        } else if (word == "--shift-of") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "meshweld: --shift-of needs a point file name\n%s", Usage);
                return false;
            }
            arguments.shiftName = argv[++i];
        } else {
            std::fprintf(stderr, "meshweld: unknown option %s\n%s", argv[i], Usage);
            return false;
        }
    }
    if (arguments.inputNames.empty()) {
        std::fputs(Usage, stderr);
        return false;
    }
    if (arguments.fitOption != nullptr && arguments.fitName.empty()) {
        std::fprintf(stderr, "meshweld: %s applies to the fit, which only --fit-to asks for\n%s",
                     arguments.fitOption, Usage);
        return false;
    }
    if (arguments.outputName.empty()) {
        arguments.outputName = arguments.isObj ? "mesh.obj" : "mesh.ply";
    }
    // The extension names the format; --obj names it for a name with none that meshweld knows.
    const char* const name = arguments.outputName.c_str();
    const bool isNamed = meshFormatOfName(arguments.outputName, arguments.format);
    if (!isNamed && !arguments.isObj) {
        std::fprintf(stderr,
                     "meshweld: the output name %s ends in no extension meshweld writes; use "
                     ".ply, .obj, .stl or .off (or --obj for OBJ text under any name)\n",
                     name);
        return false;
    }
    if (!isNamed) {
        arguments.format = MeshFormat::Obj;
    }
    if (arguments.isObj && arguments.format != MeshFormat::Obj) {
        std::fprintf(stderr,
                     "meshweld: --obj asks for OBJ text, but the output name %s names "
                     "another format\n",
                     name);
        return false;
    }
    const bool isPly = arguments.format == MeshFormat::Ply;
    if (arguments.writeOptions.isAscii && !isPly && arguments.format != MeshFormat::Stl) {
        std::fprintf(stderr, "meshweld: --ascii applies to PLY and STL; %s is text anyway\n", name);
        return false;
    }
    if (arguments.writeOptions.hasNormals && !isPly && arguments.format != MeshFormat::Obj) {
        std::fprintf(stderr,
                     "meshweld: --normals applies to PLY and OBJ; %s cannot hold vertex "
                     "normals\n",
                     name);
        return false;
    }
    return true;
}

// Says on standard error why the file could not be welded.
void reportWeldFailure(const std::string& name, const WeldFileResult& result) {
    const long long record = static_cast<long long>(result.recordsWelded) + 1;
    const long long offset = static_cast<long long>(result.recordsWelded) * MeshRecordBytes;
    const long long before = static_cast<long long>(result.vertexRecordsBefore);
    switch (result.end) {
    case WeldEnd::CutRecord:
        std::fprintf(stderr,
                     "meshweld: %s is cut short: its length is not a multiple of %d bytes, and "
                     "its last record, at byte offset %lld, has only %d bytes; nothing was "
                     "written\n",
                     name.c_str(), MeshRecordBytes, offset,
                     static_cast<int>(result.cutRecordBytes));
        break;
    case WeldEnd::BadReference:
        if (before == 0) {
            std::fprintf(stderr,
                         "meshweld: %s: triangle record %lld (byte offset %lld) has reference "
                         "%d, but no vertex record comes before it in the file; nothing was "
                         "written\n",
                         name.c_str(), record, offset, static_cast<int>(result.reference));
        } else {
            std::fprintf(stderr,
                         "meshweld: %s: triangle record %lld (byte offset %lld) has reference "
                         "%d, outside -%lld to -1 (the vertex records before it in the file); "
                         "nothing was written\n",
                         name.c_str(), record, offset, static_cast<int>(result.reference), before);
        }
        break;
    case WeldEnd::ReferenceTooFar:
        std::fprintf(stderr,
                     "meshweld: %s: triangle record %lld (byte offset %lld) has reference %d, "
                     "which reaches back further than the %d most recent vertex records that "
                     "are kept; nothing was written\n",
                     name.c_str(), record, offset, static_cast<int>(result.reference),
                     static_cast<int>(DefaultReferenceWindow));
        break;
    case WeldEnd::TooManyVertices:
        std::fprintf(stderr,
                     "meshweld: %s: vertex record %lld would be distinct vertex number %lld, "
                     "more than an index can hold; nothing was written\n",
                     name.c_str(), record, static_cast<long long>(VertexMap::MaxVertices) + 1);
        break;
    case WeldEnd::ReadFailure:
        std::fprintf(stderr,
                     "meshweld: reading %s failed at byte offset %lld; nothing was written\n",
                     name.c_str(), offset);
        break;
    case WeldEnd::EndOfFile:
        break;
    }
}

// Opens the point file name for reading; false (after reporting) when it cannot be opened.
bool openPointFile(const std::string& name, std::ifstream& input) {
    input.open(name, std::ios::binary);
    if (!input.is_open()) {
        const int error = errno;
        std::fprintf(stderr, "meshweld: cannot open the point file %s: %s; nothing was written\n",
                     name.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

void reportShortHeader(const std::string& name) {
    std::fprintf(stderr,
                 "meshweld: the point file %s is shorter than its %d-byte header; nothing was "
                 "written\n",
                 name.c_str(), PointHeaderBytes);
}

// The stream axis cloudorder chose for the point file named by --frame-of (StreamAxisZ, no
// turn, without it); false (after reporting) when its header cannot be read.
bool readFrame(const Arguments& arguments, int& streamAxis) {
    streamAxis = StreamAxisZ;
    if (arguments.frameName.empty()) {
        return true;
    }
    std::ifstream input;
    if (!openPointFile(arguments.frameName, input)) {
        return false;
    }
    if (!readStreamAxis(input, streamAxis)) {
        reportShortHeader(arguments.frameName);
        return false;
    }
    return true;
}

// The global shift of the point file named by --shift-of (in its own frame, that of the mesh
// records), zero without it; false (after reporting) when its header or side file cannot be read.
bool readShift(const Arguments& arguments, CoordinateShift& shift) {
    shift = {};
    if (arguments.shiftName.empty()) {
        return true;
    }
    std::ifstream input;
    if (!openPointFile(arguments.shiftName, input)) {
        return false;
    }
    PointFileHeader header;
    if (!readPointHeader(input, header)) {
        reportShortHeader(arguments.shiftName);
        return false;
    }
    std::string problem;
    if (!readShiftOf(arguments.shiftName, header, shift, problem)) {
        std::fprintf(stderr, "meshweld: %s; nothing was written\n", problem.c_str());
        return false;
    }
    return true;
}

// One round of the fit onto the points of the file named by --fit-to; false (after reporting)
// when the file cannot be read whole, is not sorted or holds a position that is not finite. The
// mesh is then left as it was.
bool fitMeshOnce(const Arguments& arguments, WeldedMesh& mesh, SurfaceFitReport& report,
                 WorkThreads& threads) {
    const char* const name = arguments.fitName.c_str();
    std::ifstream input;
    if (!openPointFile(arguments.fitName, input)) {
        return false;
    }
    PointFileHeader header;
    if (!readPointHeader(input, header)) {
        reportShortHeader(arguments.fitName);
        return false;
    }
    if (header.numPoints < 0) {
        std::fprintf(stderr,
                     "meshweld: the point file %s has a header whose point count is negative "
                     "(%d)%s; nothing was written\n",
                     name, static_cast<int>(header.numPoints), textHeaderHint(header));
        return false;
    }
    SurfaceFitOptions options;
    options.largestMove = arguments.fitReach;
    options.alongPoints = arguments.fitAlongPoints;
    const SurfaceFitResult result = fitToPoints(input, header, mesh, options, report, &threads);
    const long long record = static_cast<long long>(result.record);
    switch (result.outcome) {
    case SurfaceFitOutcome::Done:
        return true;
    case SurfaceFitOutcome::ShortInput:
        std::fprintf(stderr,
                     "meshweld: the point file %s is cut short: its header counts %lld points, "
                     "the file holds %lld%s; nothing was written\n",
                     name, static_cast<long long>(header.numPoints), record,
                     textHeaderHint(header));
        return false;
    case SurfaceFitOutcome::NotSorted:
        std::fprintf(stderr,
                     "meshweld: the point file %s is not sorted by z (point %lld lies below the "
                     "one before it): --fit-to needs cloudorder's output; nothing was written\n",
                     name, record);
        return false;
    case SurfaceFitOutcome::NotFinite:
        std::fprintf(stderr,
                     "meshweld: the point file %s: point %lld has a position that is not finite; "
                     "nothing was written\n",
                     name, record);
        return false;
    case SurfaceFitOutcome::ReadFailed:
        std::fprintf(stderr,
                     "meshweld: reading the point file %s failed at point %lld; nothing was "
                     "written\n",
                     name, record);
        return false;
    }
    return false;
}

// Moves the vertices of mesh onto the points of the file named by --fit-to, in --fit-rounds
// rounds; false as fitMeshOnce. The report counts the vertices that moved over all rounds and
// their moves from where they were welded; the points held are the most of any round.
bool fitMesh(const Arguments& arguments, WeldedMesh& mesh, SurfaceFitReport& report,
             WorkThreads& threads) {
    if (arguments.fitRounds <= 1) {
        return fitMeshOnce(arguments, mesh, report, threads);
    }
    const std::vector<VertexBits> welded = mesh.vertices.vertices();
    SurfaceFitReport round;
    int64_t mostHeld = 0;
    for (int i = 0; i < arguments.fitRounds; ++i) {
        if (!fitMeshOnce(arguments, mesh, round, threads)) {
            return false;
        }
        mostHeld = std::max(mostHeld, round.mostHeld);
    }
    report = round;
    report.mostHeld = mostHeld;
    report.moved = 0;
    report.meanMove = 0.0;
    report.largestMove = 0.0;
    // The fit keeps the vertices in their order, so vertex v is welded vertex v moved.
    const std::vector<VertexBits>& fitted = mesh.vertices.vertices();
    double moveSum = 0.0;
    for (size_t v = 0; v < welded.size(); ++v) {
        if (fitted[v] == welded[v]) {
            continue;
        }
        const std::array<float, 3> from = vertexPosition(welded[v]);
        const std::array<float, 3> to = vertexPosition(fitted[v]);
        double squared = 0.0;
        for (size_t axis = 0; axis < 3; ++axis) {
            const double d = double{to[axis]} - from[axis];
            squared += d * d;
        }
        const double distance = std::sqrt(squared);
        moveSum += distance;
        report.largestMove = std::max(report.largestMove, distance);
        ++report.moved;
    }
    report.unmoved = static_cast<int64_t>(welded.size()) - report.moved;
    report.meanMove = report.moved > 0 ? moveSum / static_cast<double>(report.moved) : 0.0;
    return true;
}

// Welds every input in order into mesh (on the threads); false (after reporting) at the first
// that fails.
bool weldInputs(const std::vector<std::string>& names, WeldedMesh& mesh, WorkThreads& threads) {
    for (const std::string& name : names) {
        std::ifstream input(name, std::ios::binary);
        if (!input.is_open()) {
            const int error = errno;
            std::fprintf(stderr, "meshweld: cannot open %s: %s; nothing was written\n",
                         name.c_str(), std::strerror(error));
            return false;
        }
        const WeldFileResult result =
            weldMeshRecords(input, mesh, DefaultReferenceWindow, &threads);
        if (result.end != WeldEnd::EndOfFile) {
            reportWeldFailure(name, result);
            return false;
        }
    }
    return true;
}

// Drops the pieces the points of --sparse-pieces hardly touch, going on from the split the step
// before left when there is one; false (after reporting) when that file cannot be read whole.
bool dropSparse(const Arguments& arguments, WeldedMesh& mesh, DroppedPieces& dropped,
                WorkThreads& threads, MeshPieces& split) {
    std::ifstream input;
    if (!openPointFile(arguments.sparseName, input)) {
        return false;
    }
    if (!dropSparsePieces(mesh, input, arguments.minPieceOpen, dropped, &threads, &split)) {
        std::fprintf(stderr,
                     "meshweld: the point file %s is shorter than a point file header or than "
                     "the count in its header, or that count is negative; nothing was "
                     "written\n",
                     arguments.sparseName.c_str());
        return false;
    }
    return true;
}

// Writes the mesh under a temporary name beside the output and renames it into place.
bool writeOutput(const Arguments& arguments, const WeldedMesh& mesh, int streamAxis,
                 const CoordinateShift& shift) {
    ReplacingFile output(arguments.outputName);
    MeshWriteOptions options = arguments.writeOptions;
    options.streamAxis = streamAxis;
    if (!output.openOrReport(std::cerr, "meshweld", isTextFormat(arguments.format, options))) {
        return false;
    }
    options.shift = shift;
    const bool isWritten = writeMesh(output.stream(), mesh, arguments.format, options);
    if (!isWritten) {
        output.stream().setstate(std::ios::badbit); // the commit reports it with its cause
    }
    return output.commitOrReport(std::cerr, "meshweld");
}

} // namespace

namespace {

int weldFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "meshweld", Help)) {
        return ExitSuccess;
    }
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        return ExitRefused;
    }
    int streamAxis = StreamAxisZ;
    if (!readFrame(arguments, streamAxis)) {
        return ExitFailed;
    }
    CoordinateShift shift;
    if (!readShift(arguments, shift)) {
        return ExitFailed;
    }
    // The side file holds the shift in the frame of the mesh records; the output is turned back.
    shift = turnShiftBack(shift, streamAxis);
    if (!shift.isZero() && arguments.format == MeshFormat::Stl && !arguments.writeOptions.isAscii) {
        std::fprintf(stderr,
                     "meshweld: binary STL holds single-precision coordinates only, which would "
                     "lose the mesh at the global shift %s; write PLY, OBJ, OFF or ASCII STL "
                     "instead; nothing was written\n",
                     formatShift(shift).c_str());
        return ExitRefused;
    }
    // The threads the weld and the passes over the mesh and over the points share their work
    // over.
    WorkThreads threads(arguments.threads);
    WeldedMesh mesh;
    if (!weldInputs(arguments.inputNames, mesh, threads)) {
        return ExitFailed;
    }
    const int64_t folds = arguments.cancelFolds ? cancelFoldedPairs(mesh, &threads) : 0;
    const FarPatches farPatches =
        arguments.farPatches ? closeFarPatches(mesh, &threads) : FarPatches{};
    // Before the pieces are counted: a bubble that touched the surface along an edge alone is a
    // piece of its own once split off. The copies' bits differ, so no later rebuild welds them.
    const SharedEdgeSplits splits =
        arguments.splitEdges ? splitSharedEdges(mesh, &threads) : SharedEdgeSplits{};
    // The pieces as the small ones' step leaves them, for the sparse ones' step to go on from,
    // and as that leaves them, with the edge counts of the mesh while it stays as it is.
    MeshPieces split;
    const DroppedPieces pieces =
        dropSmallClosedPieces(mesh, arguments.minPiece, arguments.minPiecePercent,
                              arguments.minPieceOpen, &split, &threads);
    DroppedPieces sparse;
    if (!arguments.sparseName.empty() && !dropSparse(arguments, mesh, sparse, threads, split)) {
        return ExitFailed;
    }
    SurfaceFitReport fit;
    if (!arguments.fitName.empty() && !fitMesh(arguments, mesh, fit, threads)) {
        return ExitFailed;
    }
    // The fit moves vertices only: the triangles, and with them the edges, are those of the split
    // when one is left.
    const EdgeCounts edges = split.root.empty()
                                 ? countEdges(mesh.triangles, mesh.vertices.size(), &threads)
                                 : split.edges;
    if (!writeOutput(arguments, mesh, streamAxis, shift)) {
        return ExitFailed;
    }
    std::printf("vertices: %lld\n", static_cast<long long>(mesh.vertices.size()));
    std::printf("triangles: %lld\n", static_cast<long long>(mesh.triangles.size()));
    std::printf("dropped triangles: %lld\n", static_cast<long long>(mesh.droppedTriangles));
    std::printf("boundary edges: %lld\n", static_cast<long long>(edges.boundaryEdges));
    std::printf("non-manifold edges: %lld\n", static_cast<long long>(edges.nonManifoldEdges));
    if (arguments.cancelFolds) {
        std::printf("folded pairs dropped: %lld\n", static_cast<long long>(folds));
    }
    if (arguments.splitEdges) {
        std::printf("shared edges split: %lld (%lld vertices added)\n",
                    static_cast<long long>(splits.edges), static_cast<long long>(splits.vertices));
    }
    if (arguments.farPatches) {
        std::printf("far patches kept: %lld (%lld triangles), dropped: %lld (%lld triangles)\n",
                    static_cast<long long>(farPatches.keptPatches),
                    static_cast<long long>(farPatches.keptTriangles),
                    static_cast<long long>(farPatches.droppedPatches),
                    static_cast<long long>(farPatches.droppedTriangles));
    }
    if (arguments.minPiece > 1 || arguments.minPiecePercent > 0.0) {
        std::printf(arguments.minPieceOpen ? "small pieces dropped: %lld (%lld triangles)\n"
                                           : "small closed pieces dropped: %lld (%lld triangles)\n",
                    static_cast<long long>(pieces.pieces),
                    static_cast<long long>(pieces.triangles));
    }
    if (!arguments.sparseName.empty()) {
        std::printf(
            arguments.minPieceOpen ? "sparse pieces dropped: %lld (%lld triangles)\n"
                                   : "sparse closed pieces dropped: %lld (%lld triangles)\n",
            static_cast<long long>(sparse.pieces), static_cast<long long>(sparse.triangles));
    }
    if (!arguments.fitName.empty()) {
        std::printf("vertices fitted to %s: %lld moved (mean %.3g, largest %.3g), %lld stayed; "
                    "at most %lld of its %lld points held\n",
                    arguments.fitName.c_str(), static_cast<long long>(fit.moved), fit.meanMove,
                    fit.largestMove, static_cast<long long>(fit.unmoved),
                    static_cast<long long>(fit.mostHeld), static_cast<long long>(fit.points));
    }
    std::printf("wrote %s\n", arguments.outputName.c_str());
    if (!shift.isZero()) {
        std::printf("global shift added: %s\n", formatShift(shift).c_str());
    }
    return ExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("meshweld", weldFromCommandLine, argc, argv);
}
