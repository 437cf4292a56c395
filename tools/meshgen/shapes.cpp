/*
 * Builds closed triangle meshes of three shapes, draws random points from the same surfaces, and
 * writes either to disk. A mesh request goes through makeMesh, which clamps the count and picks a
 * builder; each builder turns the count into a grid size, rounding up, and numbers shared points
 * so that neighbouring faces use the same index. Geometry is computed in double and rounded to
 * float when a vertex or record is stored. The point path draws records from a seeded
 * SurfaceSampler block by block, then returns to the start to fill in the header. The writers all
 * go through a ReplacingFile that is opened first and committed last.
 */
#include "tools/meshgen/shapes.h"

#include "common/binary_mesh_record.h"
#include "common/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <system_error>

namespace {

// Used by the mesh, the sampler and shapeArea alike, so that all three describe the same torus.
constexpr double TorusMajor = 1.0;
constexpr double TorusMinor = 0.4;

struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

Vec3d operator+(Vec3d a, Vec3d b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3d operator-(Vec3d a, Vec3d b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3d operator*(Vec3d a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3d a, Vec3d b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3d cross(Vec3d a, Vec3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Needs a vector other than zero, since it divides by the length. The callers pass icosahedron
// corners and points on its faces, which stay clear of the origin.
Vec3d normalized(Vec3d a) {
    return a * (1.0 / std::sqrt(dot(a, a)));
}
Vec3f toFloat(Vec3d a) {
    return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
}

// Smallest integer whose square is at least value, for value >= 0. The floating-point root is only
// a first guess; the integer loops correct it whichever way it was rounded. For 101 the guess 10
// has square 100, so the result is 11; for 100 it stays 10.
int64_t ceilSqrt(int64_t value) {
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value) {
        --root;
    }
    while (root * root < value) {
        ++root;
    }
    return root;
}

// The icosahedron whose faces makeSphere cuts: its corners, its faces (the triples of corners
// at mutual distance 2, turned counter-clockwise from outside) and its edges, numbered in the
// order of their corner pairs (lower corner first) with edgeId giving each pair's number.
struct Icosahedron {
    std::array<Vec3d, 12> corners;
    std::vector<std::array<int, 3>> faces;
    std::vector<std::array<int, 2>> edges;
    // Symmetric, so either corner order finds the edge. Pairs that are not an edge hold -1, and
    // the unused diagonal stays 0.
    int edgeId[12][12] = {};
};

Icosahedron makeIcosahedron() {
    Icosahedron shape;
    const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
    const Vec3d corners[12] = {{-1, phi, 0}, {1, phi, 0}, {-1, -phi, 0}, {1, -phi, 0},
                               {0, -1, phi}, {0, 1, phi}, {0, -1, -phi}, {0, 1, -phi},
                               {phi, 0, -1}, {phi, 0, 1}, {-phi, 0, -1}, {-phi, 0, 1}};
    std::copy(std::begin(corners), std::end(corners), shape.corners.begin());
    auto isEdge = [&](int a, int b) {
        const Vec3d d = corners[a] - corners[b];
        // Squared distances between distinct corners are 4, about 10.5 or about 14.5, so the
        // tolerance only has to absorb rounding.
        return std::abs(dot(d, d) - 4.0) < 1e-9;
    };
    for (int a = 0; a < 12; ++a) {
        for (int b = a + 1; b < 12; ++b) {
            for (int c = b + 1; c < 12; ++c) {
                // Ordered triples a < b < c visit each candidate once; 20 of them pass.
                if (isEdge(a, b) && isEdge(b, c) && isEdge(a, c)) {
                    const Vec3d normal = cross(corners[b] - corners[a], corners[c] - corners[a]);
                    // The solid is centred on the origin, so the sum of the three corners points
                    // outward through the face. A normal that disagrees means the triple runs
                    // clockwise, and swapping b and c turns it.
                    if (dot(normal, corners[a] + corners[b] + corners[c]) > 0) {
                        shape.faces.push_back({a, b, c});
                    } else {
                        shape.faces.push_back({a, c, b});
                    }
                }
            }
        }
    }
    for (int a = 0; a < 12; ++a) {
        for (int b = a + 1; b < 12; ++b) {
            shape.edgeId[a][b] = shape.edgeId[b][a] = -1;
            if (isEdge(a, b)) {
                shape.edgeId[a][b] = shape.edgeId[b][a] = static_cast<int>(shape.edges.size());
                shape.edges.push_back({a, b});
            }
        }
    }
    return shape;
}

// The icosahedron with each face cut into n x n triangles. Vertices: the 12 corners, then n - 1
// per edge, then (n - 1)(n - 2) / 2 inside each face, so each point of the subdivision exists
// once whichever faces share it.
struct SubdividedIcosahedron {
    // For n = 10 there are 9 points per edge and 36 per face, so face points start at 12 + 30 * 9
    // = 282 and the total is 282 + 20 * 36 = 1002. For n = 1 both counts are 0 and only the
    // corners remain.
    SubdividedIcosahedron(const Icosahedron& icosahedron, int64_t cuts)
        : shape(icosahedron), n(cuts), perEdge(cuts - 1), perFace((cuts - 1) * (cuts - 2) / 2),
          faceBase(EdgeBase + static_cast<int64_t>(icosahedron.edges.size()) * perEdge) {}

    int64_t vertexCount() const {
        return faceBase + static_cast<int64_t>(shape.faces.size()) * perFace;
    }

    // Appends the vertices in their numbering, each projected on the unit sphere.
    void addVertices(std::vector<Vec3f>& vertices) const {
        // The order of these three loops is the numbering that index() computes without looking at
        // the vertices, so the two must change together.
        const auto& corners = shape.corners;
        const auto nd = static_cast<double>(n);
        for (const Vec3d& corner : corners) {
            vertices.push_back(toFloat(normalized(corner)));
        }
        for (const auto& edge : shape.edges) {
            for (int64_t t = 1; t < n; ++t) {
                const auto td = static_cast<double>(t);
                // Runs from the lower corner to the higher with t as the weight of the higher,
                // leaving out both ends because they are corners. The blend lies on the flat edge,
                // inside the sphere, so it is normalized afterwards.
                const Vec3d p = (corners[edge[0]] * (nd - td) + corners[edge[1]] * td) * (1.0 / nd);
                vertices.push_back(toFloat(normalized(p)));
            }
        }
        for (const auto& face : shape.faces) {
            // Both counters start at 1 and i + j stays below n, which keeps all three weights
            // positive and so leaves out points on the face's border. For n = 4 that gives (1,1),
            // (1,2) and (2,1).
            for (int64_t i = 1; i < n; ++i) {
                for (int64_t j = 1; i + j < n; ++j) {
                    const auto id = static_cast<double>(i);
                    const auto jd = static_cast<double>(j);
                    const Vec3d p = (corners[face[0]] * (nd - id - jd) + corners[face[1]] * id +
                                     corners[face[2]] * jd) *
                                    (1.0 / nd);
                    vertices.push_back(toFloat(normalized(p)));
                }
            }
        }
    }

    // Index of the point (n - i - j) a + i b + j c of face f.
    int32_t index(std::size_t f, int64_t i, int64_t j) const {
        const auto& face = shape.faces[f];
        const int64_t weights[3] = {n - i - j, i, j};
        int nonZero = 0;
        for (const int64_t w : weights) {
            // The number of non-zero weights tells where the point lies: one means a corner, two
            // an edge, three the inside of the face.
            nonZero += w != 0 ? 1 : 0;
        }
        if (nonZero == 1) {
            for (int k = 0; k < 3; ++k) {
                if (weights[k] != 0) {
                    return static_cast<int32_t>(face[k]);
                }
            }
        }
        if (nonZero == 2) {
            int p = -1;
            int q = -1;
            int64_t weightQ = 0;
            for (int k = 0; k < 3; ++k) {
                if (weights[k] == 0) {
                    continue;
                }
                if (p < 0) {
                    p = face[k];
                } else {
                    q = face[k];
                    weightQ = weights[k];
                    // Two faces may name the same edge in opposite directions, so the pair is put
                    // in the order used for numbering. The weights sum to n, hence the other
                    // corner has n - weightQ. With n = 10, corner 5 at weight 7 and corner 1 at
                    // weight 3 become p = 1, q = 5 and weight 7, the seventh point of that edge.
                    if (q < p) {
                        std::swap(p, q);
                        weightQ = n - weightQ;
                    }
                }
            }
            // Along the edge from its lower corner p, t = weight of q.
            return static_cast<int32_t>(EdgeBase + shape.edgeId[p][q] * perEdge + weightQ - 1);
        }
        // Points in the rows before i, where row r holds n - 1 - r of them. For n = 5 the rows
        // hold 3, 2 and 1, and row 3 starts at 2 * 4 - 3 = 5.
        const int64_t rowStart = (i - 1) * (n - 1) - (i - 1) * i / 2;
        return static_cast<int32_t>(faceBase + static_cast<int64_t>(f) * perFace + rowStart +
                                    (j - 1));
    }

    // Appends the n x n triangles of every face, turned as the face.
    void addTriangles(std::vector<std::array<int32_t, 3>>& triangles) const {
        for (std::size_t f = 0; f < shape.faces.size(); ++f) {
            for (int64_t i = 0; i < n; ++i) {
                for (int64_t j = 0; i + j < n; ++j) {
                    triangles.push_back({index(f, i, j), index(f, i + 1, j), index(f, i, j + 1)});
                    // The second triangle fills the gap between neighbouring upright ones and does
                    // not exist at the slanted border of the face. For n = 3 there are 6 upright
                    // and 3 inverted triangles, 9 in all.
                    if (i + j + 1 < n) {
                        triangles.push_back(
                            {index(f, i + 1, j), index(f, i + 1, j + 1), index(f, i, j + 1)});
                    }
                }
            }
        }
    }

    static constexpr int64_t EdgeBase = 12;
    // Only a reference, so the icosahedron has to outlive this object; makeSphere keeps both as
    // locals, declared in that order.
    const Icosahedron& shape;
    const int64_t n;
    const int64_t perEdge;
    const int64_t perFace;
    // Must stay declared after perEdge: members are initialised in declaration order and this one
    // is computed from perEdge.
    const int64_t faceBase;
};

TriangleMesh makeSphere(int64_t minTriangles) {
    // Triangles per face, rounded up, then the smallest n whose square covers that. A request for
    // 2000 gives 100 and n = 10, exactly 2000 triangles; 2001 gives 101 and n = 11, which makes
    // 2420.
    const int64_t n = std::max<int64_t>(1, ceilSqrt((minTriangles + 19) / 20));
    const Icosahedron icosahedron = makeIcosahedron();
    const SubdividedIcosahedron sphere(icosahedron, n);
    TriangleMesh mesh;
    mesh.vertices.reserve(static_cast<std::size_t>(sphere.vertexCount()));
    sphere.addVertices(mesh.vertices);
    mesh.triangles.reserve(static_cast<std::size_t>(20 * n * n));
    sphere.addTriangles(mesh.triangles);
    return mesh;
}

// u runs around the z axis, v around the tube; the u-v order is outward.
TriangleMesh makeTorus(int64_t minTriangles) {
    // Grid cells needed, at two triangles each.
    const int64_t half = (minTriangles + 1) / 2;
    // The tube's circle is 0.4 times as long as the main one, so cells come out roughly square
    // when nv is 2/5 of nu, that is nv * nv = half * 2 / 5. For 2000 triangles half is 1000, nv is
    // 20 and nu is 50. At least 3 steps are needed each way: with 2, the neighbours on both sides
    // would be the same vertex and directed edges would repeat.
    const int64_t nv = std::max<int64_t>(3, ceilSqrt((half * 2 + 4) / 5));
    const int64_t nu = std::max<int64_t>(3, (half + nv - 1) / nv);
    TriangleMesh mesh;
    mesh.vertices.reserve(static_cast<std::size_t>(nu * nv));
    const double twoPi = 2.0 * std::numbers::pi;
    for (int64_t i = 0; i < nu; ++i) {
        const double u = twoPi * static_cast<double>(i) / static_cast<double>(nu);
        for (int64_t j = 0; j < nv; ++j) {
            const double v = twoPi * static_cast<double>(j) / static_cast<double>(nv);
            const double ring = TorusMajor + TorusMinor * std::cos(v);
            mesh.vertices.push_back(
                toFloat({ring * std::cos(u), ring * std::sin(u), TorusMinor * std::sin(v)}));
        }
    }
    auto index = [&](int64_t i, int64_t j) {
        // The remainders join the last row and column to the first, so the seams reuse vertices
        // instead of doubling them.
        return static_cast<int32_t>((i % nu) * nv + (j % nv));
    };
    mesh.triangles.reserve(static_cast<std::size_t>(2 * nu * nv));
    for (int64_t i = 0; i < nu; ++i) {
        for (int64_t j = 0; j < nv; ++j) {
            mesh.triangles.push_back({index(i, j), index(i + 1, j), index(i + 1, j + 1)});
            mesh.triangles.push_back({index(i, j), index(i + 1, j + 1), index(i, j + 1)});
        }
    }
    return mesh;
}

// One cube of edge 1 at a centre, its faces cut into m x m squares. Its surface lattice points
// (x, y, z in 0..m, at least one of them 0 or m) are numbered layer by layer along z.
void addCube(TriangleMesh& mesh, Vec3d centre, int64_t m) {
    // Offset of this cube's own vertices; the second cube starts after the first and shares none
    // with it.
    const auto base = static_cast<int64_t>(mesh.vertices.size());
    const int64_t side = m + 1;
    // Two full layers of side * side points, and m - 1 layers between them with only their 4 m
    // border points. For m = 5 this is 72 + 80 = 152; for m = 1 it is the 8 corners.
    const int64_t count = 2 * side * side + 4 * m * (m - 1);
    mesh.vertices.resize(static_cast<std::size_t>(base + count));
    // Position of a border point on a walk round one layer, starting at (0, 0) along y = 0, then x
    // = m, y = m and x = 0. Each side leaves its final corner to the next, so no number is used
    // twice. For m = 2, (2, 0) is 2, (2, 2) is 4 and (0, 1) is 7. An inner point has no place here
    // and must not be passed.
    auto ring = [m](int64_t x, int64_t y) -> int64_t {
        if (y == 0 && x < m) {
            return x;
        }
        if (x == m && y < m) {
            return m + y;
        }
        if (y == m && x > 0) {
            return 2 * m + (m - x);
        }
        return 3 * m + (m - y);
    };
    // Returns the vertex number and also stores the position. The vertex array was only sized
    // above, so it is the face loops below, which reach every surface point, that fill it. A point
    // shared by several faces is written again with the same value.
    auto index = [&](int64_t x, int64_t y, int64_t z) -> int32_t {
        int64_t local = 0;
        if (z == 0) {
            local = y * side + x;
        } else if (z == m) {
            local = side * side + (m - 1) * 4 * m + y * side + x;
        } else {
            local = side * side + (z - 1) * 4 * m + ring(x, y);
        }
        const int64_t global = base + local;
        const auto md = static_cast<double>(m);
        mesh.vertices[static_cast<std::size_t>(global)] =
            toFloat({centre.x + static_cast<double>(x) / md - 0.5,
                     centre.y + static_cast<double>(y) / md - 0.5,
                     centre.z + static_cast<double>(z) / md - 0.5});
        return static_cast<int32_t>(global);
    };
    // For each face: the fixed axis and its value, and axes s, t with s x t = outward normal.
    struct Face {
        int normalAxis;
        int64_t level;
        int s;
        int t;
    };
    // Opposite faces swap s and t, which reverses the cross product: y x z points to +x, z x y to
    // -x. One triangle pattern can therefore serve all six.
    const Face faces[6] = {{0, m, 1, 2}, {0, 0, 2, 1}, {1, m, 2, 0},
                           {1, 0, 0, 2}, {2, m, 0, 1}, {2, 0, 1, 0}};
    for (const Face& face : faces) {
        auto at = [&](int64_t i, int64_t j) {
            int64_t c[3];
            c[face.normalAxis] = face.level;
            c[face.s] = i;
            c[face.t] = j;
            return index(c[0], c[1], c[2]);
        };
        for (int64_t i = 0; i < m; ++i) {
            for (int64_t j = 0; j < m; ++j) {
                mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
}

TriangleMesh makeBox2(int64_t minTriangles) {
    // Two cubes of six faces with two triangles per square give 24 m * m. A request for 500 needs
    // 21 squares per face, so m is 5 and the mesh has 600 triangles.
    const int64_t m = std::max<int64_t>(1, ceilSqrt((minTriangles + 23) / 24));
    TriangleMesh mesh;
    mesh.triangles.reserve(static_cast<std::size_t>(24 * m * m));
    addCube(mesh, {-1.0, 0.0, 0.0}, m);
    addCube(mesh, {1.0, 0.0, 0.0}, m);
    return mesh;
}

// Appends the shortest text that reads back, as double rounded to float, to exactly value.
char* appendFloat(char* out, float value) {
    // The caller must leave 32 characters of room. This first text is the shortest that identifies
    // the float when it is parsed directly as a float.
    char* end = std::to_chars(out, out + 32, value).ptr;
    double back = 0.0;
    std::from_chars(out, end, back);
    // Parsing as double and then rounding to float rounds twice and can land on a neighbouring
    // float, so that route is tried here. NaN compares unequal to itself and is let through, as
    // the comparison could not succeed for it.
    if (static_cast<float>(back) == value || value != value) {
        return end;
    }
    // The shortest text of the widened value reads back as exactly that double, which leaves
    // nothing for the second rounding to change.
    return std::to_chars(out, out + 32, static_cast<double>(value)).ptr;
}

} // namespace

// Names are matched exactly, including case. For an unknown name shape keeps its earlier value.
bool parseShape(std::string_view name, Shape& shape) {
    if (name == "sphere") {
        shape = Shape::Sphere;
    } else if (name == "torus") {
        shape = Shape::Torus;
    } else if (name == "box2") {
        shape = Shape::Box2;
    } else {
        return false;
    }
    return true;
}

double shapeArea(Shape shape) {
    switch (shape) {
    case Shape::Sphere:
        return 4.0 * std::numbers::pi;
    case Shape::Torus:
        return 4.0 * std::numbers::pi * std::numbers::pi * TorusMajor * TorusMinor;
    case Shape::Box2:
        // Twelve unit squares, six on each cube.
        return 12.0;
    }
    return 0.0;
}

TriangleMesh makeMesh(Shape shape, int64_t minTriangles) {
    // Counts outside the range are moved to the nearest bound instead of refused. The upper bound
    // also keeps vertex numbers within int32_t: a sphere at the limit has about 50 million
    // vertices.
    minTriangles = std::clamp<int64_t>(minTriangles, 1, MaxMeshTriangles);
    switch (shape) {
    case Shape::Sphere:
        return makeSphere(minTriangles);
    case Shape::Torus:
        return makeTorus(minTriangles);
    case Shape::Box2:
        return makeBox2(minTriangles);
    }
    return {};
}

bool writeObjFile(const std::string& fileName, const TriangleMesh& mesh, const std::string& comment,
                  std::ostream& err) {
    ReplacingFile file(fileName);
    if (!file.openOrReport(err, "meshgen")) {
        return false;
    }
    std::ostream& out = file.stream();
    if (!comment.empty()) {
        out << "# " << comment << '\n';
    }
    constexpr std::size_t BlockBytes = std::size_t{1} << 20;
    // Fullness is tested only after a complete line, so a line may begin with the block almost
    // full. The extra 256 characters hold it: a vertex line needs at most 1 + 3 * 33 + 1 = 101.
    std::vector<char> block(BlockBytes + 256);
    char* p = block.data();
    auto flushIfFull = [&] {
        if (static_cast<std::size_t>(p - block.data()) >= BlockBytes) {
            out.write(block.data(), p - block.data());
            p = block.data();
        }
    };
    for (const Vec3f& v : mesh.vertices) {
        *p++ = 'v';
        for (int axis = 0; axis < 3; ++axis) {
            *p++ = ' ';
            p = appendFloat(p, v[axis]);
        }
        *p++ = '\n';
        flushIfFull();
    }
    for (const auto& t : mesh.triangles) {
        *p++ = 'f';
        for (const int32_t index : t) {
            *p++ = ' ';
            // Widened before adding 1, so the step to OBJ's 1-based numbers cannot overflow
            // int32_t.
            p = std::to_chars(p, p + 16, static_cast<int64_t>(index) + 1).ptr;
        }
        *p++ = '\n';
        flushIfFull();
    }
    // Writes what is left after the last full block, which is everything for a small mesh.
    out.write(block.data(), p - block.data());
    return file.commitOrReport(err, "meshgen");
}

bool writeBinaryMeshFile(const std::string& fileName, const TriangleMesh& mesh, std::ostream& err) {
    ReplacingFile file(fileName);
    if (!file.openOrReport(err, "meshgen")) {
        return false;
    }
    constexpr std::size_t GroupBytes = 4 * MeshRecordBytes;
    constexpr std::size_t BlockGroups = 16384;
    std::vector<unsigned char> block(GroupBytes * BlockGroups);
    std::size_t used = 0;
    for (const auto& t : mesh.triangles) {
        for (const int32_t index : t) {
            encodeVertexRecord(block.data() + used, mesh.vertices[static_cast<std::size_t>(index)]);
            used += MeshRecordBytes;
        }
        // Relative references count back from the vertex records just written, so the same three
        // numbers are right for each triangle and no running index is needed.
        encodeTriangleRecord(block.data() + used, -3, -2, -1);
        used += MeshRecordBytes;
        // Equality is enough, because used grows by one whole group per triangle and the block is
        // a multiple of that.
        if (used == block.size()) {
            file.stream().write(reinterpret_cast<const char*>(block.data()),
                                static_cast<std::streamsize>(used));
            used = 0;
        }
    }
    file.stream().write(reinterpret_cast<const char*>(block.data()),
                        static_cast<std::streamsize>(used));
    return file.commitOrReport(err, "meshgen");
}

void SurfaceSampler::unitCircle(double& c, double& s) {
    for (;;) {
        // Separate statements fix the order of the two draws. Inside a single call's arguments the
        // order would be up to the compiler, and the output could differ.
        const double x = 2.0 * random_.uniform() - 1.0;
        const double y = 2.0 * random_.uniform() - 1.0;
        const double r2 = x * x + y * y;
        // Points outside the unit disk are drawn again, since the corners of the square would
        // favour diagonal directions. The lower bound avoids dividing by a length near zero.
        if (r2 > 1e-12 && r2 < 1.0) {
            const double inverse = 1.0 / std::sqrt(r2);
            c = x * inverse;
            s = y * inverse;
            return;
        }
    }
}

PointRecord SurfaceSampler::next(double normalLength) {
    Vec3d position;
    Vec3d direction;
    switch (shape_) {
    case Shape::Sphere: {
        // A uniform point of the unit disk, mapped area-preservingly onto the sphere.
        for (;;) {
            const double x = 2.0 * random_.uniform() - 1.0;
            const double y = 2.0 * random_.uniform() - 1.0;
            const double s = x * x + y * y;
            if (s < 1.0) {
                // s is uniform over the disk, so z = 1 - 2 s is uniform too, as it must be on a
                // sphere. The factor t makes the length 1: x = 0.6, y = 0 gives s = 0.36, t = 1.6
                // and the direction (0.96, 0, 0.28).
                const double t = 2.0 * std::sqrt(1.0 - s);
                direction = {x * t, y * t, 1.0 - 2.0 * s};
                break;
            }
        }
        position = direction;
        break;
    }
    case Shape::Torus: {
        // Uniform angles; v is accepted with probability proportional to the area element.
        double cu = 0.0;
        double su = 0.0;
        double cv = 0.0;
        double sv = 0.0;
        unitCircle(cu, su);
        for (;;) {
            unitCircle(cv, sv);
            const double ring = TorusMajor + TorusMinor * cv;
            // Distance from the axis runs from 0.6 to 1.4, and a strip of the tube has area in
            // proportion to it. The outermost angle is therefore kept every time and the innermost
            // about 43% of the time; without this the inner side would be too dense. The angle
            // round the axis does not affect area, so it is drawn once, outside the loop.
            if (random_.uniform() * (TorusMajor + TorusMinor) < ring) {
                break;
            }
        }
        const double ring = TorusMajor + TorusMinor * cv;
        position = {ring * cu, ring * su, TorusMinor * sv};
        direction = {cv * cu, cv * su, sv};
        break;
    }
    case Shape::Box2: {
        // All twelve faces have the same area, so one is picked evenly; the minimum keeps the
        // number in range. Face 7 belongs to the second cube, and 7 % 6 = 1 gives axis 0 with side
        // -0.5, the face at x = 0.5.
        const auto face = std::min<uint64_t>(11, static_cast<uint64_t>(random_.uniform() * 12.0));
        const double centreX = face < 6 ? -1.0 : 1.0;
        const auto axis = static_cast<int>((face % 6) / 2);
        const double side = face % 2 == 0 ? 0.5 : -0.5;
        const double a = random_.uniform() - 0.5;
        const double b = random_.uniform() - 0.5;
        double local[3];
        double normal[3] = {0.0, 0.0, 0.0};
        local[axis] = side;
        // The remainders give the two axes other than the fixed one, whichever that is.
        local[(axis + 1) % 3] = a;
        local[(axis + 2) % 3] = b;
        normal[axis] = side * 2.0;
        position = {centreX + local[0], local[1], local[2]};
        direction = {normal[0], normal[1], normal[2]};
        break;
    }
    }
    PointRecord record;
    record.position = toFloat(position);
    // The direction has length 1 in each case above, so the factor alone sets the normal's length.
    record.normal = toFloat(direction * normalLength);
    return record;
}

uint64_t shapeSeed(Shape shape) {
    // Uses the enumerator's numeric value, so reordering Shape would change the sampled points for
    // the same arguments.
    return 0x6d657368'67656e00ULL + static_cast<uint64_t>(shape);
}

bool writeSampledPointFile(const std::string& fileName, Shape shape, int64_t count,
                           std::ostream& err) {
    if (count < 0 || count > std::numeric_limits<int32_t>::max()) {
        err << "meshgen: " << count << " points do not fit in a point file\n";
        return false;
    }
    ReplacingFile file(fileName);
    if (!file.openOrReport(err, "meshgen")) {
        return false;
    }
    std::ostream& out = file.stream();
    PointFileHeader header;
    header.numPoints = static_cast<int32_t>(count);
    writePointHeader(out, header); // placeholder until the box is known
    SurfaceSampler sampler(shape, shapeSeed(shape));
    // Dividing the area evenly makes the lengths of all normals add up to the surface's area. Zero
    // points are handled apart to avoid dividing by zero.
    const double normalLength = count > 0 ? shapeArea(shape) / static_cast<double>(count) : 0.0;
    constexpr int64_t BlockRecords = 65536;
    std::vector<PointRecord> block(static_cast<std::size_t>(std::min(count, BlockRecords)));
    Vec3f low;
    Vec3f high;
    // Also ends when the stream fails, so a full disk does not keep the sampler running to the
    // end.
    for (int64_t done = 0; done < count && out;) {
        // The last block may be short: 100000 points are written as 65536 and then 34464.
        const int64_t n = std::min(BlockRecords, count - done);
        for (int64_t k = 0; k < n; ++k) {
            PointRecord& record = block[static_cast<std::size_t>(k)];
            record = sampler.next(normalLength);
            // The first point starts both bounds, so no artificial starting value can end up in
            // the box.
            if (done == 0 && k == 0) {
                low = high = record.position;
            }
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], record.position[axis]);
                high[axis] = std::max(high[axis], record.position[axis]);
            }
        }
        writePointRecords(out, block.data(), n);
        done += n;
    }
    header.boxMin = low;
    header.boxMax = high;
    // The final header overwrites the placeholder in place. Both have the same size, so the
    // records after it stay untouched.
    out.seekp(0);
    writePointHeader(out, header);
    return file.commitOrReport(err, "meshgen");
}
