#include "meshweld/mesh_pieces.h"

#include "meshweld/edge_report.h"
#include "meshweld/joined_sets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <utility>

namespace {

// The root of v's set while other threads join sets too (halving the path as findRoot does):
// every vertex's parent is never above it, so the roots are the smallest vertices of their sets
// whichever thread joins first.
int32_t findRootShared(std::vector<int32_t>& parent, int32_t v) {
    for (;;) {
        std::atomic_ref<int32_t> link(parent[static_cast<size_t>(v)]);
        int32_t up = link.load(std::memory_order_relaxed);
        if (up == v) {
            return v;
        }
        const int32_t above = std::atomic_ref<int32_t>(parent[static_cast<size_t>(up)])
                                  .load(std::memory_order_relaxed);
        if (above != up) {
            link.compare_exchange_weak(up, above, std::memory_order_relaxed);
        }
        v = above;
    }
}

void joinSetsShared(std::vector<int32_t>& parent, int32_t a, int32_t b) {
    for (;;) {
        a = findRootShared(parent, a);
        b = findRootShared(parent, b);
        if (a == b) {
            return;
        }
        if (a < b) {
            std::swap(a, b);
        }
        // The larger root goes under the smaller, unless another thread moved it meanwhile.
        int32_t expected = a;
        if (std::atomic_ref<int32_t>(parent[static_cast<size_t>(a)])
                .compare_exchange_strong(expected, b, std::memory_order_acq_rel)) {
            return;
        }
    }
}

} // namespace

MeshPieces splitIntoPieces(const WeldedMesh& mesh, WorkThreads* threads) {
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    const size_t triangleCount = mesh.triangles.size();
    MeshPieces pieces;
    std::vector<int32_t>& parent = pieces.root;
    parent.resize(vertexCount);
    std::iota(parent.begin(), parent.end(), 0);
    constexpr size_t PartItems = size_t{1} << 15;
    const bool isShared = threads != nullptr && threads->count() > 1 &&
                          std::max(triangleCount, vertexCount) > PartItems;
    // Calls task(from, to) for the parts of [0, count), on the threads when they are shared.
    auto forEachPart = [&](size_t count, const auto& task) {
        const auto parts = static_cast<int64_t>((count + PartItems - 1) / PartItems);
        if (!isShared) {
            task(size_t{0}, count);
            return;
        }
        threads->forEachTask(parts, [&](int64_t part) {
            const size_t from = static_cast<size_t>(part) * PartItems;
            task(from, std::min(count, from + PartItems));
        });
    };
    if (isShared) {
        forEachPart(triangleCount, [&](size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                const Triangle& c = mesh.triangles[t];
                joinSetsShared(parent, c[0], c[1]);
                joinSetsShared(parent, c[0], c[2]);
            }
        });
        forEachPart(vertexCount, [&](size_t from, size_t to) {
            for (size_t v = from; v < to; ++v) {
                const int32_t root = findRootShared(parent, static_cast<int32_t>(v));
                std::atomic_ref<int32_t>(parent[v]).store(root, std::memory_order_relaxed);
            }
        });
    } else {
        for (const Triangle& t : mesh.triangles) {
            for (size_t i = 1; i < 3; ++i) {
                joinSets(parent, t[0], t[i]);
            }
        }
        for (size_t v = 0; v < vertexCount; ++v) {
            parent[v] = findRoot(parent, static_cast<int32_t>(v));
        }
    }

    pieces.triangles.assign(vertexCount, 0);
    pieces.open.assign(vertexCount, 0);
    // Triangles one after another mostly lie on one piece: each part adds up its runs of them
    // before it adds to the piece's count, which the other parts may add to at the same time.
    forEachPart(triangleCount, [&](size_t from, size_t to) {
        size_t piece = 0;
        int64_t run = 0;
        auto addRun = [&] {
            if (run > 0) {
                std::atomic_ref<int64_t>(pieces.triangles[piece])
                    .fetch_add(run, std::memory_order_relaxed);
            }
        };
        for (size_t t = from; t < to; ++t) {
            const auto root =
                static_cast<size_t>(parent[static_cast<size_t>(mesh.triangles[t][0])]);
            if (root != piece) {
                addRun();
                piece = root;
                run = 0;
            }
            ++run;
        }
        addRun();
    });
    // A piece is open when an edge of it bounds only one triangle (both ends lie in the piece).
    std::mutex adding;
    forEachEdgeRange(
        mesh.triangles, mesh.vertices.size(), isShared ? threads : nullptr,
        [&](int64_t, auto&& edges) {
            EdgeCounts range;
            edges([&](int32_t lower, int32_t, int64_t uses) {
                ++range.edges;
                if (uses == 1) {
                    std::atomic_ref<char>(
                        pieces.open[static_cast<size_t>(parent[static_cast<size_t>(lower)])])
                        .store(1, std::memory_order_relaxed);
                    ++range.boundaryEdges;
                } else if (uses > 2) {
                    ++range.nonManifoldEdges;
                }
            });
            const std::lock_guard<std::mutex> lock(adding);
            pieces.edges.edges += range.edges;
            pieces.edges.boundaryEdges += range.boundaryEdges;
            pieces.edges.nonManifoldEdges += range.nonManifoldEdges;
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
