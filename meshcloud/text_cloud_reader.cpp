/*
 * Turns lines of text into point records in one pass, holding one line at a time. Each line passes
 * the blank and comment filter, then parsePointLine, then the sink's localPosition, and only then
 * reaches add(). A line that fails a step is counted and named on err, and reading goes on with
 * the next. File order matters, because an early position decides the shift for all later ones.
 */
#include "meshcloud/text_cloud_reader.h"

#include "meshcloud/line_reader.h"
#include "meshcloud/number_tokens.h"

#include <cmath>
#include <string_view>

namespace {

// The six values of a point line, or a reason on err why the line is not one. The position
// stays in double precision (the sink subtracts the shift first); the normal becomes float.
bool parsePointLine(std::string_view line, const std::string& sourceName, int64_t lineNumber,
                    double* values, std::ostream& err) {
    const auto where = [&]() { return sourceName + ":" + std::to_string(lineNumber); };
    std::string_view rest = line;
    std::string_view token;
    int count = 0;
    bool isValid = true;
    while (nextToken(rest, token)) {
        // After the first bad value the remaining tokens are only counted, so a line gets one
        // message. Tokens past the sixth are not parsed either: "1 2 3 0 0 1 abc" is reported as 7
        // values, not as a bad number.
        if (count < 6 && isValid) {
            double value = 0.0;
            if (!parseWholeDouble(token, value)) {
                err << "meshcloud: " << where() << ": '" << printableToken(token)
                    << "' is not a number; line skipped\n";
                isValid = false;
            } else {
                // Narrowing the normal here turns 1e39 into an infinity, which the next test
                // refuses. A position of 1e39 passes as a double and is judged by the sink after
                // the shift.
                values[count] = count < 3 ? value : static_cast<double>(static_cast<float>(value));
                if (!std::isfinite(values[count])) {
                    err << "meshcloud: " << where() << ": " << printableToken(token)
                        << " is not finite as a float; line skipped\n";
                    isValid = false;
                }
            }
        }
        ++count;
    }
    if (!isValid) {
        return false;
    }
    if (count != 6) {
        err << "meshcloud: " << where() << ": " << count
            << " values where a point line has 6 (x y z nx ny nz); line skipped\n";
        return false;
    }
    return true;
}

} // namespace

TextCloudStats readTextCloud(std::istream& in, const std::string& sourceName, PointSink& sink,
                             std::ostream& err, const TextCloudOptions& options) {
    TextCloudStats stats;
    if (!sink.start()) {
        return stats;
    }
    stats.isStarted = true;
    LineReader reader(in, options.blockBytes, options.maxLineBytes);
    std::string_view line;
    bool isFirstPointLine = true;
    for (;;) {
        const LineReader::Status status = reader.next(line);
        if (status == LineReader::Status::End) {
            break;
        }
        // Counted before any skip, so that blank, comment and overlong lines keep the reported
        // numbers in step with the file.
        ++stats.lines;
        if (status == LineReader::Status::Overlong) {
            ++stats.malformedLines;
            err << "meshcloud: " << sourceName << ":" << stats.lines << ": line longer than "
                << options.maxLineBytes << " characters skipped\n";
            continue;
        }
        std::string_view probe = line;
        std::string_view first;
        if (!nextToken(probe, first) || first[0] == '#') {
            continue;
        }
        // The flag falls whether or not the line is a count, so a second lone "1200" is reported
        // as having 1 value instead of 6.
        if (isFirstPointLine && options.mayStartWithCount) {
            isFirstPointLine = false;
            std::string_view second;
            if (first.find_first_not_of("0123456789") == std::string_view::npos &&
                !nextToken(probe, second)) {
                continue;
            }
        }
        isFirstPointLine = false;
        double values[6];
        if (!parsePointLine(line, sourceName, stats.lines, values, err)) {
            ++stats.malformedLines;
            continue;
        }
        PointRecord record;
        // Reached only when all six values were accepted, so a line refused for its normal cannot
        // decide the global shift.
        if (!sink.localPosition(values[0], values[1], values[2], record.position)) {
            ++stats.malformedLines;
            err << "meshcloud: " << sourceName << ":" << stats.lines
                << ": the position lies farther from the global shift ("
                << formatShift(sink.shift()) << ") than single precision reaches; line skipped\n";
            continue;
        }
        record.normal = {static_cast<float>(values[3]), static_cast<float>(values[4]),
                         static_cast<float>(values[5])};
        sink.add(record);
        ++stats.points;
    }
    // End is the loop's only exit, so a failed read is told from a finished one here; points
    // already handed over stay in the sink.
    stats.readError = reader.readError();
    return stats;
}
