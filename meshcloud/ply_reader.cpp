#include "meshcloud/ply_reader.h"

#include "meshcloud/number_tokens.h"
#include "meshcloud/oriented_point.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Records of an element skipped in one step when they all have the same binary size.
constexpr int64_t SkipChunkRecords = int64_t{1} << 16;

// Smallest and largest value of an integer type.
void integerRange(PlyType type, int64_t& low, int64_t& high) {
    switch (type) {
    case PlyType::Int8:
        low = -128, high = 127;
        return;
    case PlyType::UInt8:
        low = 0, high = 255;
        return;
    case PlyType::Int16:
        low = -32768, high = 32767;
        return;
    case PlyType::UInt16:
        low = 0, high = 65535;
        return;
    case PlyType::Int32:
        low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
        return;
    default:
        low = 0, high = std::numeric_limits<uint32_t>::max();
        return;
    }
}

// One binary value, in the file's byte order, as its type.
template <typename T> T loadValue(const char* bytes, bool isSwapped) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes, sizeof(T));
    if (isSwapped) {
        std::reverse(raw, raw + sizeof(T));
    }
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

// Every type's values are exact in double, so converting through double to float rounds once.
double decodeReal(const char* bytes, PlyType type, bool isSwapped) {
    switch (type) {
    case PlyType::Int8:
        return loadValue<int8_t>(bytes, isSwapped);
    case PlyType::UInt8:
        return loadValue<uint8_t>(bytes, isSwapped);
    case PlyType::Int16:
        return loadValue<int16_t>(bytes, isSwapped);
    case PlyType::UInt16:
        return loadValue<uint16_t>(bytes, isSwapped);
    case PlyType::Int32:
        return loadValue<int32_t>(bytes, isSwapped);
    case PlyType::UInt32:
        return loadValue<uint32_t>(bytes, isSwapped);
    case PlyType::Float32:
        return static_cast<double>(loadValue<float>(bytes, isSwapped));
    case PlyType::Float64:
        return loadValue<double>(bytes, isSwapped);
    }
    return 0.0;
}

// An integer type's binary value (list counts and vertex indices); 0 for the float types.
int64_t decodeInteger(const char* bytes, PlyType type, bool isSwapped) {
    if (!isPlyIntegerType(type)) {
        return 0;
    }
    // Every integer type's values are exact in double.
    return static_cast<int64_t>(decodeReal(bytes, type, isSwapped));
}

// The values a vertex record can give, each from the property of its name: the position, then
// the normal. A record's values stand in an array of SlotCount doubles indexed by these.
enum VertexSlot : int { SlotX, SlotY, SlotZ, SlotNx, SlotNy, SlotNz, SlotCount };
constexpr std::string_view SlotNames[SlotCount] = {"x", "y", "z", "nx", "ny", "nz"};
constexpr int NoSlot = -1;

// The three values from first on (SlotX for the position, SlotNx for the normal) as floats.
Vec3f slotVector(const double* slots, VertexSlot first) {
    return {static_cast<float>(slots[first]), static_cast<float>(slots[first + 1]),
            static_cast<float>(slots[first + 2])};
}

struct PropertyPlan {
    PlyProperty property;
    int slot = NoSlot;        // vertex element: which of x .. nz the value goes to
    bool isIndexList = false; // face element: the list of corner indices
};

struct ElementPlan {
    const PlyElement* element = nullptr;
    std::vector<PropertyPlan> properties;
    int64_t minimumBinaryBytes = 0; // one record with every list empty
    bool hasLists = false;
    bool hasSlots[SlotCount] = {};
    bool hasIndexList = false;

    // Whether the element has all three properties from first on (see slotVector).
    bool hasSlotVector(VertexSlot first) const {
        return hasSlots[first] && hasSlots[first + 1] && hasSlots[first + 2];
    }
};

// Reads the body's records one at a time, in either encoding. Any failure sets problem (a text
// starting with the source name) and makes the reading functions return false.
class PlyBodyReader {
  public:
    PlyBodyReader(LineReader& reader, const PlyHeader& header, const std::string& sourceName,
                  const PlyReadOptions& options)
        : reader_(reader), sourceName_(sourceName), options_(options),
          isAscii_(header.format == PlyFormat::Ascii),
          isSwapped_((header.format == PlyFormat::BinaryBigEndian) !=
                     (std::endian::native == std::endian::big)),
          line_(header.lines) {}

    // Reads record number (from 1) of the element: the values of its slot properties into
    // slots (slots of absent properties keep their values), the corner list, if the element has
    // one, into indices (cleared first).
    bool readRecord(const ElementPlan& plan, int64_t number, double* slots,
                    std::vector<int64_t>& indices) {
        indices.clear();
        return isAscii_ ? readAsciiRecord(plan, number, slots, indices)
                        : readBinaryRecord(plan, number, slots, indices);
    }

