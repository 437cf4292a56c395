/*
 * Finds the connected pieces of a mesh, turns both limits into one triangle count and tallies the
 * pieces below it before touching anything. Triangles are removed only when that tally is not
 * zero, so the other ways out leave the mesh alone.
 */
#include "meshweld/small_pieces.h"

#include "meshweld/mesh_pieces.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

DroppedPieces dropSmallClosedPieces(WeldedMesh& mesh, int64_t minTriangles, double percentOfLargest,
                                    bool openToo, MeshPieces* split, WorkThreads* threads) {
    DroppedPieces dropped;
    if (split != nullptr) {
        *split = {};
    }
    if ((minTriangles <= 1 && percentOfLargest <= 0.0) || mesh.triangles.empty()) {
        return dropped;
    }
    MeshPieces pieces = splitIntoPieces(mesh, threads);
    // The mesh stays as it is unless a piece is dropped: the pieces are then still its own.
    auto unchanged = [&] {
        // Moving empties the arrays that pieceTriangles and pieceOpen refer to, so this may only
        // run as the function returns.
        if (split != nullptr) {
            *split = std::move(pieces);
        }
        return dropped;
    };
    const std::vector<int64_t>& pieceTriangles = pieces.triangles;
    const std::vector<char>& pieceOpen = pieces.open;
    // With a largest piece of 250 triangles, 0.5 percent gives 1.25, rounded up to 2.
    if (percentOfLargest > 0.0) {
        const int64_t largest = *std::max_element(pieceTriangles.begin(), pieceTriangles.end());
        const auto share = static_cast<int64_t>(
            std::ceil(static_cast<double>(largest) * percentOfLargest / 100.0));
        minTriangles = std::max(minTriangles, share);
    }
    if (minTriangles <= 1) {
        return unchanged();
    }

    auto isDropped = [&](int32_t root) {
        return (openToo || pieceOpen[static_cast<size_t>(root)] == 0) &&
               pieceTriangles[static_cast<size_t>(root)] < minTriangles;
    };
    // Counts are read at root vertices only, so each piece is tallied once; a root without
    // triangles is no piece.
    for (size_t v = 0; v < pieceTriangles.size(); ++v) {
        if (pieces.root[v] == static_cast<int32_t>(v) && pieceTriangles[v] > 0 &&
            isDropped(static_cast<int32_t>(v))) {
            ++dropped.pieces;
            dropped.triangles += pieceTriangles[v];
        }
    }
    if (dropped.pieces == 0) {
        return unchanged();
    }
    std::vector<char> keep(mesh.triangles.size(), 1);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        // One corner is enough, since a triangle's corners share a piece.
        keep[t] = isDropped(pieces.root[static_cast<size_t>(mesh.triangles[t][0])]) ? 0 : 1;
    }
    keepTriangles(mesh, keep);
    return dropped;
}
