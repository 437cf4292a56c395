// The global shift: survey clouds carry coordinates far from the origin (projected coordinates
// in metres run to millions), where single precision keeps only a few bits of the cloud's own
// detail. Readers subtract a shift in double precision before positions become floats; the
// shift rides with the point file in a small text file beside it, and the mesh writer adds it
// back in double precision.
#pragma once

#include "common/point_file.h"

#include <string>
#include <string_view>

// User coordinates = stored (local) coordinates + shift, per axis, in double precision.
struct CoordinateShift {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    double operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
    bool isZero() const { return x == 0.0 && y == 0.0 && z == 0.0; }
};

// Coordinates below this magnitude are kept as they are: single precision spaces them at
// 1/1024 of a unit or finer.
inline constexpr double UnshiftedLimit = 10000.0;
// Shifts are whole multiples of this, so that a cloud placed at a round offset keeps exactly the
// local values it would have at the origin, and the shift reads as the offset.
inline constexpr double ShiftStep = 100.0;
// From this magnitude on every double is a whole number and c / ShiftStep may not come back
// exactly; such a coordinate is its own shift.
inline constexpr double WholeDoubleLimit = 0x1p52;

// The shift chosen from the first point of a cloud: on each axis whose coordinate c has
// |c| >= UnshiftedLimit, ShiftStep * round(c / ShiftStep) in double precision (the nearest
// multiple of 100, halves away from zero), or c itself from WholeDoubleLimit on; 0 on the other
// axes and for a coordinate that is not finite. Every coordinate of a cloud whose extent along
// an axis is E then lies within E + 50 of the shift there (E + UnshiftedLimit when unshifted).
// The 50 costs at most the float spacing below 64 (2^-17, about 8e-6 units), so a cloud keeps
// the detail it would have at the origin unless it spans less than about a unit.
CoordinateShift shiftForFirstPoint(double x, double y, double z);

// The local value of one coordinate: (c - shift) rounded once to float. False when that is not
// finite as a float (c itself not finite, or farther from the shift than single precision
// reaches); local is then unspecified.
bool shiftToLocal(double c, double shift, float& local);

// Turns the shift with the stream-axis turn of a point file (axis 0: (x, y, z) becomes
// (-z, y, x); axis 1: (x, -z, y); otherwise unchanged), and back. Swaps and negations only, so
// every value comes back exactly.
CoordinateShift turnShift(const CoordinateShift& shift, int streamAxis);
CoordinateShift turnShiftBack(const CoordinateShift& shift, int streamAxis);

// The side file of a point file: its name with ".shift" appended.
std::string shiftFileNameFor(const std::string& pointFileName);

// The text of a side file: three lines
//   coordinate shift
//   shift X Y Z
//   of N points in box MINX MINY MINZ MAXX MAXY MAXZ
// with the shift as the shortest decimals that read back as the same doubles, and the header of
// the point file it belongs to (box as the shortest decimals of its floats), so that a side file
// left beside another point file is recognised.
std::string formatShiftFile(const CoordinateShift& shift, const PointFileHeader& header);

// Parses the text of a side file (a final line end optional, "\r\n" accepted). False, with a
// reason in problem, when it is not of the form above or the shift is not finite.
bool parseShiftFile(std::string_view text, CoordinateShift& shift, PointFileHeader& header,
                    std::string& problem);

// The shift of the point file pointFileName, whose header is given: the zero shift when it has
// no side file; otherwise the side file's shift. False, with a reason in problem naming the
// side file, when the side file cannot be read or parsed, or belongs to another header (count
// or box differ; NaN box values match NaN).
bool readShiftOf(const std::string& pointFileName, const PointFileHeader& header,
                 CoordinateShift& shift, std::string& problem);

// Makes the side file of pointFileName say shift for header: written through a temporary file
// and renamed into place, or, for the zero shift, any existing side file removed (a point file
// without one has the zero shift). False, with a reason in problem, when that failed.
// Writers call it for a non-zero shift before the point file takes its name, and for the zero
// shift only after: a crash in between then leaves a side file whose header is not the point
// file's, which readShiftOf refuses, never a shifted point file without its side file.
bool writeShiftOf(const std::string& pointFileName, const PointFileHeader& header,
                  const CoordinateShift& shift, std::string& problem);

// Writes the shortest decimals that read back as value, without an exponent for magnitudes from
// 1e-4 to below 1e15 (so 500000 stays 500000), at first; at most ShortestPlainBytes characters.
// Returns the end of the text.
inline constexpr int ShortestPlainBytes = 48;
char* writeShortestPlain(char* first, double value);

// "X Y Z": the shift as the shortest decimals that read back as the same doubles.
std::string formatShift(const CoordinateShift& shift);
