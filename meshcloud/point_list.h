// Telling what a ".pts" input is: the suite's binary point stream file, or a text point list as
// scanners export it (an optional first line with the point count, then one line per point:
// "x y z [intensity] [r g b]", or "x y z nx ny nz" where the list carries normals).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

enum class PointListKind {
    StreamFile,     // the size is the header's 28 bytes plus 24 bytes per record it counts
    WithNormals,    // text, six numbers a line, the last three a unit vector (within 10 %)
    WithoutNormals, // text, 3, 4, 6 (colours) or 7 numbers a line
    Unknown         // neither
};

struct PointListProbe {
    PointListKind kind = PointListKind::Unknown;
    int64_t fileBytes = 0;
    int64_t headerCount = 0;   // the count a binary header would hold (StreamFile, Unknown)
    int valuesPerLine = 0;     // numbers on the first point line (text kinds)
    bool hasCountLine = false; // the text starts with a line holding only a whole number
};

// Reads as much of in as the decision needs (the first 28 bytes, and up to 64 KiB of text).
// fileBytes is the size of the whole input.
PointListProbe probePointList(std::istream& in, int64_t fileBytes);

// One phrase naming what the probe found, for messages: "a point stream file (12 records)",
// "a text point list without normals (x y z intensity r g b lines)", ...
std::string describePointList(const PointListProbe& probe);