    // Reads and drops all records of the element.
    bool skipElement(const ElementPlan& plan) {
        const int64_t count = plan.element->count;
        if (plan.properties.empty()) {
            return true;
        }
        if (!isAscii_ && !plan.hasLists) {
            const auto recordBytes = static_cast<uint64_t>(plan.minimumBinaryBytes);
            for (int64_t done = 0; done < count;) {
                const int64_t step = std::min(SkipChunkRecords, count - done);
                if (!reader_.skipBytes(static_cast<uint64_t>(step) * recordBytes)) {
                    return endsEarly(plan, done + 1);
                }
                done += step;
            }
            return true;
        }
        double slots[SlotCount] = {};
        std::vector<int64_t> indices;
        for (int64_t number = 1; number <= count; ++number) {
            if (!readRecord(plan, number, slots, indices)) {
                return false;
            }
        }
        return true;
    }

    // Where the record just read stands: the source name, with the line for ASCII.
    std::string where() const {
        return isAscii_ ? sourceName_ + ":" + std::to_string(line_) : sourceName_;
    }

    std::string problem;

  private:
    bool readBinaryRecord(const ElementPlan& plan, int64_t number, double* slots,
                          std::vector<int64_t>& indices) {
        for (const PropertyPlan& p : plan.properties) {
            if (!p.property.isList) {
                const auto bytes = static_cast<std::size_t>(plyTypeBytes(p.property.type));
                const char* data = reader_.peekBytes(bytes);
                if (data == nullptr) {
                    return endsEarly(plan, number);
                }
                if (p.slot != NoSlot) {
                    slots[p.slot] = decodeReal(data, p.property.type, isSwapped_);
                }
                reader_.consume(bytes);
                continue;
            }
            const auto countBytes = static_cast<std::size_t>(plyTypeBytes(p.property.countType));
            const char* data = reader_.peekBytes(countBytes);
            if (data == nullptr) {
                return endsEarly(plan, number);
            }
            const int64_t count = decodeInteger(data, p.property.countType, isSwapped_);
            reader_.consume(countBytes);
            if (count < 0) {
                return fail(where() + ": " + plan.element->name + " record " +
                            std::to_string(number) + " has a list " + p.property.name +
                            " of negative length " + std::to_string(count));
            }
            const auto itemBytes = static_cast<std::size_t>(plyTypeBytes(p.property.type));
            const uint64_t listBytes = static_cast<uint64_t>(count) * itemBytes;
            // A list that cannot fit in the rest of the input is cut short: say so before
            // reading (and, for corner lists, storing) any of it.
            if (options_.inputBytes >= 0 &&
                listBytes > static_cast<uint64_t>(std::max<int64_t>(
                                0, options_.inputBytes - reader_.consumedBytes()))) {
                return endsEarly(plan, number);
            }
            if (!p.isIndexList) {
                if (!reader_.skipBytes(listBytes)) {
                    return endsEarly(plan, number);
                }
                continue;
            }
            for (int64_t k = 0; k < count; ++k) {
                const char* item = reader_.peekBytes(itemBytes);
                if (item == nullptr) {
                    return endsEarly(plan, number);
                }
                indices.push_back(decodeInteger(item, p.property.type, isSwapped_));
                reader_.consume(itemBytes);
            }
        }
        return true;
    }

    bool readAsciiRecord(const ElementPlan& plan, int64_t number, double* slots,
                         std::vector<int64_t>& indices) {
        std::string_view line;
        std::string_view rest;
        std::string_view token;
        // Blank lines between records carry nothing and are passed over.
        for (;;) {
            const LineReader::Status status = reader_.next(line);
            if (status == LineReader::Status::End) {
                return endsEarly(plan, number);
            }
            ++line_;
            if (status == LineReader::Status::Overlong) {
                return fail(where() + ": line longer than " +
                            std::to_string(options_.maxAsciiLineBytes) + " characters");
            }
            rest = line;
            std::string_view probe = rest;
            if (nextToken(probe, token)) {
                break;
            }
        }
        for (const PropertyPlan& p : plan.properties) {
            if (!p.property.isList) {
                double value = 0.0;
                if (!asciiValue(plan, number, p, p.property.type, rest, value)) {
                    return false;
                }
                if (p.slot != NoSlot) {
                    slots[p.slot] = value;
                }
                continue;
            }
            double countValue = 0.0;
            if (!asciiValue(plan, number, p, p.property.countType, rest, countValue)) {
                return false;
            }
            const auto count = static_cast<int64_t>(countValue);
            if (count < 0) {
                return fail(where() + ": " + plan.element->name + " record " +
                            std::to_string(number) + " has a list " + p.property.name +
                            " of negative length " + std::to_string(count));
            }
            for (int64_t k = 0; k < count; ++k) {
                double item = 0.0;
                if (!asciiValue(plan, number, p, p.property.type, rest, item)) {
                    return false;
                }
                if (p.isIndexList) {
                    indices.push_back(static_cast<int64_t>(item));
                }
            }
        }
        if (nextToken(rest, token)) {
            return fail(where() + ": " + plan.element->name + " record " + std::to_string(number) +
                        " has more values than its " + std::to_string(plan.properties.size()) +
                        " properties");
        }
        return true;
    }

