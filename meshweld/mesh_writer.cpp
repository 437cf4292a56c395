/*
 * Turns a welded mesh into PLY, OBJ, STL or OFF bytes on a stream. writeMesh picks a writer by
 * format and options; the writer turns the vertices back from the stream axis, adds the shift as
 * it writes them, and passes everything through a BlockWriter, whose finish() sends the last block
 * and reports the stream's state. Writers that need normals or look up corners by index first copy
 * the turned vertices, while the plain PLY, OBJ and OFF writers turn one vertex at a time and need
 * no copy. Triangles are written in mesh order, with indices into the unchanged vertex order.
 */
#include "meshweld/mesh_writer.h"

#include "common/file_names.h"
#include "meshweld/stream_frame.h"
#include "meshweld/vertex_normals.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t BufferBytes = 1 << 20;
// The longest text line: a vertex with six floats like "-1.1754944e-38" (PLY with normals), a
// face with three ten-digit indices written twice (OBJ with normals), with separators and '\n'.
// Shifted coordinates take up to ShortestPlainBytes characters each.
constexpr size_t MaxLineBytes = 6 * (ShortestPlainBytes + 1) + 8;

// Collects output in a large block and hands it to the stream when the block fills.
class BlockWriter {
  public:
    // Reserving the whole block up front means that items written after makeRoom fit without
    // moving the buffer.
    explicit BlockWriter(std::ostream& out) : out_(out) { buffer_.reserve(BufferBytes); }

    // Room for at least bytes more characters without writing out.
    void makeRoom(size_t bytes) {
        // The block goes out before an item that would not fit: with 1048570 bytes held, asking
        // for 13 passes 1048576 and flushes first. Writing without asking for room loses nothing,
        // since the string grows, but it may reallocate.
        if (buffer_.size() + bytes > BufferBytes) {
            flush();
        }
    }
    void put(char c) { buffer_.push_back(c); }
    // The next bytes characters of the buffer, to be filled (within the room made).
    char* append(size_t bytes) {
        // The returned pointer holds only until the next put or append, which may move the buffer
        // or, through makeRoom, empty it. Fill the bytes at once.
        const size_t at = buffer_.size();
        buffer_.resize(at + bytes);
        return buffer_.data() + at;
    }
    // The word's four bytes, least significant first, at at.
    static void storeWord(char* at, uint32_t word) {
        // Shifting instead of copying memory gives the same bytes on any host: 0x01020304 is
        // stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) {
            at[i] = static_cast<char>((word >> (8 * i)) & 0xffu);
        }
    }
    void putWord(uint32_t word) { storeWord(append(4), word); }
    void putText(std::string_view text) { buffer_.append(text); }
    void putDoubleWord(double value) {
        const uint64_t word = std::bit_cast<uint64_t>(value);
        // The low half goes first, so that the two little-endian words together form one
        // little-endian binary64.
        putWord(static_cast<uint32_t>(word & 0xffffffffu));
        putWord(static_cast<uint32_t>(word >> 32));
    }
    void putDouble(double value) {
        char text[ShortestPlainBytes];
        putText({text, static_cast<size_t>(writeShortestPlain(text, value) - text)});
    }
    // The two overloads differ in meaning: a float is written as its value, a uint32_t is taken as
    // the bits of a float, so 0x3f800000 gives "1". putTriple relies on this to take both normals
    // and vertex bits. Integers to be written as numbers belong in putInt.
    void putFloat(float value) { putFloat(std::bit_cast<uint32_t>(value)); }
    void putFloat(uint32_t bits) {
        char text[32];
        // Without a precision, to_chars gives the shortest text that reads back as the same float,
        // with no dependence on the locale. It adds no terminator, so the length comes from the
        // returned end pointer.
        putText({text, static_cast<size_t>(
                           std::to_chars(text, text + sizeof text, std::bit_cast<float>(bits)).ptr -
                           text)});
    }
    void putInt(int64_t value) {
        // The longest int64_t, -9223372036854775808, takes 20 characters.
        char text[24];
        putText(
            {text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)});
    }
    // Every writer must end with this call: no destructor writes the buffer out, so the last block
    // would otherwise be lost. A failed write leaves the stream in a failed state, so this one
    // check at the end also covers the blocks written earlier.
    bool finish() {
        flush();
        out_.flush();
        return static_cast<bool>(out_);
    }

  private:
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

    std::ostream& out_;
    std::string buffer_;
};

