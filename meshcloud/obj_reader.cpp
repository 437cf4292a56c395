#include "meshcloud/obj_reader.h"

#include "common/replacing_file.h"
#include "meshcloud/line_reader.h"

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
    LineReader reader(in, options.blockBytes, options.maxLineBytes);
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

void PositionBounds::add(Vec3f position) {
    if (isEmpty) {
        boxMin = position;
        boxMax = position;
        isEmpty = false;
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (position[axis] < boxMin[axis]) {
            boxMin[axis] = position[axis];
        }
        if (position[axis] > boxMax[axis]) {
            boxMax[axis] = position[axis];
        }
    }
}

void computeBounds(PointCloud& cloud) {
    PositionBounds bounds;
    for (const PointRecord& record : cloud.records) {
        bounds.add(record.position);
    }
    if (bounds.isEmpty) {
        return;
    }
    cloud.boxMin = bounds.boxMin;
    cloud.boxMax = bounds.boxMax;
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
