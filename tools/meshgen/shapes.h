// Deterministic test data for the suite: closed, outward-oriented triangle meshes and point
// clouds sampled on the same surfaces. Everything depends only on the arguments (fixed seeds,
// a self-contained random generator), so every machine makes the same files.
#pragma once

#include "common/point_file.h"
#include "common/vec3f.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// sphere: radius 1 about the origin. torus: major radius 1, minor radius 0.4, axis z, centre
// the origin. box2: two disjoint axis-aligned cubes of edge 1 centred at (-1, 0, 0) and
// (1, 0, 0), so a surface of two separate components.
enum class Shape { Sphere, Torus, Box2 };

// Reads "sphere", "torus" or "box2"; false for anything else.
bool parseShape(std::string_view name, Shape& shape);

// Area of the ideal surface (not of a triangulation of it).
double shapeArea(Shape shape);

// An indexed triangle mesh; triangles hold 0-based vertex indices, counter-clockwise seen
// from outside.
struct TriangleMesh {
    std::vector<Vec3f> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
};

inline constexpr int64_t MaxMeshTriangles = 100'000'000;

// A closed, watertight mesh of the shape with shared vertices and at least minTriangles
// triangles (at least 1, at most MaxMeshTriangles), as few more as the construction allows:
// sphere: icosahedron with each face cut into n x n triangles, projected on the sphere
// (20 n^2 triangles); torus: u-v grid of 2 nu nv triangles; box2: each cube face cut into
// m x m squares of two triangles (24 m^2 triangles).
TriangleMesh makeMesh(Shape shape, int64_t minTriangles);

// Writes the mesh as OBJ text ("v x y z", then "f a b c" with 1-based numbers); the vertex
// numbers are written so that reading them as double and rounding to float gives them back
// exactly. Through a ReplacingFile; on failure a message to err and false.
bool writeObjFile(const std::string& fileName, const TriangleMesh& mesh, const std::string& comment,
                  std::ostream& err);

// Writes the mesh as a binary mesh file: per triangle, its three corners as vertex records (tag
// 0, x, y, z) and then one triangle record (tag 1) referring to them as -3, -2, -1, so vertices
// are not shared, as the reconstruction writes them. Through a ReplacingFile; on failure a
// message to err and false.
bool writeBinaryMeshFile(const std::string& fileName, const TriangleMesh& mesh, std::ostream& err);

// A small fixed random generator whose sequence is the same everywhere.
class SplitMix64 {
  public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  private:
    uint64_t state_;
};

// Points uniformly distributed over the surface's area, with outward normals of a given length.
// Uses only +, -, *, / and sqrt, so its output is bit-for-bit the same on every IEEE machine.
class SurfaceSampler {
  public:
    SurfaceSampler(Shape shape, uint64_t seed) : shape_(shape), random_(seed) {}
    PointRecord next(double normalLength);

  private:
    // A uniformly distributed unit vector in the plane: (cos, sin) of a uniform angle.
    void unitCircle(double& c, double& s);

    Shape shape_;
    SplitMix64 random_;
};

// The seed meshgen uses for a shape.
uint64_t shapeSeed(Shape shape);

// Writes a point stream file of count points sampled on the shape (unsorted), each normal of
// length shapeArea / count, the box the exact minimum and maximum of the positions (zeros for
// no points). Streams blocks of records, so memory does not grow with count. Through a
// ReplacingFile; on failure a message to err and false.
bool writeSampledPointFile(const std::string& fileName, Shape shape, int64_t count,
                           std::ostream& err);