// The vertices in the output frame, as bits.
std::vector<VertexBits> turnedVertices(const WeldedMesh& mesh, int streamAxis) {
    // The order is kept, so the triangles' indices apply to this copy as they do to the mesh.
    std::vector<VertexBits> turned;
    turned.reserve(mesh.vertices.vertices().size());
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        turned.push_back(turnBackFromStreamAxis(vertex, streamAxis));
    }
    return turned;
}

std::vector<std::array<float, 3>> positionsOf(const std::vector<VertexBits>& vertices) {
    std::vector<std::array<float, 3>> positions;
    positions.reserve(vertices.size());
    for (const VertexBits& vertex : vertices) {
        positions.push_back(vertexPosition(vertex));
    }
    return positions;
}

// Three numbers separated by blanks, after a blank unless they start the line.
template <typename Number>
void putTriple(BlockWriter& writer, const std::array<Number, 3>& values, bool startsLine = false) {
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0 || !startsLine) {
            writer.put(' ');
        }
        writer.putFloat(values[i]);
    }
}

// A turned-back vertex coordinate in the user's frame: the float plus the shift, in double.
double shiftedCoordinate(uint32_t bits, double shift) {
    // Widening the float is exact, so only the sum rounds. In float, values near 500000 lie 1/32
    // apart, and a small coordinate's detail would vanish in the sum.
    return static_cast<double>(std::bit_cast<float>(bits)) + shift;
}

// A vertex's three coordinates: as stored without a shift (the float bits, or their shortest
// text), or with it as doubles (eight bytes each, or the shortest text of the double). Text
// follows a blank unless it starts the line.
void putVertex(BlockWriter& writer, const VertexBits& bits, const CoordinateShift& shift,
               bool isText, bool startsLine = false) {
    // The zero case is a separate path because it must keep the stored bits: adding 0.0 would turn
    // -0.0 into 0.0, and the binary values would take eight bytes instead of four. The test covers
    // all three axes together, and positionProperties makes the same one, so the PLY header agrees
    // with the data.
    if (shift.isZero()) {
        if (isText) {
            putTriple(writer, bits, startsLine);
        } else {
            for (const uint32_t value : bits) {
                writer.putWord(value);
            }
        }
        return;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const double value = shiftedCoordinate(bits[static_cast<size_t>(axis)], shift[axis]);
        if (!isText) {
            writer.putDoubleWord(value);
            continue;
        }
        if (axis > 0 || !startsLine) {
            writer.put(' ');
        }
        writer.putDouble(value);
    }
}

// Binary STL holds floats only: the shifted coordinates rounded to float (meshweld refuses to
// write binary STL with a shift; this keeps the writer whole for any caller).
VertexBits shiftedToFloat(const VertexBits& bits, const CoordinateShift& shift) {
    if (shift.isZero()) {
        return bits;
    }
    VertexBits rounded;
    for (int axis = 0; axis < 3; ++axis) {
        const auto i = static_cast<size_t>(axis);
        // The sum is formed in double and rounded once here: 0.01 with a shift of 500000 becomes
        // 500000 exactly, the nearest float.
        rounded[i] =
            std::bit_cast<uint32_t>(static_cast<float>(shiftedCoordinate(bits[i], shift[axis])));
    }
    return rounded;
}

