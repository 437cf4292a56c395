// Telling what a ".pts" input is: the suite's binary point stream file or a text point list.
#include "meshcloud/point_list.h"

#include "common/point_file.h"
#include "meshcloud/number_tokens.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A list whose opening comment lines fill all 65536 bytes shows no data line to the probe and
// stays Unknown.
constexpr std::size_t ProbeBytes = std::size_t{1} << 16;

// Only printable ASCII, tabs and line ends pass, so a single byte from 0x80 up, even inside a
// comment line, leaves the input Unknown.
bool isTextByte(unsigned char c) {
    return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r';
}

// The numbers of one line; false when a token is not a number.
bool lineNumbers(std::string_view line, std::vector<double>& numbers) {
    numbers.clear();
    std::string_view token;
    while (nextToken(line, token)) {
        double value = 0.0;
        if (!parseWholeDouble(token, value)) {
            return false;
        }
        numbers.push_back(value);
    }
    return true;
}

// Digits only: "+5", "-1" and "12.0" are not counts. No value is computed, so a very long run of
// digits cannot overflow.
bool isWholeNumber(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    for (const char c : token) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Reads the lines of the probed text: an optional count line, then the first point line.
void probeText(std::string_view text, PointListProbe& probe) {
    bool isFirstDataLine = true;
    std::vector<double> numbers;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // nextToken consumes the view it is given; working on a copy keeps line whole for
        // lineNumbers below.
        std::string_view rest = line;
        std::string_view first;
        if (!nextToken(rest, first) || first[0] == '#') {
            continue;
        }
        std::string_view second;
        // "1200" alone is the count line, while "1 2 3" has a second token and goes on to be
        // parsed as a point. A second lone number is no longer a count: it gives one value and
        // leaves the kind Unknown.
        if (isFirstDataLine && isWholeNumber(first) && !nextToken(rest, second)) {
            probe.hasCountLine = true;
            isFirstDataLine = false;
            continue;
        }
        if (!lineNumbers(line, numbers)) {
            return;
        }
        probe.valuesPerLine = static_cast<int>(numbers.size());
        switch (numbers.size()) {
        case 3:
        case 4:
        case 7:
            probe.kind = PointListKind::WithoutNormals;
            return;
        case 6: {
            // Six numbers are told apart by the length of the last three: 0.6 0 0.8 gives 1 and
            // means a normal, 255 128 0 gives about 285 and means colours. Black, 0 0 0, has
            // length 0 and also counts as colours.
            const double length = std::sqrt(numbers[3] * numbers[3] + numbers[4] * numbers[4] +
                                            numbers[5] * numbers[5]);
            probe.kind = length >= 0.9 && length <= 1.1 ? PointListKind::WithNormals
                                                        : PointListKind::WithoutNormals;
            return;
        }
        default:
            return;
        }
    }
}

} // namespace

// The size test for a stream file comes before the text test. Reading moves the stream on, and an
// input shorter than the probe sets its end and fail bits, so a caller must clear and rewind it
// before reading the points.
PointListProbe probePointList(std::istream& in, int64_t fileBytes) {
    PointListProbe probe;
    probe.fileBytes = fileBytes;
    std::string bytes(ProbeBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Trims the buffer to what was read; leftover zero bytes would fail isTextByte and turn every
    // short list into Unknown.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() >= static_cast<std::size_t>(PointHeaderBytes)) {
        int32_t count = 0;
        // The count is the last four bytes of the header, copied out because the buffer promises
        // no alignment for an int32_t. In a text list these bytes are characters, and the number
        // they form is merely kept in headerCount.
        std::memcpy(&count, bytes.data() + PointHeaderBytes - sizeof count, sizeof count);
        probe.headerCount = count;
        // The size must match exactly: 12 records need 28 + 12 * 24 = 316 bytes.
        if (count >= 0 && pointFileBytes(count) == fileBytes) {
            probe.kind = PointListKind::StreamFile;
            return probe;
        }
    }
    for (const char c : bytes) {
        if (!isTextByte(static_cast<unsigned char>(c))) {
            return probe;
        }
    }
    // A probe cut inside a line leaves that line out unless the whole file was read.
    std::string_view text = bytes;
    // Without the cut, a six-number line could look like one of four numbers. A probe with no line
    // end at all becomes empty text, and the kind stays Unknown.
    if (static_cast<int64_t>(bytes.size()) < fileBytes) {
        text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n'));
    }
    probeText(text, probe);
    return probe;
}

std::string describePointList(const PointListProbe& probe) {
    switch (probe.kind) {
    case PointListKind::StreamFile:
        return "a point stream file (" + std::to_string(probe.headerCount) + " records)";
    case PointListKind::WithNormals:
        return "a text point list with normals (x y z nx ny nz lines)";
    case PointListKind::WithoutNormals: {
        // The last arm stands for seven values, the only other number probeText pairs with
        // WithoutNormals.
        const char* form = probe.valuesPerLine == 3   ? "x y z"
                           : probe.valuesPerLine == 4 ? "x y z intensity"
                           : probe.valuesPerLine == 6 ? "x y z r g b"
                                                      : "x y z intensity r g b";
        return std::string("a text point list without normals (") + form + " lines)";
    }
    case PointListKind::Unknown:
        break;
    }
    // Below 28 bytes no count was read and headerCount is still 0, so the message speaks of the
    // size alone.
    if (probe.fileBytes < PointHeaderBytes) {
        return "neither a point stream file (its " + std::to_string(probe.fileBytes) +
               " bytes are fewer than a header's " + std::to_string(PointHeaderBytes) +
               ") nor a text point list";
    }
    return "neither a point stream file (its " + std::to_string(probe.fileBytes) +
           " bytes do not fit the " + std::to_string(probe.headerCount) +
           " records its header counts) nor a text point list";
}
