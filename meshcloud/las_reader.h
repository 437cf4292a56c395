// LAS input of meshcloud: uncompressed LAS 1.0 to 1.4, point formats 0 to 10, read as a stream
// of point records (one block in memory at a time). Positions are the records' integers times
// the header's scale plus its offset, in double precision, handed to the sink's global shift;
// normals come from extra bytes when the file describes them (las_header.h).
#pragma once

#include "meshcloud/las_header.h"
#include "meshcloud/point_sink.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct LasReadOptions {
    // Size of the whole input in bytes, or -1 when unknown (see readLasLayout).
    int64_t inputBytes = -1;
    // Size of the blocks of records read from the stream (at least one record is read at once).
    std::size_t blockBytes = std::size_t{1} << 20;
};

// What readLas saw. isRead is false when the input was refused or found broken: problem then
// says why, starting with the source name, and the sink must be discarded. A sink whose start()
// failed leaves isRead false with an empty problem.
struct LasReadStats {
    bool isRead = false;
    std::string problem;
    LasLayout layout;
    int64_t points = 0;         // records handed to the sink
    int64_t missingNormals = 0; // records whose normal was marked as no data (zero normal)
    int64_t skippedPoints = 0;  // records left out, their position or normal not finite
};

// Reads the layout, calls sink.start(), then hands one record per point to sink in file order:
// position as above, normal from the extra bytes or, without them, zero. A record whose stored
// position (after the shift) or normal is not finite as a float is left out; their number is
// said once on err. On out: "meshcloud: NAME has no normals (...); its N points are written
// with zero normals" for a cloud without them, naming any partial set of normal fields found.
LasReadStats readLas(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const LasReadOptions& options = {});
