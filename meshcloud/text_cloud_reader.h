// Plain text point clouds (.xyzn, .npts): one "x y z nx ny nz" line per point.
#pragma once

#include "meshcloud/point_sink.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct TextCloudOptions {
    // Longer lines (not counting the line end) are reported and skipped.
    std::size_t maxLineBytes = std::size_t{1} << 16;
    // Size of the blocks read from the stream.
    std::size_t blockBytes = std::size_t{1} << 20;
    // A first point line holding only a whole number (the point count that scanners write at
    // the top of a .pts list) is skipped instead of reported.
    bool mayStartWithCount = false;
};

// What readTextCloud saw.
struct TextCloudStats {
    bool isStarted = false; // sink.start() succeeded (nothing is read otherwise)
    int64_t lines = 0;      // lines read, a last line without line end included
    int64_t points = 0;     // records handed to the sink
    int64_t malformedLines = 0;
    bool readError = false; // the stream failed while reading (not at its end)
};

// Calls sink.start(), then reads in to its end and hands one record per point line to sink, in
// file order: position (x, y, z) and normal (nx, ny, nz) as written, each parsed as a whole
// decimal number and rounded to float. Blank lines and lines whose first token starts with '#'
// are skipped. A line of any other form (not six numbers, or a value not finite as a float, or
// longer than the limit) is named on err with its line number and skipped. A carriage return
// before a line end is not part of the line.
TextCloudStats readTextCloud(std::istream& in, const std::string& sourceName, PointSink& sink,
                             std::ostream& err, const TextCloudOptions& options = {});
