// Builds PLY files in the tests: the header as text and the body value by value, encoded here
// (not by the reader under test) in ASCII or in either byte order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

enum class Encoding { Ascii, Little, Big };

inline const char* encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Ascii:
        return "ascii";
    case Encoding::Little:
        return "binary_little_endian";
    case Encoding::Big:
        return "binary_big_endian";
    }
    return "";
}

class PlyFixture {
  public:
    explicit PlyFixture(Encoding encoding) : encoding_(encoding) {
        header_ = "ply\nformat " + std::string(encodingName(encoding)) + " 1.0\n";
    }

    // Appends header lines (each ending in '\n'); end_header is added by text().
    PlyFixture& header(const std::string& lines) {
        header_ += lines;
        return *this;
    }

    // One value of the named type ("uchar", "float", "double", ...).
    template <typename T> PlyFixture& value(T v) {
        if (encoding_ == Encoding::Ascii) {
            std::ostringstream text;
            text.precision(17);
            if constexpr (sizeof(T) == 1) {
                text << static_cast<int>(v);
            } else {
                text << v;
            }
            if (!isLineStart_) {
                body_ += ' ';
            }
            body_ += text.str();
            isLineStart_ = false;
            return *this;
        }
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        const bool isBig = encoding_ == Encoding::Big;
        if (isBig != (std::endian::native == std::endian::big)) {
            std::reverse(bytes, bytes + sizeof(T));
        }
        body_.append(bytes, sizeof(T));
        return *this;
    }

    // Ends a record (a line in ASCII).
    PlyFixture& end() {
        if (encoding_ == Encoding::Ascii) {
            body_ += '\n';
            isLineStart_ = true;
        }
        return *this;
    }

    std::string text() const { return header_ + "end_header\n" + body_; }

  private:
    Encoding encoding_;
    std::string header_;
    std::string body_;
    bool isLineStart_ = true;
};

// The four corners used by the mesh tests: every triangle of them has a centroid and an
// area-weighted normal exact in float.
//   v0 = (0, 0, 0), v1 = (3, 0, 0), v2 = (0, 3, 0), v3 = (0, 0, 3)
// Faces: the triangle (0, 1, 2) and the quad (0, 1, 3, 2), which the fan cuts into (0, 1, 3)
// and (0, 3, 2). The vertices carry an extra uchar colour and a float confidence, and a third
// element with a list property follows the faces.
inline std::string cornerMeshPly(Encoding encoding) {
    PlyFixture ply(encoding);
    ply.header("comment four corners\nobj_info made by hand\nelement vertex 4\n"
               "property float x\nproperty uchar red\nproperty float y\nproperty float z\n"
               "property float confidence\n"
               "element face 2\nproperty list uchar int vertex_indices\nproperty uchar flags\n"
               "element material 1\nproperty list ushort float weights\n");
    const float corners[4][3] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}};
    for (const auto& c : corners) {
        ply.value(c[0]).value(uint8_t{200}).value(c[1]).value(c[2]).value(0.5f).end();
    }
    ply.value(uint8_t{3}).value(int32_t{0}).value(int32_t{1}).value(int32_t{2});
    ply.value(uint8_t{7}).end();
    ply.value(uint8_t{4}).value(int32_t{0}).value(int32_t{1}).value(int32_t{3}).value(int32_t{2});
    ply.value(uint8_t{7}).end();
    ply.value(uint16_t{2}).value(1.5f).value(2.5f).end();
    return ply.text();
}

// The same mesh as OBJ text (the quad as its two fan triangles).
inline const char* CornerMeshObj = "v 0 0 0\nv 3 0 0\nv 0 3 0\nv 0 0 3\n"
                                   "f 1 2 3\nf 1 2 4\nf 1 4 3\n";

// A cloud of two vertices with normals, properties in an unusual order and of several types,
// between an element before the vertices (with a list) and one after them.
//   vertex 1: position (1, 2, 3), normal (0, 0, 1)
//   vertex 2: position (-4, 5.5, 6), normal (1, 0, 0)
inline std::string twoPointCloudPly(Encoding encoding) {
    PlyFixture ply(encoding);
    ply.header("element camera 1\nproperty list uint uchar name\nproperty double focal\n"
               "element vertex 2\nproperty float nz\nproperty uchar red\nproperty float x\n"
               "property float y\nproperty uchar green\nproperty float nx\nproperty float z\n"
               "property float confidence\nproperty float ny\n"
               "element range_grid 2\nproperty list uchar int vertex_indices\n");
    ply.value(uint32_t{3}).value(uint8_t{'c'}).value(uint8_t{'a'}).value(uint8_t{'m'});
    ply.value(35.0).end();
    ply.value(1.0f).value(uint8_t{10}).value(1.0f).value(2.0f).value(uint8_t{20});
    ply.value(0.0f).value(3.0f).value(0.25f).value(0.0f).end();
    ply.value(0.0f).value(uint8_t{30}).value(-4.0f).value(5.5f).value(uint8_t{40});
    ply.value(1.0f).value(6.0f).value(0.75f).value(0.0f).end();
    ply.value(uint8_t{1}).value(int32_t{0}).end();
    ply.value(uint8_t{0}).end();
    return ply.text();
}
