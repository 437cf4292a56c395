/*
 * Groups a welded mesh's triangles into connected pieces and can rebuild the mesh from a chosen
 * subset of them. Corner indices start as singleton sets, triangles join them, and each vertex
 * then gets the root of its set. Those roots index the per-piece triangle counts and open flags,
 * so joining must finish before counting begins. Large meshes go through the same steps in parts
 * on worker threads, with atomic access to the shared arrays.
 */
#include "meshweld/mesh_pieces.h"

#include "meshweld/edge_report.h"
#include "meshweld/joined_sets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <utility>

namespace {

constexpr size_t PartItems = size_t{1} << 15;

// The larger count decides, so a mesh with few triangles but many vertices is shared too; exactly
// 32768 items still run serially.
bool sharesOver(WorkThreads* threads, size_t triangleCount, size_t vertexCount) {
    return threads != nullptr && threads->count() > 1 &&
           std::max(triangleCount, vertexCount) > PartItems;
}

// Calls task(from, to) for the parts of [0, count): on the threads when isShared, else once.
template <typename Task>
void forEachPart(bool isShared, WorkThreads* threads, size_t count, const Task& task) {
    if (!isShared) {
        task(size_t{0}, count);
        return;
    }
    // Rounds up so the remainder gets its own part: 70000 items give 3 parts, the last covering
    // 65536 to 70000.
    const auto parts = static_cast<int64_t>((count + PartItems - 1) / PartItems);
    threads->forEachTask(parts, [&](int64_t part) {
        const size_t from = static_cast<size_t>(part) * PartItems;
        task(from, std::min(count, from + PartItems));
    });
}

} // namespace

// Returns one root per vertex; two vertices share a root when a chain of joined triangles links
// them. A non-null skipped needs an entry per triangle, and nonzero leaves that triangle out. A
// vertex no joined triangle uses stays its own root.
std::vector<int32_t> cornerRoots(const WeldedMesh& mesh, const std::vector<char>* skipped,
                                 WorkThreads* threads) {
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    const size_t triangleCount = mesh.triangles.size();
    std::vector<int32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0);
    auto isJoined = [&](size_t t) { return skipped == nullptr || (*skipped)[t] == 0; };
    if (sharesOver(threads, triangleCount, vertexCount)) {
        forEachPart(true, threads, triangleCount, [&](size_t from, size_t to) {
            for (size_t t = from; t < to; ++t) {
                if (isJoined(t)) {
                    const Triangle& c = mesh.triangles[t];
                    // Two joins connect all three corners; the third edge would add nothing.
                    joinSetsShared(parent, c[0], c[1]);
                    joinSetsShared(parent, c[0], c[2]);
                }
            }
        });
        forEachPart(true, threads, vertexCount, [&](size_t from, size_t to) {
            for (size_t v = from; v < to; ++v) {
                const int32_t root = findRootShared(parent, static_cast<int32_t>(v));
                // Other parts may be walking through this entry, so the store is atomic. Pointing
                // it straight at its root leaves the set unchanged.
                std::atomic_ref<int32_t>(parent[v]).store(root, std::memory_order_relaxed);
            }
        });
        return parent;
    }
    for (size_t t = 0; t < triangleCount; ++t) {
        if (isJoined(t)) {
            const Triangle& c = mesh.triangles[t];
            joinSets(parent, c[0], c[1]);
            joinSets(parent, c[0], c[2]);
        }
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        parent[v] = findRoot(parent, static_cast<int32_t>(v));
    }
    return parent;
}

MeshPieces splitIntoPieces(const WeldedMesh& mesh, WorkThreads* threads) {
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    const size_t triangleCount = mesh.triangles.size();
    const bool isShared = sharesOver(threads, triangleCount, vertexCount);
    MeshPieces pieces;
    pieces.root = cornerRoots(mesh, nullptr, threads);
    const std::vector<int32_t>& parent = pieces.root;

    // Sized by vertex because roots are vertex indices; entries that are not roots stay zero.
    pieces.triangles.assign(vertexCount, 0);
    pieces.open.assign(vertexCount, 0);
    // Triangles one after another mostly lie on one piece: each part adds up its runs of them
    // before it adds to the piece's count, which the other parts may add to at the same time.
    forEachPart(isShared, threads, triangleCount, [&](size_t from, size_t to) {
        size_t piece = 0;
        int64_t run = 0;
        auto addRun = [&] {
            if (run > 0) {
                std::atomic_ref<int64_t>(pieces.triangles[piece])
                    .fetch_add(run, std::memory_order_relaxed);
            }
        };
        for (size_t t = from; t < to; ++t) {
            // Any corner would do, since no triangle was skipped and all three share a root.
            const auto root =
                static_cast<size_t>(parent[static_cast<size_t>(mesh.triangles[t][0])]);
            if (root != piece) {
                addRun();
                piece = root;
                run = 0;
            }
            ++run;
        }
        // Flushes the last run: roots 4, 4, 4, 9 add 3 to piece 4 inside the loop and 1 to piece 9
        // here.
        addRun();
    });
    // A piece is open when an edge of it bounds only one triangle (both ends lie in the piece).
    std::mutex adding;
    forEachEdgeRange(
        mesh.triangles, mesh.vertices.size(), isShared ? threads : nullptr,
        [&](int64_t, auto&& edges) {
            // Tallied per range so the lock is taken once per range, not per edge.
            EdgeCounts range;
            edges([&](int32_t lower, int32_t, int64_t uses) {
                ++range.edges;
                if (uses == 1) {
                    // Several ranges may mark the same piece; all store 1, so their order is
                    // irrelevant.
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

// Needs one keep entry per triangle. Surviving triangles keep their order but vertices are
// renumbered, so indices or roots obtained earlier no longer fit the mesh.
void keepTriangles(WeldedMesh& mesh, const std::vector<char>& keep) {
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    WeldedMesh kept;
    kept.droppedTriangles = mesh.droppedTriangles;
    kept.triangles.reserve(static_cast<size_t>(
        std::count_if(keep.begin(), keep.end(), [](char k) { return k != 0; })));
    // Walks farTriangles in step with t, which relies on that list being ascending. With far
    // triangles 2 and 5, dropping 0 and 5 leaves a single far entry, 1.
    size_t nextFar = 0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const bool far = nextFar < mesh.farTriangles.size() &&
                         mesh.farTriangles[nextFar] == static_cast<int64_t>(t);
        if (far) {
            // Advances even for a triangle about to be dropped; otherwise later far triangles
            // would never match.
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
    // Replaced only at the end, because bits refers into the old mesh throughout the loop.
    mesh = std::move(kept);
}
