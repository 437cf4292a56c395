#include "meshweld/mesh_pieces.h"

#include "meshweld/edge_report.h"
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
    for (const Triangle& t : mesh.triangles) {
        ++pieces.triangles[static_cast<size_t>(parent[static_cast<size_t>(t[0])])];
    }
    // A piece is open when an edge of it bounds only one triangle (both ends lie in the piece).
    forEachEdge(mesh.triangles, mesh.vertices.size(), [&](int32_t lower, int32_t, int64_t uses) {
        ++pieces.edges.edges;
        if (uses == 1) {
            pieces.open[static_cast<size_t>(parent[static_cast<size_t>(lower)])] = 1;
            ++pieces.edges.boundaryEdges;
        } else if (uses > 2) {
            ++pieces.edges.nonManifoldEdges;
        }
    });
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
