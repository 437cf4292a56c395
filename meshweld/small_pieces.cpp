/*
 * Groups the triangles of a mesh into connected pieces with a union-find over vertex indices, then
 * counts the triangles of each piece and marks the open ones. The counts and marks are indexed by
 * root vertex, so the unions must be complete before the counting starts. The mesh is replaced at
 * the end, and only if some piece falls below the threshold.
 */
#include "meshweld/small_pieces.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Union-find over vertex indices, with path halving.
int32_t findRoot(std::vector<int32_t>& parent, int32_t v) {
    while (parent[v] != v) {
        // Hangs v on its grandparent on the way up: the chain 3, 2, 1, 0 becomes 3 to 1 and 1 to
        // 0.
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

} // namespace

DroppedPieces dropSmallClosedPieces(WeldedMesh& mesh, int64_t minTriangles, double percentOfLargest,
                                    bool openToo) {
    DroppedPieces dropped;
    if ((minTriangles <= 1 && percentOfLargest <= 0.0) || mesh.triangles.empty()) {
        return dropped;
    }
    const int64_t vertexCount = mesh.vertices.size();
    std::vector<int32_t> parent(static_cast<size_t>(vertexCount));
    std::iota(parent.begin(), parent.end(), 0);
    for (const Triangle& t : mesh.triangles) {
        for (int i = 1; i < 3; ++i) {
            const int32_t a = findRoot(parent, t[0]);
            const int32_t b = findRoot(parent, t[i]);
            if (a != b) {
                // The smaller root wins, so a parent is never larger than its child and no cycle
                // can form.
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }

    // Per piece (by root vertex): triangles, and whether an edge of it bounds only one triangle.
    std::vector<int64_t> pieceTriangles(static_cast<size_t>(vertexCount), 0);
    std::vector<char> pieceOpen(static_cast<size_t>(vertexCount), 0);
    std::vector<std::pair<int32_t, int32_t>> edges;
    edges.reserve(mesh.triangles.size() * 3);
    for (const Triangle& t : mesh.triangles) {
        ++pieceTriangles[static_cast<size_t>(findRoot(parent, t[0]))];
        for (int i = 0; i < 3; ++i) {
            const int32_t a = t[i];
            const int32_t b = t[(i + 1) % 3];
            // The smaller index goes first, so triangles sharing an edge give equal pairs
            // whichever way they run along it.
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) {
            ++j;
        }
        // A run of one is an edge with a single triangle; runs of three or more do not open the
        // piece.
        if (j - i == 1) {
            pieceOpen[static_cast<size_t>(findRoot(parent, edges[i].first))] = 1;
        }
        i = j;
    }
    // Swapping with an empty temporary frees the memory, which clear() would keep.
    std::vector<std::pair<int32_t, int32_t>>().swap(edges);
    if (percentOfLargest > 0.0) {
        const int64_t largest = *std::max_element(pieceTriangles.begin(), pieceTriangles.end());
        // A largest piece of 1001 triangles and 1 percent give 10.01, rounded up to 11.
        const auto share = static_cast<int64_t>(
            std::ceil(static_cast<double>(largest) * percentOfLargest / 100.0));
        minTriangles = std::max(minTriangles, share);
    }
    if (minTriangles <= 1) {
        return dropped;
    }

    auto isDropped = [&](int32_t root) {
        return (openToo || pieceOpen[static_cast<size_t>(root)] == 0) &&
               pieceTriangles[static_cast<size_t>(root)] < minTriangles;
    };
    for (int32_t v = 0; v < vertexCount; ++v) {
        // A vertex without triangles is its own root with count 0 and is not a piece.
        if (findRoot(parent, v) == v && pieceTriangles[static_cast<size_t>(v)] > 0 &&
            isDropped(v)) {
            ++dropped.pieces;
            dropped.triangles += pieceTriangles[static_cast<size_t>(v)];
        }
    }
    if (dropped.pieces == 0) {
        return dropped;
    }

    WeldedMesh kept;
    kept.droppedTriangles = mesh.droppedTriangles;
    kept.triangles.reserve(mesh.triangles.size() - static_cast<size_t>(dropped.triangles));
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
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
    return dropped;
}
