#include "meshweld/far_patches.h"

#include "meshweld/joined_sets.h"
#include "meshweld/mesh_pieces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

namespace {

double triangleArea(const std::vector<VertexBits>& bits, const Triangle& t) {
    double p[3][3];
    for (size_t k = 0; k < 3; ++k) {
        float c[3];
        std::memcpy(c, bits[static_cast<size_t>(t[k])].data(), sizeof c);
        for (size_t a = 0; a < 3; ++a) {
            p[k][a] = c[a];
        }
    }
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// One side of a far triangle: its two vertices in ascending order, then the triangle's place
// among the far ones.
struct Side {
    int32_t low;
    int32_t high;
    int64_t triangle;
    bool operator<(const Side& other) const {
        return std::tie(low, high, triangle) < std::tie(other.low, other.high, other.triangle);
    }
};

} // namespace

FarPatches closeFarPatches(WeldedMesh& mesh, WorkThreads* threads) {
    FarPatches result;
    if (mesh.farTriangles.empty()) {
        return result;
    }
    // The far triangles, ascending; the patches are named by their places in this list.
    const std::vector<int64_t> farList = std::move(mesh.farTriangles);
    mesh.farTriangles = {};
    const size_t triangleCount = mesh.triangles.size();
    const size_t farCount = farList.size();
    std::vector<char> far(triangleCount, 0);
    for (const int64_t t : farList) {
        far[static_cast<size_t>(t)] = 1;
    }

    // Near pieces through shared vertices, with their areas by root vertex.
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    const std::vector<int32_t> vertexRoot = cornerRoots(mesh, &far, threads);
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    std::vector<double> nearArea(vertexCount, 0.0);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (far[t] == 0) {
            nearArea[static_cast<size_t>(vertexRoot[static_cast<size_t>(mesh.triangles[t][0])])] +=
                triangleArea(bits, mesh.triangles[t]);
        }
    }

    // The sides of the far triangles, grouped by edge; patches join across shared edges.
    std::vector<Side> sides;
    sides.reserve(3 * farCount);
    for (size_t f = 0; f < farCount; ++f) {
        const Triangle& corners = mesh.triangles[static_cast<size_t>(farList[f])];
        for (int i = 0; i < 3; ++i) {
            const int32_t a = corners[static_cast<size_t>(i)];
            const int32_t b = corners[static_cast<size_t>((i + 1) % 3)];
            sides.push_back({std::min(a, b), std::max(a, b), static_cast<int64_t>(f)});
        }
    }
    std::sort(sides.begin(), sides.end());
    std::vector<int64_t> patchParent(farCount);
    std::iota(patchParent.begin(), patchParent.end(), 0);
    // The edges of one far triangle only: each must be an edge of a near triangle too.
    std::vector<Side> rim;
    for (size_t i = 0; i < sides.size();) {
        size_t j = i + 1;
        while (j < sides.size() && sides[j].low == sides[i].low && sides[j].high == sides[i].high) {
            joinSets(patchParent, sides[i].triangle, sides[j].triangle);
            ++j;
        }
        if (j == i + 1) {
            rim.push_back(sides[i]);
        }
        i = j;
    }
    std::vector<Side>().swap(sides);

    // For each rim edge, the area of the largest near piece with a triangle on it (-1: none).
    // Only an edge whose both ends are corners of the rim can be one of its edges: the others are
    // not looked up.
    std::vector<char> onRim(vertexCount, 0);
    for (const Side& side : rim) {
        onRim[static_cast<size_t>(side.low)] = 1;
        onRim[static_cast<size_t>(side.high)] = 1;
    }
    std::vector<double> rimPiece(rim.size(), -1.0);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (far[t] != 0) {
            continue;
        }
        const Triangle& corners = mesh.triangles[t];
        for (int i = 0; i < 3; ++i) {
            const int32_t a = corners[static_cast<size_t>(i)];
            const int32_t b = corners[static_cast<size_t>((i + 1) % 3)];
            if (onRim[static_cast<size_t>(a)] == 0 || onRim[static_cast<size_t>(b)] == 0) {
                continue;
            }
            const Side key{std::min(a, b), std::max(a, b), -1};
            const auto found = std::lower_bound(rim.begin(), rim.end(), key);
            if (found != rim.end() && found->low == key.low && found->high == key.high) {
                const auto piece = static_cast<size_t>(vertexRoot[static_cast<size_t>(corners[0])]);
                double& area = rimPiece[static_cast<size_t>(found - rim.begin())];
                area = std::max(area, nearArea[piece]);
            }
        }
    }
    // Per patch (by root): whether a rim edge has no near triangle, and the largest near piece it
    // borders.
    std::vector<char> unclosed(farCount, 0);
    std::vector<double> bordered(farCount, -1.0);
    for (size_t k = 0; k < rim.size(); ++k) {
        const auto patch = static_cast<size_t>(findRoot(patchParent, rim[k].triangle));
        if (rimPiece[k] < 0.0) {
            unclosed[patch] = 1;
        }
        bordered[patch] = std::max(bordered[patch], rimPiece[k]);
    }
    std::vector<Side>().swap(rim);

    std::vector<int64_t> patchTriangles(farCount, 0);
    std::vector<double> patchArea(farCount, 0.0);
    for (size_t f = 0; f < farCount; ++f) {
        const auto patch = static_cast<size_t>(findRoot(patchParent, static_cast<int64_t>(f)));
        ++patchTriangles[patch];
        patchArea[patch] += triangleArea(bits, mesh.triangles[static_cast<size_t>(farList[f])]);
    }
    std::vector<char> keepPatch(farCount, 0);
    for (size_t p = 0; p < farCount; ++p) {
        if (findRoot(patchParent, static_cast<int64_t>(p)) != static_cast<int64_t>(p)) {
            continue;
        }
        const bool kept =
            unclosed[p] == 0 && bordered[p] > 0.0 && patchArea[p] <= FarPatchShare * bordered[p];
        keepPatch[p] = kept ? 1 : 0;
        (kept ? result.keptPatches : result.droppedPatches) += 1;
        (kept ? result.keptTriangles : result.droppedTriangles) += patchTriangles[p];
    }
    if (result.droppedTriangles == 0) {
        return result;
    }
    std::vector<char>& keep = far;
    for (size_t t = 0; t < triangleCount; ++t) {
        keep[t] = 1;
    }
    for (size_t f = 0; f < farCount; ++f) {
        keep[static_cast<size_t>(farList[f])] =
            keepPatch[static_cast<size_t>(findRoot(patchParent, static_cast<int64_t>(f)))];
    }
    keepTriangles(mesh, keep);
    return result;
}
