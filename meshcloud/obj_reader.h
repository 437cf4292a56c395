// Mesh to points: reads the OBJ subset of vertex and face lines and makes one
// oriented point per triangle, its centroid with the area-weighted normal.
#pragma once

#include "common/point_file.h"
#include "common/vec3f.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The result for one input file: records in the order of the face lines and the box around
// their positions. An empty cloud has the box (0, 0, 0) to (0, 0, 0).
struct PointCloud {
    std::vector<PointRecord> records;
    Vec3f boxMin;
    Vec3f boxMax;
};

// A set of separator characters for splitLine, looked up in one step per character.
class SeparatorSet {
  public:
    explicit SeparatorSet(std::string_view separators);
    bool contains(char c) const { return table_[static_cast<unsigned char>(c)]; }

  private:
    std::array<bool, 256> table_{};
};

// The separators of OBJ lines: the space and the tab.
const SeparatorSet& objSeparators();

// Splits a line into tokens: every separator ends the current token and empty tokens are
// dropped. Stores at most maxTokens tokens (views into line) and returns how many it stored;
// it stops looking once maxTokens were found.
std::size_t splitLine(std::string_view line, const SeparatorSet& separators,
                      std::string_view* tokens, std::size_t maxTokens);
// All tokens of a line.
std::vector<std::string_view> splitLine(std::string_view line, std::string_view separators);

// atof on a token: the longest prefix that is a floating-point number as strtod reads it
// (leading white space, sign, decimal or hexadecimal forms, inf, nan), converted to double;
// a token without one gives 0. Exactly std::atof's value, without needing a terminating NUL.
double parseAtof(std::string_view token);

// atoi on a token: leading white space, an optional sign and decimal digits; a token without
// digits gives 0. Values beyond the range of int64_t saturate instead of overflowing, which
// keeps every out-of-range face number out of range.
int64_t parseAtoi(std::string_view token);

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
    int64_t lines = 0;           // lines read, the last one without line end included
    int64_t vertexLines = 0;     // "v" lines of at least 4 tokens (the vertex counter)
    int64_t faceLines = 0;       // "f" lines of at least 4 tokens (the face counter)
    int64_t degenerateFaces = 0; // dropped for a non-finite normal (with the warning)
    int64_t invalidFaces = 0;    // skipped for a vertex number outside the vertex list
    int64_t overlongLines = 0;   // skipped for exceeding maxLineBytes
    bool readError = false;      // the stream failed while reading (not at its end)
};

// Empties cloud (records and box), reads OBJ text from in to its end, appends one record per
// kept triangle and computes the bounds. Progress lines and the degenerate-triangle warning go
// to out with their fixed wording; skipped faces and lines go to err, naming sourceName and the
// line number. A carriage return before a line end (or before the end of the input) is not
// part of the line; a last line without line end is processed. Returns the statistics; with
// readError set the cloud holds what was read before the failure.
ObjReadStats readObj(std::istream& in, const std::string& sourceName, PointCloud& cloud,
                     std::ostream& out, std::ostream& err, const ObjReadOptions& options = {});

// The point of one triangle: position ((a + b) + c) / 3 and normal
// ((b - a) x (c - a)) / 2, all in single precision.
PointRecord trianglePoint(Vec3f a, Vec3f b, Vec3f c);

// Box around positions added one at a time: the first sets both corners, each later one lowers
// boxMin on an axis where it compares smaller and raises boxMax where it compares larger; a
// component that compares neither (equal, or not a number) changes nothing.
struct PositionBounds {
    Vec3f boxMin;
    Vec3f boxMax;
    bool isEmpty = true;
    void add(Vec3f position);
};

// Sets boxMin and boxMax to the componentwise minimum and maximum of the records' positions;
// with no records they stay as they are.
void computeBounds(PointCloud& cloud);

// Writes the header and all records to fileName through a ReplacingFile, so the name holds
// either the old file or the whole new one. On failure writes a message naming the file to
// err and returns false. A cloud of more than INT32_MAX records cannot be written.
bool writePointFile(const std::string& fileName, const PointCloud& cloud, std::ostream& err);

// The output name of an argument: without its last three characters, followed by "pts"; a
// name shorter than three characters keeps all of them.
std::string pointFileNameFor(const std::string& objName);

// One argument of meshcloud: reads objName and writes its point file. An input that cannot
// be opened or read, an output name equal to the input's, or an output that cannot be written
// gives a message on err, leaves any existing output file untouched and returns false. Faces
// skipped for a vertex number outside the vertex list and overlong lines are named on err; the
// point file is still written without them, and the result is false.
bool convertObjFile(const std::string& objName, std::ostream& out, std::ostream& err,
                    const ObjReadOptions& options = {});
