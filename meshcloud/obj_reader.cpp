#include "meshcloud/obj_reader.h"

#include "common/replacing_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

SeparatorSet::SeparatorSet(std::string_view separators) {
    for (const char c : separators) {
        table_[static_cast<unsigned char>(c)] = true;
    }
}

const SeparatorSet& objSeparators() {
    static const SeparatorSet separators(" \t");
    return separators;
}

std::size_t splitLine(std::string_view line, const SeparatorSet& separators,
                      std::string_view* tokens, std::size_t maxTokens) {
    const std::size_t length = line.size();
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < maxTokens) {
        while (i < length && separators.contains(line[i])) {
            ++i;
        }
        if (i == length) {
            break;
        }
        const std::size_t start = i;
        while (i < length && !separators.contains(line[i])) {
            ++i;
        }
        tokens[count++] = line.substr(start, i - start);
    }
    return count;
}

std::vector<std::string_view> splitLine(std::string_view line, std::string_view separators) {
    const SeparatorSet set(separators);
    std::vector<std::string_view> tokens;
    std::string_view token;
    std::size_t offset = 0;
    while (offset < line.size()) {
        const std::string_view rest = line.substr(offset);
        if (splitLine(rest, set, &token, 1) == 0) {
            break;
        }
        tokens.push_back(token);
        offset = static_cast<std::size_t>(token.data() + token.size() - line.data());
    }
    return tokens;
}

double parseAtof(std::string_view token) {
    // Fast path: a plain decimal number, which from_chars reads with the same grammar and the
    // same correct rounding as strtod. Everything it does not take the same way (leading white
    // space, '+', hexadecimal, inf, nan, out of range, no number) goes to strtod itself.
    if (!token.empty()) {
        const std::size_t first = token[0] == '-' ? 1 : 0;
        if (first < token.size()) {
            const char c = token[first];
            const bool plain = (c >= '0' && c <= '9') || c == '.';
            const bool hexadecimal = c == '0' && first + 1 < token.size() &&
                                     (token[first + 1] == 'x' || token[first + 1] == 'X');
            if (plain && !hexadecimal) {
                double value = 0.0;
                const auto result =
                    std::from_chars(token.data(), token.data() + token.size(), value);
                if (result.ec == std::errc{}) {
                    return value;
                }
            }
        }
    }
    char small[128];
    if (token.size() < sizeof small) {
        std::memcpy(small, token.data(), token.size());
        small[token.size()] = '\0';
        return std::strtod(small, nullptr);
    }
    const std::string copy(token);
    return std::strtod(copy.c_str(), nullptr);
}

int64_t parseAtoi(std::string_view token) {
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    std::size_t i = 0;
    const std::size_t length = token.size();
    // White space as isspace sees it in the "C" locale.
    while (i < length && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < length && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < length && token[i] >= '0' && token[i] <= '9'; ++i) {
        const int digit = token[i] - '0';
        if (value > (limit - digit) / 10) {
            value = limit;
        } else {
            value = value * 10 + digit;
        }
    }
    return negative ? -value : value;
}

namespace {

// Reads a stream in blocks and hands out its lines as views into the block buffer, without an
// allocation per line. A line is what comes before a '\n' (or before the end of the input);
// one carriage return right before that end is not part of it.
class LineReader {
  public:
    enum class Status { Line, Overlong, End };

    LineReader(std::istream& in, const ObjReadOptions& options)
        : in_(in), blockBytes_(options.blockBytes > 0 ? options.blockBytes : 1),
          maxLineBytes_(options.maxLineBytes) {}

