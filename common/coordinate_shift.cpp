/*
 * Picks a per-axis shift that keeps large coordinates small enough for floats, turns it along with
 * a cloud, and keeps it in a text side file next to the point file. Writing stores the point
 * file's count and box beside the shift; reading parses that text and accepts the shift only if
 * count and box match the header the caller passes. The formatter and the parser must therefore
 * agree on every word, and numbers must survive the trip through text unchanged. File functions
 * return false with the cause in problem and print nothing themselves.
 */
#include "common/coordinate_shift.h"

#include "common/replacing_file.h"
#include "common/stream_axis.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace {

constexpr std::string_view TitleLine = "coordinate shift";
constexpr std::string_view ShiftWord = "shift";
constexpr std::string_view BoxWords[] = {"of", "points", "in", "box"};

double shiftOfCoordinate(double c) {
    // A coordinate that is not finite also gets 0, so an odd first point cannot make the shift
    // itself infinite or NaN.
    if (!std::isfinite(c) || std::fabs(c) < UnshiftedLimit) {
        return 0.0;
    }
    if (std::fabs(c) >= WholeDoubleLimit) {
        return c;
    }
    // Rounds to the nearest multiple of the step: a coordinate of 2.6 steps gives a shift of 3
    // steps and leaves -0.4 steps, so the first point's remainder is about half a step at most.
    return ShiftStep * std::round(c / ShiftStep);
}

template <typename Number> void appendShortest(std::string& text, Number value) {
    char digits[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value,
    // whatever the locale. The header comparison after a reload depends on that.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

void appendShortestPlain(std::string& text, double value) {
    char digits[ShortestPlainBytes];
    text.append(digits, writeShortestPlain(digits, value));
}

// Splits off the next word (up to a space or the end) from rest.
bool nextWord(std::string_view& rest, std::string_view& word) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return false;
    }
    rest.remove_prefix(start);
    // find gives npos for the last word on a line; the minimum turns that into the remaining
    // length.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    word = rest.substr(0, end);
    rest.remove_prefix(end);
    return true;
}

// The number must fill its whole word: "12x" fails, as does a value out of the type's range. The
// word is consumed even when parsing fails.
template <typename Number> bool parseWord(std::string_view& rest, Number& value) {
    std::string_view word;
    if (!nextWord(rest, word)) {
        return false;
    }
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

bool nextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) {
        return false;
    }
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    line = rest.substr(0, end);
    // The last line may lack a newline; the minimum then keeps the cut from going past the end.
    // Text ending in a newline yields no extra empty line.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

// Compares bits, so -0 and +0 differ, but takes any two NaNs as equal: text need not preserve a
// NaN's payload, and with == a box holding NaN would never match its own side file.
bool sameFloat(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

bool sameHeader(const PointFileHeader& a, const PointFileHeader& b) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!sameFloat(a.boxMin[axis], b.boxMin[axis]) ||
            !sameFloat(a.boxMax[axis], b.boxMax[axis])) {
            return false;
        }
    }
    return a.numPoints == b.numPoints;
}

} // namespace

char* writeShortestPlain(char* first, double value) {
    const double magnitude = std::fabs(value);
    // Zero is named separately because it lies below the lower bound. In the plain range 500000 is
    // written as "500000", where the shortest form would be "5e+05"; 0.00001 falls outside and
    // becomes "1e-05". The result is not null-terminated; the returned pointer marks its end.
    const bool isPlain = value == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15);
    const auto result =
        isPlain ? std::to_chars(first, first + ShortestPlainBytes, value, std::chars_format::fixed)
                : std::to_chars(first, first + ShortestPlainBytes, value);
    return result.ptr;
}

CoordinateShift shiftForFirstPoint(double x, double y, double z) {
    return {shiftOfCoordinate(x), shiftOfCoordinate(y), shiftOfCoordinate(z)};
}

// Subtracts in double and narrows only the difference: 450123.26 with shift 450000 becomes 123.26,
// while a float near 450123 can only step by 1/32.
bool shiftToLocal(double c, double shift, float& local) {
    const double difference = c - shift;
    // The negated test also catches NaN, and it must precede the cast, since converting a double
    // beyond float's range is undefined.
    if (!(std::fabs(difference) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return false;
    }
    local = static_cast<float>(difference);
    return std::isfinite(local);
}

// Follows the same component rule as the turn of the points, so turned local plus turned shift
// equals the turned global position. For axis x, (10, 20, 30) becomes (-30, 20, 10).
CoordinateShift turnShift(const CoordinateShift& shift, int streamAxis) {
    if (streamAxis == StreamAxisX) {
        return {-shift.z, shift.y, shift.x};
    }
    if (streamAxis == StreamAxisY) {
        return {shift.x, -shift.z, shift.y};
    }
    return shift;
}

// Exact inverse of turnShift for the same axis: for axis x, (-30, 20, 10) gives (10, 20, 30)
// again.
CoordinateShift turnShiftBack(const CoordinateShift& shift, int streamAxis) {
    if (streamAxis == StreamAxisX) {
        return {shift.z, shift.y, -shift.x};
    }
    if (streamAxis == StreamAxisY) {
        return {shift.x, shift.z, -shift.y};
    }
    return shift;
}

std::string shiftFileNameFor(const std::string& pointFileName) {
    return pointFileName + ".shift";
}

std::string formatShift(const CoordinateShift& shift) {
    std::string text;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis > 0) {
            text += ' ';
        }
        appendShortestPlain(text, shift[axis]);
    }
    return text;
}