// The PLY properties of the vertex position: float, or double when a shift is added.
std::string_view positionProperties(const CoordinateShift& shift) {
    return shift.isZero() ? "property float x\nproperty float y\nproperty float z\n"
                          : "property double x\nproperty double y\nproperty double z\n";
}

void putWords(BlockWriter& writer, const VertexBits& bits) {
    for (const uint32_t value : bits) {
        writer.putWord(value);
    }
}

void putWords(BlockWriter& writer, const Normal& normal) {
    for (const float value : normal) {
        writer.putWord(std::bit_cast<uint32_t>(value));
    }
}

bool writePlyWithOptions(std::ostream& out, const WeldedMesh& mesh,
                         const MeshWriteOptions& options) {
    const std::vector<VertexBits> vertices = turnedVertices(mesh, options.streamAxis);
    std::vector<Normal> normals;
    if (options.hasNormals) {
        // The normals come from the turned vertices, so they point correctly in the output frame.
        // The shift is left out, as moving the whole mesh changes no direction and large
        // coordinates would only cost precision.
        normals = vertexNormals(positionsOf(vertices), mesh.triangles);
    }
    BlockWriter writer(out);
    writer.putText(options.isAscii ? "ply\nformat ascii 1.0\nelement vertex "
                                   : "ply\nformat binary_little_endian 1.0\nelement vertex ");
    writer.putInt(static_cast<int64_t>(vertices.size()));
    writer.put('\n');
    writer.putText(positionProperties(options.shift));
    if (options.hasNormals) {
        writer.putText("property float nx\nproperty float ny\nproperty float nz\n");
    }
    writer.putText("element face ");
    writer.putInt(static_cast<int64_t>(mesh.triangles.size()));
    writer.putText("\nproperty list uchar int vertex_indices\nend_header\n");
    for (size_t i = 0; i < vertices.size(); ++i) {
        writer.makeRoom(MaxLineBytes);
        if (options.isAscii) {
            // The last argument drops the blank before x, which starts the line here; the normal's
            // triple keeps its own leading blank.
            putVertex(writer, vertices[i], options.shift, true, true);
            if (options.hasNormals) {
                putTriple(writer, normals[i]);
            }
            writer.put('\n');
        } else {
            putVertex(writer, vertices[i], options.shift, false);
            if (options.hasNormals) {
                putWords(writer, normals[i]);
            }
        }
    }
    for (const Triangle& triangle : mesh.triangles) {
        writer.makeRoom(MaxLineBytes);
        if (options.isAscii) {
            writer.put('3');
            for (const int32_t index : triangle) {
                writer.put(' ');
                writer.putInt(index);
            }
            writer.put('\n');
        } else {
            // The count is the byte of value 3 here, not the digit '3' of the text branch.
            writer.put(static_cast<char>(3));
            for (const int32_t index : triangle) {
                writer.putWord(static_cast<uint32_t>(index));
            }
        }
    }
    return writer.finish();
}

// One OBJ vertex line: "v" and the vertex's coordinates in the user's frame.
void putObjVertexLine(BlockWriter& writer, const VertexBits& vertex, const CoordinateShift& shift) {
    writer.makeRoom(MaxLineBytes);
    writer.put('v');
    // The blank after "v" comes from putVertex, which writes one before x unless told that x
    // starts the line.
    putVertex(writer, vertex, shift, true);
    writer.put('\n');
}

// The OBJ face lines: "f" and the vertex numbers counted from one. With normals each number is
// repeated after "//", the normal of a vertex having the vertex's number.
void putObjFaceLines(BlockWriter& writer, const std::vector<Triangle>& triangles,
                     bool withNormals) {
    for (const Triangle& triangle : triangles) {
        writer.makeRoom(MaxLineBytes);
        writer.put('f');
        for (const int32_t index : triangle) {
            writer.put(' ');
            // Widening before adding one keeps the largest int32_t index from overflowing.
            // Triangle (0, 1, 2) gives "f 1 2 3", or "f 1//1 2//2 3//3" with normals.
            writer.putInt(static_cast<int64_t>(index) + 1);
            if (withNormals) {
                writer.putText("//");
                writer.putInt(static_cast<int64_t>(index) + 1);
            }
        }
        writer.put('\n');
    }
}

