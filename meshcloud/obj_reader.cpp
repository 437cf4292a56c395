#include "meshcloud/obj_reader.h"

#include "common/vec3f.h"
#include "meshcloud/line_reader.h"
#include "meshcloud/number_tokens.h"
#include "meshcloud/oriented_point.h"

#include <string_view>
#include <vector>

namespace {

// The separators of OBJ lines: the space and the tab.
const SeparatorSet& objSeparators() {
    static const SeparatorSet separators(" \t");
    return separators;
}

// The vertices a face line names by its first three numbers (counted from 1), or a message on
// err for the first number outside the vertices read so far.
bool faceCorners(const std::string_view* numbers, const std::vector<Vec3f>& vertices,
                 const std::string& sourceName, int64_t lineNumber, std::ostream& err,
                 Vec3f* corners) {
    const auto vertexCount = static_cast<int64_t>(vertices.size());
    for (int k = 0; k < 3; ++k) {
        const int64_t number = parseAtoi(numbers[k]);
        if (number < 1 || number > vertexCount) {
            err << "meshcloud: " << sourceName << ":" << lineNumber << ": face refers to vertex "
                << number << " but " << vertexCount << " vertices were read so far; face skipped\n";
            return false;
        }
        corners[k] = vertices[static_cast<std::size_t>(number - 1)];
    }
    return true;
}

} // namespace

ObjReadStats readObj(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const ObjReadOptions& options) {
    ObjReadStats stats;
    if (!sink.start()) {
        return stats;
    }
    stats.isStarted = true;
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
            // A vertex out of single precision's reach keeps its infinity: the triangles that
            // use it get a non-finite normal and are dropped as degenerate.
            Vec3f vertex;
            sink.localPosition(parseAtof(tokens[1]), parseAtof(tokens[2]), parseAtof(tokens[3]),
                               vertex);
            vertices.push_back(vertex);
        } else if (tokens[0] == "f") {
            ++stats.faceLines;
            if (stats.faceLines % 10000 == 0) {
                out << "read triangle " << stats.faceLines << '\n';
            }
            Vec3f corners[3];
            if (!faceCorners(tokens + 1, vertices, sourceName, stats.lines, err, corners)) {
                ++stats.invalidFaces;
            } else if (!addTrianglePoint(corners[0], corners[1], corners[2], stats.faceLines, sink,
                                         out)) {
                ++stats.degenerateFaces;
            }
        }
    }
    stats.readError = reader.readError();
    return stats;
}
