// PLY input of meshcloud: the header (format, elements, properties) and the body in ASCII or
// binary of either byte order. A PLY with faces gives one point per triangle, like an OBJ mesh;
// a PLY of vertices with normals gives one point per vertex.
#pragma once

#include "meshcloud/ply_header.h"
#include "meshcloud/point_sink.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct PlyReadOptions {
    // Size of the whole input in bytes, or -1 when unknown. When known, element counts whose
    // records cannot fit in what follows the header are refused before any record is read.
    int64_t inputBytes = -1;
    // Size of the blocks read from the stream.
    std::size_t blockBytes = std::size_t{1} << 20;
    // Longest ASCII body line (a polygon with very many vertices is one line).
    std::size_t maxAsciiLineBytes = std::size_t{1} << 24;
};

enum class PlyContent { None, Mesh, Cloud };

// What readPly saw. isRead is false when the input was refused or found broken: problem then
// says why, starting with the source name (and line number for ASCII lines), and the sink must
// be discarded. A sink whose start() failed leaves isRead false with an empty problem.
struct PlyReadStats {
    bool isRead = false;
    std::string problem;
    PlyContent content = PlyContent::None;
    int64_t vertices = 0;            // vertex records read
    int64_t faces = 0;               // face records read (mesh)
    int64_t points = 0;              // records handed to the sink
    int64_t degenerateTriangles = 0; // dropped for a non-finite normal, with the warning on out
    int64_t invalidFaces = 0;        // skipped for bad vertex indices, named on err
    int64_t skippedVertices = 0;     // cloud vertices skipped for non-finite values, named on err
};

// Reads a PLY from in and hands its points to sink, in file order.
// Mesh (a face element with at least one record, listing its corners in vertex_indices or
// vertex_index): the vertex positions are kept in memory, and each face of n >= 3 corners is
// cut into the fan (0, i, i + 1), i = 1 .. n - 2, each triangle made by trianglePoint; a
// triangle with a non-finite normal is dropped with "WARNING: degenerate triangle triangle for
// %d\n" (the face number, from 1) on out. A face with fewer than 3 corners or a corner outside
// the vertices is skipped whole with a message on err.
// Cloud (no faces, vertices with nx, ny and nz): one point per vertex, position and normal as
// stored (converted to float), streamed; a vertex with a value that is not finite as a float is
// skipped with a message on err.
// A PLY that is neither is refused. sink.start() is called once the header has been accepted.
PlyReadStats readPly(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const PlyReadOptions& options = {});
