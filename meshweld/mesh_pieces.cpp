#include "meshweld/mesh_pieces.h"

#include "meshweld/joined_sets.h"

#include <algorithm>
#include <numeric>
#include <utility>

MeshPieces splitIntoPieces(const WeldedMesh& mesh) {
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    MeshPieces pieces;
    std::vector<int32_t>& parent = pieces.root;
    parent.resize(vertexCount);
    std::iota(parent.begin(), parent.end(), 0);
    for (const Triangle& t : mesh.triangles) {
        for (size_t i = 1; i < 3; ++i) {
            joinSets(parent, t[0], t[i]);
        }
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        parent[v] = findRoot(parent, static_cast<int32_t>(v));
    }

    pieces.triangles.assign(vertexCount, 0);
    pieces.open.assign(vertexCount, 0);
    std::vector<std::pair<int32_t, int32_t>> edges;
    edges.reserve(mesh.triangles.size() * 3);
    for (const Triangle& t : mesh.triangles) {
        ++pieces.triangles[static_cast<size_t>(parent[static_cast<size_t>(t[0])])];
        for (size_t i = 0; i < 3; ++i) {
            const int32_t a = t[i];
            const int32_t b = t[(i + 1) % 3];
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) {
            ++j;
        }
        if (j - i == 1) {
            pieces.open[static_cast<size_t>(parent[static_cast<size_t>(edges[i].first)])] = 1;
        }
        i = j;
    }
    return pieces;
}

void keepTriangles(WeldedMesh& mesh, const std::vector<char>& keep) {
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    WeldedMesh kept;
    kept.droppedTriangles = mesh.droppedTriangles;
    kept.triangles.reserve(static_cast<size_t>(
        std::count_if(keep.begin(), keep.end(), [](char k) { return k != 0; })));
    size_t nextFar = 0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const bool far = nextFar < mesh.farTriangles.size() &&
                         mesh.farTriangles[nextFar] == static_cast<int64_t>(t);
        if (far) {
            ++nextFar;
        }
        if (keep[t] == 0) {
            continue;
        }
        if (far) {
            kept.farTriangles.push_back(static_cast<int64_t>(kept.triangles.size()));
        }
        Triangle renumbered;
        for (size_t k = 0; k < 3; ++k) {
            renumbered[k] = kept.vertices.indexOf(bits[static_cast<size_t>(mesh.triangles[t][k])]);
        }
        kept.triangles.push_back(renumbered);
    }
    mesh = std::move(kept);
}