    // The next token of an ASCII record as a value of the type: integer types take whole
    // integers within their range (returned exactly in the double), the float types any number.
    bool asciiValue(const ElementPlan& plan, int64_t number, const PropertyPlan& p, PlyType type,
                    std::string_view& rest, double& value) {
        std::string_view token;
        if (!nextToken(rest, token)) {
            return fail(where() + ": " + plan.element->name + " record " + std::to_string(number) +
                        " ends before its value of " + p.property.name);
        }
        if (isPlyIntegerType(type)) {
            int64_t integer = 0;
            int64_t low = 0;
            int64_t high = 0;
            integerRange(type, low, high);
            if (!parseWholeInteger(token, integer) || integer < low || integer > high) {
                return fail(where() + ": '" + printableToken(token) +
                            "' is not a value of the integer type of " + p.property.name);
            }
            value = static_cast<double>(integer);
            return true;
        }
        if (!parseWholeDouble(token, value)) {
            return fail(where() + ": '" + printableToken(token) + "' is not a number (" +
                        p.property.name + ")");
        }
        return true;
    }

    bool endsEarly(const ElementPlan& plan, int64_t number) {
        if (reader_.readError()) {
            return fail(sourceName_ + ": read error inside " + plan.element->name + " record " +
                        std::to_string(number));
        }
        return fail(sourceName_ + ": file ends inside " + plan.element->name + " record " +
                    std::to_string(number) + " of " + std::to_string(plan.element->count));
    }

    bool fail(std::string text) {
        problem = std::move(text);
        return false;
    }

    LineReader& reader_;
    const std::string& sourceName_;
    const PlyReadOptions& options_;
    const bool isAscii_;
    const bool isSwapped_;
    int64_t line_; // ASCII: number of the last line read, header lines included
};

// Plans one element: the slots of a vertex element, the corner list of a face element, and the
// smallest binary size of a record. False with problem set on a property the reader cannot use.
bool planElement(const PlyElement& element, bool isVertex, bool isFace, ElementPlan& plan,
                 std::string& problem) {
    plan.element = &element;
    for (const PlyProperty& property : element.properties) {
        PropertyPlan p;
        p.property = property;
        plan.minimumBinaryBytes +=
            plyTypeBytes(property.isList ? property.countType : property.type);
        plan.hasLists = plan.hasLists || property.isList;
        if (isVertex) {
            for (int slot = 0; slot < SlotCount; ++slot) {
                if (property.name != SlotNames[slot]) {
                    continue;
                }
                if (property.isList) {
                    problem = "property " + property.name + " of the vertex element is a list";
                    return false;
                }
                if (plan.hasSlots[slot]) {
                    problem = "the vertex element has two properties named " + property.name;
                    return false;
                }
                plan.hasSlots[slot] = true;
                p.slot = slot;
            }
        }
        if (isFace && (property.name == "vertex_indices" || property.name == "vertex_index")) {
            if (!property.isList) {
                problem = "property " + property.name + " of the face element is not a list";
                return false;
            }
            if (!isPlyIntegerType(property.type)) {
                problem = "the face element's " + property.name + " list holds non-integer values";
                return false;
            }
            if (plan.hasIndexList) {
                problem = "the face element has two lists of vertex indices";
                return false;
            }
            plan.hasIndexList = true;
            p.isIndexList = true;
        }
        plan.properties.push_back(p);
    }
    return true;
}

