#include "meshweld/folded_pairs.h"

#include "meshweld/mesh_pieces.h"

#include <algorithm>
#include <array>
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

int64_t cancelFoldedPairs(WeldedMesh& mesh) {
    const size_t triangleCount = mesh.triangles.size();
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    // The triangles filed under their lowest vertex, in input order: a bucket per vertex, laid
    // out one after another (bucket v starts at firstFolding[v]), so that only the few
    // triangles of one vertex need sorting to find those on the same three vertices.
    std::vector<int64_t> firstFolding(vertexCount + 1, 0);
    for (const Triangle& c : mesh.triangles) {
        ++firstFolding[static_cast<size_t>(std::min({c[0], c[1], c[2]})) + 1];
    }
    for (size_t v = 1; v < firstFolding.size(); ++v) {
        firstFolding[v] += firstFolding[v - 1];
    }
    std::vector<Folding> foldings(triangleCount);
    {
        std::vector<int64_t> filled(firstFolding.begin(), firstFolding.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t) {
            const Triangle& c = mesh.triangles[t];
            Folding folding{{c[0], c[1], c[2]}, false, static_cast<int64_t>(t)};
            std::sort(folding.sorted.begin(), folding.sorted.end());
            const int ascents =
                (c[0] < c[1] ? 1 : 0) + (c[1] < c[2] ? 1 : 0) + (c[2] < c[0] ? 1 : 0);
            folding.ascending = ascents == 2;
            foldings[static_cast<size_t>(filled[static_cast<size_t>(folding.sorted[0])]++)] =
                folding;
        }
    }
    std::vector<char> dropped(triangleCount, 0);
    int64_t pairs = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        const auto bucketEnd = static_cast<size_t>(firstFolding[v + 1]);
        std::sort(foldings.begin() + firstFolding[v], foldings.begin() + firstFolding[v + 1]);
        for (auto i = static_cast<size_t>(firstFolding[v]); i < bucketEnd;) {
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
            pairs += static_cast<int64_t>(cancelled);
            i = j;
        }
    }
    if (pairs == 0) {
        return 0;
    }
    std::vector<Folding>().swap(foldings);
    for (char& keep : dropped) {
        keep = keep != 0 ? 0 : 1;
    }
    keepTriangles(mesh, dropped);
    return pairs;
}