bool writeObjWithNormals(std::ostream& out, const WeldedMesh& mesh,
                         const MeshWriteOptions& options) {
    const std::vector<VertexBits> vertices = turnedVertices(mesh, options.streamAxis);
    const std::vector<Normal> normals = vertexNormals(positionsOf(vertices), mesh.triangles);
    BlockWriter writer(out);
    for (const VertexBits& vertex : vertices) {
        putObjVertexLine(writer, vertex, options.shift);
    }
    // One normal is written per vertex and in vertex order; the face lines depend on this when
    // they use one number for both.
    for (const Normal& normal : normals) {
        writer.makeRoom(MaxLineBytes);
        writer.putText("vn");
        putTriple(writer, normal);
        writer.put('\n');
    }
    putObjFaceLines(writer, mesh.triangles, true);
    return writer.finish();
}

bool writeStl(std::ostream& out, const WeldedMesh& mesh, const MeshWriteOptions& options) {
    const std::vector<VertexBits> vertices = turnedVertices(mesh, options.streamAxis);
    BlockWriter writer(out);
    if (options.isAscii) {
        writer.putText("solid mesh\n");
    } else {
        constexpr std::string_view Title = "binary STL from meshweld";
        writer.putText(Title);
        // The title has 24 characters, so 56 zero bytes follow and the facet count lands at byte
        // 80, where readers expect it.
        writer.putText(std::string(80 - Title.size(), '\0'));
        writer.putWord(static_cast<uint32_t>(mesh.triangles.size()));
    }
    for (const Triangle& triangle : mesh.triangles) {
        const VertexBits& a = vertices[static_cast<size_t>(triangle[0])];
        const VertexBits& b = vertices[static_cast<size_t>(triangle[1])];
        const VertexBits& c = vertices[static_cast<size_t>(triangle[2])];
        // Taken from the unshifted corners, since the shift cannot turn a facet and rounding
        // shifted corners to float could distort its normal.
        const Normal normal = faceNormal(vertexPosition(a), vertexPosition(b), vertexPosition(c));
        // One request covers the whole facet: the normal, the three corners and the fixed words
        // around them.
        writer.makeRoom(4 * MaxLineBytes);
        if (options.isAscii) {
            writer.putText("facet normal");
            putTriple(writer, normal);
            writer.putText("\n outer loop\n");
            for (const VertexBits* corner : {&a, &b, &c}) {
                writer.putText("  vertex");
                putVertex(writer, *corner, options.shift, true);
                writer.put('\n');
            }
            writer.putText(" endloop\nendfacet\n");
        } else {
            putWords(writer, normal);
            for (const VertexBits* corner : {&a, &b, &c}) {
                putWords(writer, shiftedToFloat(*corner, options.shift));
            }
            // The two zero bytes of the attribute field complete the facet: 12 for the normal, 36
            // for the corners and 2 here make 50.
            writer.put('\0');
            writer.put('\0');
        }
    }
    if (options.isAscii) {
        writer.putText("endsolid mesh\n");
    }
    return writer.finish();
}

bool writeOff(std::ostream& out, const WeldedMesh& mesh, int streamAxis,
              const CoordinateShift& shift) {
    BlockWriter writer(out);
    writer.putText("OFF\n");
    writer.putInt(mesh.vertices.size());
    writer.put(' ');
    writer.putInt(static_cast<int64_t>(mesh.triangles.size()));
    // The third count is that of the edges, which is written as 0 rather than computed.
    writer.putText(" 0\n");
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        writer.makeRoom(MaxLineBytes);
        putVertex(writer, turnBackFromStreamAxis(vertex, streamAxis), shift, true, true);
        writer.put('\n');
    }
    for (const Triangle& triangle : mesh.triangles) {
        writer.makeRoom(MaxLineBytes);
        writer.put('3');
        for (const int32_t index : triangle) {
            writer.put(' ');
            writer.putInt(index);
        }
        writer.put('\n');
    }
    return writer.finish();
}

} // namespace