// Refuses element counts whose records cannot all fit in the bytes after the header: each
// binary record takes at least its scalar and list-count bytes, each ASCII value one character.
bool countsFitInput(const PlyHeader& header, const std::vector<ElementPlan>& plans,
                    int64_t bodyBytes, std::string& problem) {
    int64_t left = bodyBytes;
    for (const ElementPlan& plan : plans) {
        const int64_t recordBytes = header.format == PlyFormat::Ascii
                                        ? static_cast<int64_t>(plan.properties.size())
                                        : plan.minimumBinaryBytes;
        const int64_t count = plan.element->count;
        if (recordBytes == 0 || count == 0) {
            continue;
        }
        if (count > left / recordBytes) {
            problem = "the header declares " + std::to_string(count) + " " + plan.element->name +
                      " records of at least " + std::to_string(recordBytes) +
                      " bytes each, but only " + std::to_string(bodyBytes) +
                      " bytes follow the header";
            return false;
        }
        left -= count * recordBytes;
    }
    return true;
}

// Reads the vertex element: for a mesh into vertices, for a cloud straight to the sink.
bool readVertices(PlyBodyReader& body, const ElementPlan& plan, std::vector<Vec3f>& vertices,
                  PointSink& sink, std::ostream& err, PlyReadStats& stats) {
    double slots[SlotCount] = {};
    std::vector<int64_t> indices;
    for (int64_t number = 1; number <= plan.element->count; ++number) {
        if (!body.readRecord(plan, number, slots, indices)) {
            return false;
        }
        ++stats.vertices;
        Vec3f position;
        sink.localPosition(slots[SlotX], slots[SlotX + 1], slots[SlotX + 2], position);
        if (stats.content == PlyContent::Mesh) {
            vertices.push_back(position);
            continue;
        }
        PointRecord record;
        record.position = position;
        record.normal = slotVector(slots, SlotNx);
        if (!isFinite(record.position) || !isFinite(record.normal)) {
            ++stats.skippedVertices;
            err << "meshcloud: " << body.where() << ": vertex record " << number
                << " has a value that is not finite as a float; vertex skipped\n";
            continue;
        }
        sink.add(record);
        ++stats.points;
    }
    return true;
}

// The points of one face of a mesh, or a message on err why the face is skipped.
void addFace(const PlyBodyReader& body, int64_t number, const std::vector<int64_t>& indices,
             const std::vector<Vec3f>& vertices, PointSink& sink, std::ostream& out,
             std::ostream& err, PlyReadStats& stats) {
    const auto vertexCount = static_cast<int64_t>(vertices.size());
    if (indices.size() < 3) {
        ++stats.invalidFaces;
        err << "meshcloud: " << body.where() << ": face " << number << " has " << indices.size()
            << " vertex indices, fewer than 3; face skipped\n";
        return;
    }
    const auto outside = std::find_if(indices.begin(), indices.end(), [&](int64_t index) {
        return index < 0 || index >= vertexCount;
    });
    if (outside != indices.end()) {
        ++stats.invalidFaces;
        err << "meshcloud: " << body.where() << ": face " << number << " refers to vertex index "
            << *outside << " but there are " << vertexCount << " vertices; face skipped\n";
        return;
    }
    // A polygon of n corners is cut into the fan (0, i, i + 1), i = 1 .. n - 2, so a triangle
    // gives exactly the one point its OBJ face line would.
    const Vec3f a = vertices[static_cast<std::size_t>(indices[0])];
    for (std::size_t k = 1; k + 1 < indices.size(); ++k) {
        if (addTrianglePoint(a, vertices[static_cast<std::size_t>(indices[k])],
                             vertices[static_cast<std::size_t>(indices[k + 1])], number, sink,
                             out)) {
            ++stats.points;
        } else {
            ++stats.degenerateTriangles;
        }
    }
}

// Reads the face element of a mesh, handing the points of its faces to the sink.
bool readFaces(PlyBodyReader& body, const ElementPlan& plan, const std::vector<Vec3f>& vertices,
               PointSink& sink, std::ostream& out, std::ostream& err, PlyReadStats& stats) {
    double slots[SlotCount] = {};
    std::vector<int64_t> indices;
    for (int64_t number = 1; number <= plan.element->count; ++number) {
        if (!body.readRecord(plan, number, slots, indices)) {
            return false;
        }
        ++stats.faces;
        addFace(body, number, indices, vertices, sink, out, err, stats);
    }
    return true;
}

// The elements of the body as readPly treats them.
struct BodyPlan {
    std::vector<ElementPlan> elements; // in body order
    int vertexElement = -1;
    int faceElement = -1;
    PlyContent content = PlyContent::None;
};

// A header the reader refused, as readPly reports it: the source name, the header line where it
// went wrong (none for the input as a whole) and what is wrong.
std::string headerProblem(const std::string& sourceName, const PlyHeader& header,
                          const std::string& problem) {
    std::string text = sourceName;
    if (header.lines > 0) {
        text += ':';
        text += std::to_string(header.lines);
    }
    text += ": ";
    text += problem;
    return text;
}

