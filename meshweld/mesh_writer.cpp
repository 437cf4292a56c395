#include "meshweld/mesh_writer.h"

#include "meshweld/stream_frame.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

constexpr size_t BufferBytes = 1 << 20;
// The longest OBJ line: "v " and three floats like "-1.1754944e-38" with separators and '\n',
// or "f " and three ten-digit indices.
constexpr size_t MaxLineBytes = 64;

// Collects output in a large block and hands it to the stream when the block fills.
class BlockWriter {
  public:
    explicit BlockWriter(std::ostream& out) : out_(out) { buffer_.reserve(BufferBytes); }

    // Room for at least bytes more characters without writing out.
    void makeRoom(size_t bytes) {
        if (buffer_.size() + bytes > BufferBytes) {
            flush();
        }
    }
    void put(char c) { buffer_.push_back(c); }
    void putWord(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            buffer_.push_back(static_cast<char>((word >> shift) & 0xffu));
        }
    }
    void putText(std::string_view text) { buffer_.append(text); }
    void putFloat(uint32_t bits) {
        char text[32];
        putText({text, static_cast<size_t>(
                           std::to_chars(text, text + sizeof text, std::bit_cast<float>(bits)).ptr -
                           text)});
    }
    void putInt(int64_t value) {
        char text[24];
        putText(
            {text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)});
    }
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

} // namespace

bool writePly(std::ostream& out, const WeldedMesh& mesh, int streamAxis) {
    BlockWriter writer(out);
    writer.putText("ply\nformat binary_little_endian 1.0\nelement vertex ");
    writer.putInt(mesh.vertices.size());
    writer.putText("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
    writer.putInt(static_cast<int64_t>(mesh.triangles.size()));
    writer.putText("\nproperty list uchar int vertex_indices\nend_header\n");
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        writer.makeRoom(12);
        for (const uint32_t bits : turnBackFromStreamAxis(vertex, streamAxis)) {
            writer.putWord(bits);
        }
    }
    for (const Triangle& triangle : mesh.triangles) {
        writer.makeRoom(13);
        writer.put(static_cast<char>(3));
        for (const int32_t index : triangle) {
            writer.putWord(static_cast<uint32_t>(index));
        }
    }
    return writer.finish();
}

bool writeObj(std::ostream& out, const WeldedMesh& mesh, int streamAxis) {
    BlockWriter writer(out);
    for (const VertexBits& vertex : mesh.vertices.vertices()) {
        writer.makeRoom(MaxLineBytes);
        writer.put('v');
        for (const uint32_t bits : turnBackFromStreamAxis(vertex, streamAxis)) {
            writer.put(' ');
            writer.putFloat(bits);
        }
        writer.put('\n');
    }
    for (const Triangle& triangle : mesh.triangles) {
        writer.makeRoom(MaxLineBytes);
        writer.put('f');
        for (const int32_t index : triangle) {
            writer.put(' ');
            writer.putInt(static_cast<int64_t>(index) + 1);
        }
        writer.put('\n');
    }
    return writer.finish();
}