    Status next(std::string_view& line) {
        for (;;) {
            if (error_) {
                return Status::End;
            }
            const std::size_t pending = end_ - begin_;
            const char* const start = buffer_.data() + begin_;
            const void* found = pending > scanned_
                                    ? std::memchr(start + scanned_, '\n', pending - scanned_)
                                    : nullptr;
            if (found != nullptr) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(found) - start);
                begin_ += length + 1;
                scanned_ = 0;
                return finish(std::string_view(start, length), line);
            }
            scanned_ = pending;
            if (atEnd_) {
                if (pending == 0) {
                    return Status::End;
                }
                begin_ = end_;
                scanned_ = 0;
                return finish(std::string_view(start, pending), line);
            }
            // One byte more than the limit may still be a carriage return before the line end.
            if (pending > maxLineBytes_ + 1) {
                skipRestOfLine();
                return Status::Overlong;
            }
            fill();
        }
    }

    bool readError() const { return error_; }

  private:
    Status finish(std::string_view text, std::string_view& line) const {
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (text.size() > maxLineBytes_) {
            return Status::Overlong;
        }
        line = text;
        return Status::Line;
    }

    // Appends one block after the pending bytes, moving them to the front first.
    void fill() {
        const std::size_t pending = end_ - begin_;
        if (begin_ > 0) {
            if (pending > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
            }
            begin_ = 0;
            end_ = pending;
        }
        if (buffer_.size() < end_ + blockBytes_) {
            buffer_.resize(end_ + blockBytes_);
        }
        in_.read(buffer_.data() + end_, static_cast<std::streamsize>(blockBytes_));
        const auto got = static_cast<std::size_t>(in_.gcount());
        end_ += got;
        if (got < blockBytes_) {
            atEnd_ = true;
            error_ = in_.bad();
        }
    }

    // Drops the pending bytes and everything up to and including the next '\n'.
    void skipRestOfLine() {
        for (;;) {
            begin_ = end_ = 0;
            scanned_ = 0;
            if (atEnd_) {
                return;
            }
            fill();
            const void* found = std::memchr(buffer_.data(), '\n', end_);
            if (found != nullptr) {
                begin_ =
                    static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
                return;
            }
        }
    }

    std::istream& in_;
    const std::size_t blockBytes_;
    const std::size_t maxLineBytes_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;   // first byte of the pending line
    std::size_t end_ = 0;     // end of the bytes read
    std::size_t scanned_ = 0; // pending bytes already searched for '\n'
    bool atEnd_ = false;
    bool error_ = false;
};

