#include "meshweld/sparse_pieces.h"

#include "common/point_file.h"
#include "meshweld/mesh_pieces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace {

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
// weaken the test). A cell number beyond what an integer holds is clamped first, and one that
// is not a number counts as 0, so a position far off or not finite still names some cell.
int64_t cellKey(Point3 p, double cell) {
    const auto axis = [cell](double v) {
        constexpr double Limit = 4611686018427387904.0; // 2^62
        const double number = std::floor(v / cell);
        const double clamped = number == number ? std::clamp(number, -Limit, Limit) : 0.0;
        return static_cast<int64_t>(clamped) & ((int64_t{1} << 21) - 1);
    };
    return axis(p.x) << 42 | axis(p.y) << 21 | axis(p.z);
}

// The cells of the vertices, each naming the piece of the first vertex in it (the smallest
// index): open addressing over the cells' keys, filled on the threads, each vertex taking its
// cell's slot (or finding it taken by its key) and lowering the slot's first vertex to its own.
class CellPieces {
  public:
    // isCounted(v): whether vertex v's cell goes in; keyOf(v): its cell's key (not negative).
    template <typename IsCounted, typename KeyOf>
    CellPieces(size_t vertexCount, const std::vector<int32_t>& root, IsCounted&& isCounted,
               KeyOf&& keyOf, WorkThreads* threads) {
        size_t slotCount = 16;
        while (slotCount < 2 * vertexCount) {
            slotCount *= 2;
        }
        mask_ = slotCount - 1;
        keys_.assign(slotCount, Empty);
        pieces_.assign(slotCount, std::numeric_limits<int32_t>::max());
        constexpr size_t PartVertices = size_t{1} << 14;
        const size_t parts = (vertexCount + PartVertices - 1) / PartVertices;
        auto fill = [&](int64_t part) {
            const size_t from = static_cast<size_t>(part) * PartVertices;
            const size_t to = std::min(vertexCount, from + PartVertices);
            for (size_t v = from; v < to; ++v) {
                if (isCounted(v)) {
                    take(keyOf(v), static_cast<int32_t>(v));
                }
            }
        };
        auto name = [&](int64_t part) {
            const size_t from = static_cast<size_t>(part) * PartVertices;
            const size_t to = std::min(slotCount, from + PartVertices);
            for (size_t slot = from; slot < to; ++slot) {
                if (keys_[slot] != Empty) {
                    pieces_[slot] = root[static_cast<size_t>(pieces_[slot])];
                }
            }
        };
        const size_t slotParts = (slotCount + PartVertices - 1) / PartVertices;
        if (threads != nullptr && threads->count() > 1 && parts > 1) {
            threads->forEachTask(static_cast<int64_t>(parts), fill);
            threads->forEachTask(static_cast<int64_t>(slotParts), name);
        } else {
            for (size_t part = 0; part < parts; ++part) {
                fill(static_cast<int64_t>(part));
            }
            for (size_t part = 0; part < slotParts; ++part) {
                name(static_cast<int64_t>(part));
            }
        }
    }

    // The piece of the cell of that key, -1 for a cell of no vertex.
    int32_t pieceOf(int64_t key) const {
        for (size_t slot = slotOf(key);; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key) {
                return pieces_[slot];
            }
            if (keys_[slot] == Empty) {
                return -1;
            }
        }
    }

  private:
    static constexpr int64_t Empty = -1;

    size_t slotOf(int64_t key) const {
        auto h = static_cast<uint64_t>(key);
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebULL;
        h ^= h >> 31;
        return static_cast<size_t>(h) & mask_;
    }

    void take(int64_t key, int32_t vertex) {
        for (size_t slot = slotOf(key);; slot = (slot + 1) & mask_) {
            std::atomic_ref<int64_t> held(keys_[slot]);
            int64_t found = held.load(std::memory_order_acquire);
            if (found == Empty &&
                held.compare_exchange_strong(found, key, std::memory_order_acq_rel)) {
                found = key;
            }
            if (found != key) {
                continue;
            }
            std::atomic_ref<int32_t> first(pieces_[slot]);
            int32_t lowest = first.load(std::memory_order_relaxed);
            while (vertex < lowest &&
                   !first.compare_exchange_weak(lowest, vertex, std::memory_order_relaxed)) {
            }
            return;
        }
    }

    size_t mask_ = 0;
    std::vector<int64_t> keys_;
    // Per slot: the first vertex in its cell, then (once all are in) that vertex's piece.
    std::vector<int32_t> pieces_;
};

} // namespace