// Plans every element and finds the vertex and face elements. False with problem set on a second
// vertex or face element or on a property the reader cannot use.
bool planElements(const PlyHeader& header, BodyPlan& plan, std::string& problem) {
    plan.elements.resize(header.elements.size());
    for (std::size_t i = 0; i < header.elements.size(); ++i) {
        const PlyElement& element = header.elements[i];
        const bool isVertex = element.name == "vertex";
        const bool isFace = element.name == "face";
        if ((isVertex && plan.vertexElement >= 0) || (isFace && plan.faceElement >= 0)) {
            problem = "the header declares two " + element.name + " elements";
            return false;
        }
        if (isVertex) {
            plan.vertexElement = static_cast<int>(i);
        }
        if (isFace) {
            plan.faceElement = static_cast<int>(i);
        }
        if (!planElement(element, isVertex, isFace, plan.elements[i], problem)) {
            return false;
        }
    }
    return true;
}

// Sets what the body gives: a mesh when the face element has records (which must list their
// corners and come after the vertices), else a cloud when the vertices have normals. False with
// problem set when there is no vertex position or neither holds.
bool chooseContent(const PlyHeader& header, BodyPlan& plan, std::string& problem) {
    if (plan.vertexElement < 0) {
        problem = "the header declares no vertex element";
        return false;
    }
    const ElementPlan& vertexPlan = plan.elements[static_cast<std::size_t>(plan.vertexElement)];
    if (!vertexPlan.hasSlotVector(SlotX)) {
        problem = "the vertex element lacks one of the properties x, y and z";
        return false;
    }
    const bool hasFaces = plan.faceElement >= 0 &&
                          header.elements[static_cast<std::size_t>(plan.faceElement)].count > 0;
    if (hasFaces) {
        if (!plan.elements[static_cast<std::size_t>(plan.faceElement)].hasIndexList) {
            problem = "the face element has no vertex_indices list";
            return false;
        }
        if (plan.faceElement < plan.vertexElement) {
            problem = "the face element comes before the vertex element; such files are not "
                      "supported";
            return false;
        }
        plan.content = PlyContent::Mesh;
        return true;
    }
    if (!vertexPlan.hasSlotVector(SlotNx)) {
        problem = "no faces, and the vertices have no normals (nx, ny, nz): there are no "
                  "oriented points to make";
        return false;
    }
    plan.content = PlyContent::Cloud;
    return true;
}

// Reads the elements in body order: the vertices, the faces of a mesh; any other element is
// read past. False (body.problem set) on a broken record.
bool readBody(PlyBodyReader& body, const BodyPlan& plan, PointSink& sink, std::ostream& out,
              std::ostream& err, PlyReadStats& stats) {
    std::vector<Vec3f> vertices;
    for (std::size_t i = 0; i < plan.elements.size(); ++i) {
        const ElementPlan& element = plan.elements[i];
        bool isRead = true;
        if (static_cast<int>(i) == plan.vertexElement) {
            isRead = readVertices(body, element, vertices, sink, err, stats);
        } else if (static_cast<int>(i) == plan.faceElement && plan.content == PlyContent::Mesh) {
            isRead = readFaces(body, element, vertices, sink, out, err, stats);
        } else {
            isRead = body.skipElement(element);
        }
        if (!isRead) {
            return false;
        }
    }
    return true;
}

} // namespace

PlyReadStats readPly(std::istream& in, const std::string& sourceName, PointSink& sink,
                     std::ostream& out, std::ostream& err, const PlyReadOptions& options) {
    PlyReadStats stats;
    LineReader reader(in, options.blockBytes, options.maxAsciiLineBytes);
    PlyHeader header;
    std::string problem;
    if (!readPlyHeader(reader, header, problem)) {
        stats.problem = headerProblem(sourceName, header, problem);
        return stats;
    }
    BodyPlan plan;
    const bool isPlanned =
        planElements(header, plan, problem) && chooseContent(header, plan, problem);
    stats.content = plan.content;
    if (!isPlanned || (options.inputBytes >= 0 &&
                       !countsFitInput(header, plan.elements,
                                       options.inputBytes - reader.consumedBytes(), problem))) {
        stats.problem = sourceName + ": " + problem;
        return stats;
    }
    reader.setMaxLineBytes(options.maxAsciiLineBytes);
    if (!sink.start()) {
        return stats;
    }
    PlyBodyReader body(reader, header, sourceName, options);
    if (!readBody(body, plan, sink, out, err, stats)) {
        stats.problem = body.problem;
        return stats;
    }
    stats.isRead = true;
    return stats;
}
