#include "meshweld/folded_pairs.h"

#include "meshweld/mesh_pieces.h"
#include "meshweld/vertex_buckets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A triangle by its vertices in ascending order, its facing (true: its own order is a rotation
// of the ascending one) and its place in the mesh.
struct Folding {
    std::array<int32_t, 3> sorted;
    bool ascending;
    int64_t triangle;
    bool operator<(const Folding& other) const {
        return std::tie(sorted, ascending, triangle) <
               std::tie(other.sorted, other.ascending, other.triangle);
    }
};

} // namespace

int64_t cancelFoldedPairs(WeldedMesh& mesh, WorkThreads* threads) {
    const size_t triangleCount = mesh.triangles.size();
    // The triangles filed under their lowest vertex, in input order, so that only the few
    // triangles of one vertex need sorting to find those on the same three vertices. A triangle
    // is filed under one vertex, so the ranges of vertices mark apart triangles of their own.
    std::vector<char> dropped(triangleCount, 0);
    std::atomic<int64_t> pairs{0};
    fileUnderVertices<1>(
        mesh.triangles, mesh.vertices.size(), threads,
        [&](size_t t, size_t) {
            const Triangle& c = mesh.triangles[t];
            return std::min({c[0], c[1], c[2]});
        },
        [&](size_t t, size_t) {
            const Triangle& c = mesh.triangles[t];
            Folding folding{{c[0], c[1], c[2]}, false, static_cast<int64_t>(t)};
            std::sort(folding.sorted.begin(), folding.sorted.end());
            const int ascents =
                (c[0] < c[1] ? 1 : 0) + (c[1] < c[2] ? 1 : 0) + (c[2] < c[0] ? 1 : 0);
            folding.ascending = ascents == 2;
            return std::pair<int32_t, Folding>{folding.sorted[0], folding};
        },
        [&](size_t, std::vector<Folding>& foldings, const std::vector<int64_t>& starts) {
            int64_t rangePairs = 0;
            for (size_t v = 0; v + 1 < starts.size(); ++v) {
                const auto bucketEnd = static_cast<size_t>(starts[v + 1]);
                std::sort(foldings.begin() + starts[v], foldings.begin() + starts[v + 1]);
                for (auto i = static_cast<size_t>(starts[v]); i < bucketEnd;) {
                    size_t j = i;
                    while (j < bucketEnd && foldings[j].sorted == foldings[i].sorted) {
                        ++j;
                    }
                    // [i, middle) face one way, [middle, j) the other, each in input order.
                    size_t middle = i;
                    while (middle < j && !foldings[middle].ascending) {
                        ++middle;
                    }
                    const size_t cancelled = std::min(middle - i, j - middle);
                    for (size_t k = 0; k < cancelled; ++k) {
                        dropped[static_cast<size_t>(foldings[i + k].triangle)] = 1;
                        dropped[static_cast<size_t>(foldings[middle + k].triangle)] = 1;
                    }
                    rangePairs += static_cast<int64_t>(cancelled);
                    i = j;
                }
            }
            pairs += rangePairs;
        });
    if (pairs == 0) {
        return 0;
    }
    for (char& keep : dropped) {
        keep = keep != 0 ? 0 : 1;
    }
    keepTriangles(mesh, dropped);
    return pairs.load();
}