bool writePly(std::ostream& out, const WeldedMesh& mesh, int streamAxis,
              const CoordinateShift& shift) {
    BlockWriter writer(out);
    writer.putText("ply\nformat binary_little_endian 1.0\nelement vertex ");
    writer.putInt(mesh.vertices.size());
    writer.put('\n');
    writer.putText(positionProperties(shift));
    writer.putText("element face ");
    writer.putInt(static_cast<int64_t>(mesh.triangles.size()));
    writer.putText("\nproperty list uchar int vertex_indices\nend_header\n");
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        // 24 bytes hold three doubles, the larger case; without a shift a vertex takes 12.
        writer.makeRoom(24);
        putVertex(writer, turnBackFromStreamAxis(vertex, streamAxis), shift, false);
    }
    for (const Triangle& triangle : mesh.triangles) {
        writer.makeRoom(13);
        // The face is one count byte and three words at offsets 1, 5 and 9, filled in place with a
        // single growth of the buffer. The bytes equal those of the binary branch in
        // writePlyWithOptions.
        char* at = writer.append(13);
        at[0] = static_cast<char>(3);
        for (size_t k = 0; k < 3; ++k) {
            BlockWriter::storeWord(at + 1 + 4 * k, static_cast<uint32_t>(triangle[k]));
        }
    }
    return writer.finish();
}

bool writeObj(std::ostream& out, const WeldedMesh& mesh, int streamAxis,
              const CoordinateShift& shift) {
    BlockWriter writer(out);
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        putObjVertexLine(writer, turnBackFromStreamAxis(vertex, streamAxis), shift);
    }
    putObjFaceLines(writer, mesh.triangles, false);
    return writer.finish();
}

bool meshFormatOfName(std::string_view name, MeshFormat& format) {
    struct Extension {
        std::string_view ending;
        MeshFormat format;
    };
    constexpr Extension Extensions[] = {{".ply", MeshFormat::Ply},
                                        {".obj", MeshFormat::Obj},
                                        {".stl", MeshFormat::Stl},
                                        {".off", MeshFormat::Off}};
    for (const Extension& extension : Extensions) {
        // Only the end of the name counts, so "part.obj.PLY" is PLY. No ending here is the end of
        // another, so the table's order does not matter.
        if (endsWithIgnoringCase(name, extension.ending)) {
            format = extension.format;
            return true;
        }
    }
    return false;
}

bool isTextFormat(MeshFormat format, const MeshWriteOptions& options) {
    // This must agree with what writeMesh writes: on platforms where text mode changes '\n',
    // binary output sent through it would be corrupted.
    return format == MeshFormat::Obj || format == MeshFormat::Off || options.isAscii;
}

bool writeMesh(std::ostream& out, const WeldedMesh& mesh, MeshFormat format,
               const MeshWriteOptions& options) {
    switch (format) {
    case MeshFormat::Ply:
        // Only the plain binary case goes to writePly; text or normals need the general writer.
        if (!options.isAscii && !options.hasNormals) {
            return writePly(out, mesh, options.streamAxis, options.shift);
        }
        return writePlyWithOptions(out, mesh, options);
    case MeshFormat::Obj:
        return options.hasNormals ? writeObjWithNormals(out, mesh, options)
                                  : writeObj(out, mesh, options.streamAxis, options.shift);
    case MeshFormat::Stl:
        return writeStl(out, mesh, options);
    case MeshFormat::Off:
        // OFF leaves the switch for the return below, which also gives the function a result on
        // every path. Neither OFF nor STL looks at hasNormals.
        break;
    }
    return writeOff(out, mesh, options.streamAxis, options.shift);
}