// Produces three lines, for example "coordinate shift", "shift 450000 0 0" and "of 12 points in
// box 0 0 0 1 2 3", with the box minimum before the maximum.
std::string formatShiftFile(const CoordinateShift& shift, const PointFileHeader& header) {
    std::string text(TitleLine);
    text += '\n';
    text += ShiftWord;
    text += ' ';
    text += formatShift(shift);
    text += "\nof ";
    appendShortest(text, header.numPoints);
    text += " points in box";
    for (const Vec3f* corner : {&header.boxMin, &header.boxMax}) {
        for (int axis = 0; axis < 3; ++axis) {
            text += ' ';
            appendShortest(text, (*corner)[axis]);
        }
    }
    text += '\n';
    return text;
}

// Parses into local copies and assigns shift and header only at the end, so a failure changes
// nothing but problem.
bool parseShiftFile(std::string_view text, CoordinateShift& shift, PointFileHeader& header,
                    std::string& problem) {
    std::string_view rest = text;
    std::string_view line;
    if (!nextLine(rest, line) || line != TitleLine) {
        problem = "its first line is not \"coordinate shift\"";
        return false;
    }
    std::string_view word;
    CoordinateShift read;
    // The reads consume the line from left to right, so their order is the file's format. The
    // final nextWord must fail, which refuses a fourth number.
    if (!nextLine(rest, line) || !nextWord(line, word) || word != ShiftWord ||
        !parseWord(line, read.x) || !parseWord(line, read.y) || !parseWord(line, read.z) ||
        nextWord(line, word)) {
        problem = "its second line is not \"shift X Y Z\" with three numbers";
        return false;
    }
    // from_chars accepts "inf" and "nan" as numbers, so finiteness needs its own test.
    if (!std::isfinite(read.x) || !std::isfinite(read.y) || !std::isfinite(read.z)) {
        problem = "its shift is not finite";
        return false;
    }
    PointFileHeader box;
    bool isBoxLine = nextLine(rest, line);
    for (const std::string_view expected : BoxWords) {
        if (!isBoxLine) {
            break;
        }
        // The count stands between "of" and "points", so it is read just before the word "points"
        // is matched. Once a step fails, isBoxLine stays false and the remaining reads are
        // skipped.
        if (expected == "points") {
            isBoxLine = parseWord(line, box.numPoints);
        }
        isBoxLine = isBoxLine && nextWord(line, word) && word == expected;
    }
    for (Vec3f* corner : {&box.boxMin, &box.boxMax}) {
        for (int axis = 0; axis < 3 && isBoxLine; ++axis) {
            isBoxLine = parseWord(line, (*corner)[axis]);
        }
    }
    if (!isBoxLine || nextWord(line, word)) {
        problem = "its third line is not \"of N points in box\" with six numbers";
        return false;
    }
    while (nextLine(rest, line)) {
        if (!line.empty()) {
            problem = "it has more than three lines";
            return false;
        }
    }
    shift = read;
    header = box;
    return true;
}

bool readShiftOf(const std::string& pointFileName, const PointFileHeader& header,
                 CoordinateShift& shift, std::string& problem) {
    const std::string name = shiftFileNameFor(pointFileName);
    struct stat status;
    // Only a file that does not exist means a zero shift. Any other stat failure goes on to the
    // open, so an unreachable side file is not silently taken as none.
    if (stat(name.c_str(), &status) != 0 && errno == ENOENT) {
        shift = {};
        return true;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) {
        // Saved before the message is built, because the string operations may change errno.
        const int error = errno;
        problem = "cannot open the shift file " + name + ": " + std::strerror(error);
        return false;
    }
    // A side file is three short lines; anything much longer is not one.
    constexpr std::size_t MaxBytes = 4096;
    // One byte beyond the limit makes an overlong file detectable: 5000 bytes on disk give a count
    // of 4097. Normal files end early, which sets eof and fail but not bad, hence the test of bad
    // alone.
    std::string text(MaxBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        problem = "cannot read the shift file " + name;
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    CoordinateShift read;
    PointFileHeader belongsTo;
    std::string reason;
    if (text.size() > MaxBytes) {
        problem = "the shift file " + name + " is longer than " + std::to_string(MaxBytes) +
                  " bytes; it is not one";
        return false;
    }
    if (!parseShiftFile(text, read, belongsTo, reason)) {
        problem = "the shift file " + name + " is broken: " + reason;
        return false;
    }
    // Catches a side file left beside a point file that has since been replaced by one with
    // another count or box; applying its shift would misplace the cloud.
    if (!sameHeader(belongsTo, header)) {
        problem = "the shift file " + name +
                  " belongs to another point file (its count or box "
                  "differ from those of " +
                  pointFileName + ")";
        return false;
    }
    shift = read;
    return true;
}

bool writeShiftOf(const std::string& pointFileName, const PointFileHeader& header,
                  const CoordinateShift& shift, std::string& problem) {
    const std::string name = shiftFileNameFor(pointFileName);
    if (shift.isZero()) {
        // Nothing to remove counts as success, so a zero shift always ends without a side file
        // when this returns true.
        if (std::remove(name.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            problem = "cannot remove the stale shift file " + name + ": " + std::strerror(error);
            return false;
        }
        return true;
    }
    ReplacingFile file(name);
    if (!file.open(true)) {
        problem = "cannot create the shift file " + name + ": " + file.failureCause();
        return false;
    }
    file.stream() << formatShiftFile(shift, header);
    // Stream errors are not tested after the write above; success rests on the result of commit.
    if (!file.commit()) {
        problem = "cannot write the shift file " + name + ": " + file.failureCause();
        return false;
    }
    return true;
}