bool isFinite(Vec3f v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

PointRecord trianglePoint(Vec3f a, Vec3f b, Vec3f c) {
    PointRecord record;
    record.position = ((a + b) + c) / 3.0f;
    record.normal = cross(b - a, c - a) / 2.0f;
    return record;
}

ObjReadStats readObj(std::istream& in, const std::string& sourceName, PointCloud& cloud,
                     std::ostream& out, std::ostream& err, const ObjReadOptions& options) {
    cloud.records.clear();
    cloud.boxMin = Vec3f{};
    cloud.boxMax = Vec3f{};
    ObjReadStats stats;
    std::vector<Vec3f> vertices;
    LineReader reader(in, options);
    const SeparatorSet& separators = objSeparators();
    std::string_view line;
    std::string_view tokens[4];

    for (;;) {
        const LineReader::Status status = reader.next(line);
        if (status == LineReader::Status::End) {
            break;
        }
        ++stats.lines;
        if (status == LineReader::Status::Overlong) {
            ++stats.overlongLines;
            err << "meshcloud: " << sourceName << ":" << stats.lines << ": line longer than "
                << options.maxLineBytes << " characters skipped\n";
            continue;
        }
        if (splitLine(line, separators, tokens, 4) < 4) {
            continue;
        }
        if (tokens[0] == "v") {
            ++stats.vertexLines;
            if (stats.vertexLines % 10000 == 0) {
                out << "read vertex " << stats.vertexLines << '\n';
            }
            vertices.push_back({static_cast<float>(parseAtof(tokens[1])),
                                static_cast<float>(parseAtof(tokens[2])),
                                static_cast<float>(parseAtof(tokens[3]))});
        } else if (tokens[0] == "f") {
            ++stats.faceLines;
            if (stats.faceLines % 10000 == 0) {
                out << "read triangle " << stats.faceLines << '\n';
            }
            const auto vertexCount = static_cast<int64_t>(vertices.size());
            int64_t numbers[3];
            bool valid = true;
            for (int k = 0; k < 3 && valid; ++k) {
                numbers[k] = parseAtoi(tokens[k + 1]);
                if (numbers[k] < 1 || numbers[k] > vertexCount) {
                    ++stats.invalidFaces;
                    err << "meshcloud: " << sourceName << ":" << stats.lines
                        << ": face refers to vertex " << numbers[k] << " but " << vertexCount
                        << " vertices were read so far; face skipped\n";
                    valid = false;
                }
            }
            if (!valid) {
                continue;
            }
            const PointRecord record =
                trianglePoint(vertices[static_cast<std::size_t>(numbers[0] - 1)],
                              vertices[static_cast<std::size_t>(numbers[1] - 1)],
                              vertices[static_cast<std::size_t>(numbers[2] - 1)]);
            if (!isFinite(record.normal)) {
                ++stats.degenerateFaces;
                out << "WARNING: degenerate triangle triangle for " << stats.faceLines << '\n';
                continue;
            }
            cloud.records.push_back(record);
        }
    }
    stats.readError = reader.readError();
    computeBounds(cloud);
    return stats;
}

void computeBounds(PointCloud& cloud) {
    if (cloud.records.empty()) {
        return;
    }
    Vec3f low = cloud.records.front().position;
    Vec3f high = low;
    for (const PointRecord& record : cloud.records) {
        const Vec3f& p = record.position;
        for (int axis = 0; axis < 3; ++axis) {
            if (p[axis] < low[axis]) {
                low[axis] = p[axis];
            }
            if (p[axis] > high[axis]) {
                high[axis] = p[axis];
            }
        }
    }
    cloud.boxMin = low;
    cloud.boxMax = high;
}

bool writePointFile(const std::string& fileName, const PointCloud& cloud, std::ostream& err) {
    if (cloud.records.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        err << "meshcloud: " << cloud.records.size() << " points do not fit in a point file; "
            << fileName << " not written\n";
        return false;
    }
    ReplacingFile file(fileName);
    if (!file.open()) {
        const int error = errno;
        err << "meshcloud: cannot create " << fileName << ": " << std::strerror(error) << '\n';
        return false;
    }
    PointFileHeader header;
    header.boxMin = cloud.boxMin;
    header.boxMax = cloud.boxMax;
    header.numPoints = static_cast<int32_t>(cloud.records.size());
    writePointHeader(file.stream(), header);
    writePointRecords(file.stream(), cloud.records.data(),
                      static_cast<int64_t>(cloud.records.size()));
    errno = 0;
    if (!file.commit()) {
        const int error = errno;
        err << "meshcloud: cannot write " << fileName;
        if (error != 0) {
            err << ": " << std::strerror(error);
        }
        err << '\n';
        return false;
    }
    return true;
}

std::string pointFileNameFor(const std::string& objName) {
    if (objName.size() < 3) {
        return objName + "pts";
    }
    return objName.substr(0, objName.size() - 3) + "pts";
}

bool convertObjFile(const std::string& objName, std::ostream& out, std::ostream& err,
                    const ObjReadOptions& options) {
    const std::string pointName = pointFileNameFor(objName);
    if (pointName == objName) {
        err << "meshcloud: " << objName
            << ": its output name would be its own name; not converted\n";
        return false;
    }
    std::ifstream in(objName, std::ios::binary);
    if (!in.is_open()) {
        const int error = errno;
        err << "meshcloud: cannot open " << objName << ": " << std::strerror(error) << '\n';
        return false;
    }
    PointCloud cloud;
    const ObjReadStats stats = readObj(in, objName, cloud, out, err, options);
    if (stats.readError) {
        err << "meshcloud: error while reading " << objName << "; " << pointName
            << " not written\n";
        return false;
    }
    if (!writePointFile(pointName, cloud, err)) {
        return false;
    }
    // The file holds every face that could be read; the status still tells a script that some
    // lines of the input were left out (each one was named on err).
    return stats.invalidFaces == 0 && stats.overlongLines == 0;
}
