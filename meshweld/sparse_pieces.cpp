#include "meshweld/sparse_pieces.h"

#include "common/point_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

int32_t findRoot(std::vector<int32_t>& parent, int32_t v) {
    while (parent[static_cast<size_t>(v)] != v) {
        parent[static_cast<size_t>(v)] =
            parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
        v = parent[static_cast<size_t>(v)];
    }
    return v;
}

struct Point3 {
    double x, y, z;
};

Point3 positionOf(const VertexBits& bits) {
    float c[3];
    std::memcpy(c, bits.data(), sizeof c);
    return {c[0], c[1], c[2]};
}

// The grid cell of a position as one key: 21 bits per axis, wrapping far outside the mesh
// (where a point then meets a cell of no piece, or is counted on a far piece; both only
// weaken the test).
int64_t cellKey(Point3 p, double cell) {
    const auto axis = [cell](double v) {
        return static_cast<int64_t>(std::floor(v / cell)) & ((int64_t{1} << 21) - 1);
    };
    return axis(p.x) << 42 | axis(p.y) << 21 | axis(p.z);
}

} // namespace

bool dropSparsePieces(WeldedMesh& mesh, std::istream& points, bool openToo,
                      DroppedPieces& dropped) {
    dropped = {};
    PointFileHeader header;
    if (!readPointHeader(points, header)) {
        return false;
    }
    if (mesh.triangles.empty()) {
        return true;
    }
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    std::vector<int32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0);
    double edgeSum = 0.0;
    for (const Triangle& t : mesh.triangles) {
        for (int i = 0; i < 3; ++i) {
            const Point3 a = positionOf(bits[static_cast<size_t>(t[i])]);
            const Point3 b = positionOf(bits[static_cast<size_t>(t[(i + 1) % 3])]);
            edgeSum += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                 (a.z - b.z) * (a.z - b.z));
        }
        for (int i = 1; i < 3; ++i) {
            const int32_t a = findRoot(parent, t[0]);
            const int32_t b = findRoot(parent, t[i]);
            if (a != b) {
                parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
            }
        }
    }
    const double cell = 2.0 * edgeSum / (3.0 * static_cast<double>(mesh.triangles.size()));
    if (!(cell > 0.0) || !std::isfinite(cell)) {
        return true;
    }

    // Per piece (by root vertex): triangles, area, points, whether an edge bounds one triangle.
    std::vector<int64_t> triangles(vertexCount, 0);
    std::vector<double> area(vertexCount, 0.0);
    std::vector<int64_t> supported(vertexCount, 0);
    std::vector<char> open(vertexCount, 0);
    std::vector<std::pair<int32_t, int32_t>> edges;
    edges.reserve(mesh.triangles.size() * 3);
    for (const Triangle& t : mesh.triangles) {
        const auto root = static_cast<size_t>(findRoot(parent, t[0]));
        ++triangles[root];
        const Point3 a = positionOf(bits[static_cast<size_t>(t[0])]);
        const Point3 b = positionOf(bits[static_cast<size_t>(t[1])]);
        const Point3 c = positionOf(bits[static_cast<size_t>(t[2])]);
        const Point3 u{b.x - a.x, b.y - a.y, b.z - a.z};
        const Point3 v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Point3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        area[root] += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        for (int i = 0; i < 3; ++i) {
            edges.emplace_back(std::min(t[i], t[(i + 1) % 3]), std::max(t[i], t[(i + 1) % 3]));
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) {
            ++j;
        }
        if (j - i == 1) {
            open[static_cast<size_t>(findRoot(parent, edges[i].first))] = 1;
        }
        i = j;
    }
    std::vector<std::pair<int32_t, int32_t>>().swap(edges);

    // The cells of the vertices, each naming the piece of the first vertex in it.
    std::unordered_map<int64_t, int32_t> cellPiece;
    cellPiece.reserve(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) {
        if (triangles[static_cast<size_t>(findRoot(parent, static_cast<int32_t>(v)))] > 0) {
            cellPiece.emplace(cellKey(positionOf(bits[v]), cell),
                              findRoot(parent, static_cast<int32_t>(v)));
        }
    }
    std::vector<PointRecord> block(1 << 16);
    int64_t left = header.numPoints;
    while (left > 0) {
        const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
        if (readPointRecords(points, block.data(), want) != want) {
            return false;
        }
        for (int64_t i = 0; i < want; ++i) {
            const Vec3f& p = block[static_cast<size_t>(i)].position;
            const auto found = cellPiece.find(cellKey({p.x, p.y, p.z}, cell));
            if (found != cellPiece.end()) {
                ++supported[static_cast<size_t>(found->second)];
            }
        }
        left -= want;
    }

    const auto largest = static_cast<size_t>(std::max_element(triangles.begin(), triangles.end()) -
                                             triangles.begin());
    const double density =
        static_cast<double>(supported[largest]) / std::max(area[largest], 1e-300);
    auto isDropped = [&](int32_t root) {
        const auto r = static_cast<size_t>(root);
        return (openToo || open[r] == 0) && r != largest &&
               static_cast<double>(supported[r]) < SparsePieceShare * density * area[r];
    };
    for (size_t v = 0; v < vertexCount; ++v) {
        if (findRoot(parent, static_cast<int32_t>(v)) == static_cast<int32_t>(v) &&
            triangles[v] > 0 && isDropped(static_cast<int32_t>(v))) {
            ++dropped.pieces;
            dropped.triangles += triangles[v];
        }
    }
    if (dropped.pieces == 0) {
        return true;
    }
    WeldedMesh kept;
    kept.droppedTriangles = mesh.droppedTriangles;
    kept.triangles.reserve(mesh.triangles.size() - static_cast<size_t>(dropped.triangles));
    for (const Triangle& t : mesh.triangles) {
        if (isDropped(findRoot(parent, t[0]))) {
            continue;
        }
        Triangle renumbered;
        for (int i = 0; i < 3; ++i) {
            renumbered[i] = kept.vertices.indexOf(bits[static_cast<size_t>(t[i])]);
        }
        kept.triangles.push_back(renumbered);
    }
    mesh = std::move(kept);
    return true;
}