bool dropSparsePieces(WeldedMesh& mesh, std::istream& points, bool openToo, DroppedPieces& dropped,
                      WorkThreads* threads, MeshPieces* split) {
    dropped = {};
    PointFileHeader header;
    if (!readPointHeader(points, header) || header.numPoints < 0) {
        return false;
    }
    if (mesh.triangles.empty()) {
        return true;
    }
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    const auto vertexCount = static_cast<size_t>(mesh.vertices.size());
    MeshPieces pieces;
    if (split != nullptr && !split->root.empty()) {
        pieces = std::move(*split);
        *split = {};
    } else {
        pieces = splitIntoPieces(mesh, threads);
    }
    // The mesh stays as it is unless a piece is dropped: the pieces are then still its own.
    auto unchanged = [&] {
        if (split != nullptr) {
            *split = std::move(pieces);
        }
        return true;
    };
    const std::vector<int32_t>& root = pieces.root;
    const std::vector<int64_t>& triangles = pieces.triangles;
    const std::vector<char>& open = pieces.open;
    double edgeSum = 0.0;
    for (const Triangle& t : mesh.triangles) {
        for (int i = 0; i < 3; ++i) {
            const Point3 a = positionOf(bits[static_cast<size_t>(t[i])]);
            const Point3 b = positionOf(bits[static_cast<size_t>(t[(i + 1) % 3])]);
            edgeSum += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                 (a.z - b.z) * (a.z - b.z));
        }
    }
    const double cell = 2.0 * edgeSum / (3.0 * static_cast<double>(mesh.triangles.size()));
    if (!(cell > 0.0) || !std::isfinite(cell)) {
        return unchanged();
    }

    // Per piece (by root vertex): area and points.
    std::vector<double> area(vertexCount, 0.0);
    std::vector<int64_t> supported(vertexCount, 0);
    for (const Triangle& t : mesh.triangles) {
        const auto piece = static_cast<size_t>(root[static_cast<size_t>(t[0])]);
        const Point3 a = positionOf(bits[static_cast<size_t>(t[0])]);
        const Point3 b = positionOf(bits[static_cast<size_t>(t[1])]);
        const Point3 c = positionOf(bits[static_cast<size_t>(t[2])]);
        const Point3 u{b.x - a.x, b.y - a.y, b.z - a.z};
        const Point3 v{c.x - a.x, c.y - a.y, c.z - a.z};
        const Point3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        area[piece] += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    }

    // The cells of the vertices, each naming the piece of the first vertex in it.
    const CellPieces cellPiece(
        vertexCount, root, [&](size_t v) { return triangles[static_cast<size_t>(root[v])] > 0; },
        [&](size_t v) { return cellKey(positionOf(bits[v]), cell); }, threads);
    // The points go in blocks: while the threads look up the pieces of one block's points, the
    // calling thread reads the next; the counts are then added up in the points' order.
    constexpr int64_t BlockRecords = 1 << 17;
    constexpr int64_t PartRecords = 1 << 14;
    std::vector<PointRecord> block;
    std::vector<PointRecord> nextBlock;
    std::vector<int32_t> pieceOfPoint;
    int64_t left = header.numPoints;
    bool isRead = true;
    auto readBlock = [&](std::vector<PointRecord>& into) {
        const int64_t want = std::min(left, BlockRecords);
        into.resize(static_cast<size_t>(want));
        if (readPointRecords(points, into.data(), want) != want) {
            isRead = false;
        }
        left -= want;
    };
    readBlock(block);
    while (isRead && !block.empty()) {
        const auto count = static_cast<int64_t>(block.size());
        pieceOfPoint.resize(block.size());
        auto lookUp = [&](int64_t part) {
            const int64_t from = part * PartRecords;
            const int64_t to = std::min(count, from + PartRecords);
            for (int64_t i = from; i < to; ++i) {
                const Vec3f& p = block[static_cast<size_t>(i)].position;
                int32_t piece = -1; // a position that is not finite lies on no piece
                if (isFinite(p)) {
                    piece = cellPiece.pieceOf(cellKey({p.x, p.y, p.z}, cell));
                }
                pieceOfPoint[static_cast<size_t>(i)] = piece;
            }
        };
        const int64_t parts = (count + PartRecords - 1) / PartRecords;
        auto readNext = [&] { readBlock(nextBlock); };
        if (threads != nullptr && threads->count() > 1) {
            threads->forEachTask(parts, lookUp, readNext);
        } else {
            readNext();
            for (int64_t part = 0; part < parts; ++part) {
                lookUp(part);
            }
        }
        for (const int32_t piece : pieceOfPoint) {
            if (piece >= 0) {
                ++supported[static_cast<size_t>(piece)];
            }
        }
        block.swap(nextBlock);
    }
    if (!isRead) {
        return false;
    }

    const auto largest = static_cast<size_t>(std::max_element(triangles.begin(), triangles.end()) -
                                             triangles.begin());
    const double density =
        static_cast<double>(supported[largest]) / std::max(area[largest], 1e-300);
    auto isDropped = [&](int32_t piece) {
        const auto r = static_cast<size_t>(piece);
        return (openToo || open[r] == 0) && r != largest &&
               static_cast<double>(supported[r]) < SparsePieceShare * density * area[r];
    };
    for (size_t v = 0; v < vertexCount; ++v) {
        if (root[v] == static_cast<int32_t>(v) && triangles[v] > 0 &&
            isDropped(static_cast<int32_t>(v))) {
            ++dropped.pieces;
            dropped.triangles += triangles[v];
        }
    }
    if (dropped.pieces == 0) {
        return unchanged();
    }
    std::vector<char> keep(mesh.triangles.size(), 1);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        keep[t] = isDropped(root[static_cast<size_t>(mesh.triangles[t][0])]) ? 0 : 1;
    }
    keepTriangles(mesh, keep);
    return true;
}
