// Mesh to points: reads the OBJ subset of vertex and face lines and makes one oriented point
// per triangle (see trianglePoint). The vertices are kept in memory, the points stream on.
#pragma once

#include "meshcloud/point_sink.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Limits and reporting of readObj.
struct ObjReadOptions {
    // Longer lines (not counting the line end) are skipped with a message on the error stream;
    // shorter ones are processed whole, however long.
    std::size_t maxLineBytes = std::size_t{1} << 20;
    // Size of the blocks read from the stream.
    std::size_t blockBytes = std::size_t{1} << 20;
};

// What readObj saw; vertexLines and faceLines are the numbers the progress lines print.
struct ObjReadStats {
    bool isStarted = false;      // sink.start() succeeded (nothing is read otherwise)
    int64_t lines = 0;           // lines read, the last one without line end included
    int64_t vertexLines = 0;     // "v" lines of at least 4 tokens (the vertex counter)
    int64_t faceLines = 0;       // "f" lines of at least 4 tokens (the face counter)
    int64_t degenerateFaces = 0; // dropped for a non-finite normal (with the warning)
    int64_t invalidFaces = 0;    // skipped for a vertex number outside the vertex list
    int64_t overlongLines = 0;   // skipped for exceeding maxLineBytes
    bool readError = false;      // the stream failed while reading (not at its end)
};

// Calls sink.start(), then reads OBJ text from in to its end and hands one record per kept
// triangle to sink, in the order of the face lines. Progress lines and the degenerate-triangle
// warning go to out with their fixed wording; skipped faces and lines go to err, naming
// sourceName and the line number. A carriage return before a line end (or before the end of
// the input) is not part of the line; a last line without line end is processed. Returns the
// statistics; with readError set the sink has received what was read before the failure.
ObjReadStats readObj(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const ObjReadOptions& options = {});
