#include "meshweld/weld_records.h"

#include "common/mesh_record_blocks.h"
#include "meshweld/part_starts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>

namespace {

// The welded indices of the most recent vertex records of one file, in a ring of at least window
// entries (room more lets a batch of records go in before its triangles are looked up): vertex
// record n (counted from 0 in the file) sits at n % the ring's size.
class RecentVertices {
  public:
    RecentVertices(int32_t window, int64_t room)
        : window_(window < 1 ? 1 : window),
          indices_(static_cast<size_t>(window_ + std::max<int64_t>(room, 0))) {}

    void push(int32_t index) {
        indices_[static_cast<size_t>(count_ % ringSize())] = index;
        ++count_;
    }
    int64_t count() const { return count_; }
    int32_t window() const { return window_; }
    // Index of the vertex record that a reference back (from 1 up to the window and the
    // count) names.
    int32_t back(int64_t distance) const { return at(count_ - distance); }
    // Vertex record n's index, for n from count() - window() on.
    int32_t at(int64_t n) const { return indices_[static_cast<size_t>(n % ringSize())]; }
    // Sets vertex record n's index, for n from count() on, as the batch of records after the
    // count comes in: at most the room given at the start past the count. Then advance.
    void set(int64_t n, int32_t index) { indices_[static_cast<size_t>(n % ringSize())] = index; }
    void advance(int64_t records) { count_ += records; }

  private:
    int64_t ringSize() const { return static_cast<int64_t>(indices_.size()); }

    int32_t window_;
    std::vector<int32_t> indices_;
    int64_t count_ = 0;
};

// Welds one complete record (hash: that of its bits, for a vertex record); returns EndOfFile
// when it was taken in, else why not.
WeldEnd weldRecord(const unsigned char* record, uint64_t hash, RecentVertices& recent,
                   WeldedMesh& mesh, WeldFileResult& result) {
    if (record[0] == 0) {
        const VertexBits bits = {meshRecordWord(record, 0), meshRecordWord(record, 1),
                                 meshRecordWord(record, 2)};
        const int32_t index = mesh.vertices.indexOf(bits, hash);
        if (index < 0) {
            return WeldEnd::TooManyVertices;
        }
        recent.push(index);
        return WeldEnd::EndOfFile;
    }
    Triangle triangle{};
    for (int corner = 0; corner < 3; ++corner) {
        const auto reference = static_cast<int32_t>(meshRecordWord(record, corner));
        const int64_t distance = -static_cast<int64_t>(reference);
        if (distance < 1 || distance > recent.count() || distance > recent.window()) {
            result.reference = reference;
            result.vertexRecordsBefore = recent.count();
            return distance >= 1 && distance <= recent.count() ? WeldEnd::ReferenceTooFar
                                                               : WeldEnd::BadReference;
        }
        triangle[static_cast<size_t>(corner)] = recent.back(distance);
    }
    if (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2]) {
        ++mesh.droppedTriangles;
    } else {
        if (record[0] == FarTriangleTag) {
            mesh.farTriangles.push_back(static_cast<int64_t>(mesh.triangles.size()));
        }
        mesh.triangles.push_back(triangle);
    }
    return WeldEnd::EndOfFile;
}

VertexBits vertexBitsOf(const unsigned char* record) {
    return {meshRecordWord(record, 0), meshRecordWord(record, 1), meshRecordWord(record, 2)};
}

// Welds count records one after another, the vertices' slots fetched a few lookups ahead;
// returns EndOfFile when all were taken in, else why the first that was not stopped.
WeldEnd weldInTurn(const unsigned char* records, int64_t count, std::vector<uint64_t>& hashes,
                   RecentVertices& recent, WeldedMesh& mesh, WeldFileResult& result) {
    auto record = [&](int64_t i) { return records + i * MeshRecordBytes; };
    hashes.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
    for (int64_t i = 0; i < count; ++i) {
        hashes[static_cast<size_t>(i)] =
            record(i)[0] == 0 ? VertexMap::hashOf(vertexBitsOf(record(i))) : 0;
    }
    constexpr int64_t Ahead = 8;
    for (int64_t i = 0; i < count; ++i) {
        if (i + Ahead < count && record(i + Ahead)[0] == 0) {
            mesh.vertices.prefetch(hashes[static_cast<size_t>(i + Ahead)]);
        }
        const WeldEnd end =
            weldRecord(record(i), hashes[static_cast<size_t>(i)], recent, mesh, result);
        if (end != WeldEnd::EndOfFile) {
            return end;
        }
        ++result.recordsWelded;
    }
    return WeldEnd::EndOfFile;
}

// A batch of records welded on the threads, in passes that give what welding them one after
// another gives: the vertices are looked up among those held; those not held are grouped by
// their bits (by shards of their hashes, each shard on one thread, in the records' order), so
// that the first record of each new vertex is known and the new vertices get their indices in
// the order of those records; then the triangles are resolved part by part and appended in
// order.
class BatchWeld {
  public:
    static constexpr int64_t BatchRecords = int64_t{1} << 18;

    // Welds the count records (count at most BatchRecords) and returns true; false, leaving
    // mesh, recent and result as they were, when a record would stop the weld or the vertices
    // would be too many (welding them in turn then finds which and why). The calling thread runs
    // beside (reading the next batch) while the other threads start on the first pass.
    bool weld(const unsigned char* records, int64_t count, RecentVertices& recent, WeldedMesh& mesh,
              WorkThreads& threads, const std::function<void()>& beside) {
        records_ = records;
        const auto n = static_cast<size_t>(count);
        const size_t parts = (n + PartRecords - 1) / PartRecords;
        hashes_.resize(n);
        index_.resize(n);
        partVertices_.assign(parts + 1, 0);
        partNew_.assign(parts, 0);
        std::atomic<bool> isStopped{false};
        // Each vertex record's hash and the index of a vertex held with its bits (-1: none).
        forParts(
            threads, parts, n,
            [&](size_t part, size_t from, size_t to) {
                int64_t vertices = 0;
                int64_t unheld = 0;
                for (size_t r = from; r < to; ++r) {
                    const unsigned char* record = recordAt(r);
                    if (record[0] != 0) {
                        continue;
                    }
                    ++vertices;
                    const VertexBits bits = vertexBitsOf(record);
                    hashes_[r] = VertexMap::hashOf(bits);
                    index_[r] = mesh.vertices.find(bits, hashes_[r]);
                    unheld += index_[r] < 0 ? 1 : 0;
                }
                partVertices_[part + 1] = vertices;
                partNew_[part] = unheld;
            },
            beside);
        int64_t unheld = 0;
        for (size_t part = 0; part < parts; ++part) {
            partVertices_[part + 1] += partVertices_[part];
            unheld += partNew_[part];
        }
        if (mesh.vertices.size() + unheld > VertexMap::MaxVertices) {
            return false;
        }
        // Every reference must name a vertex record of the file within the window.
        const int64_t before = recent.count();
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            int64_t vertices = before + partVertices_[part];
            for (size_t r = from; r < to; ++r) {
                const unsigned char* record = recordAt(r);
                if (record[0] == 0) {
                    ++vertices;
                    continue;
                }
                for (int corner = 0; corner < 3; ++corner) {
                    const int64_t distance =
                        -static_cast<int64_t>(static_cast<int32_t>(meshRecordWord(record, corner)));
                    if (distance < 1 || distance > vertices || distance > recent.window()) {
                        isStopped.store(true, std::memory_order_relaxed);
                        return;
                    }
                }
            }
        });
        if (isStopped.load()) {
            return false;
        }
        findFirstRecords(threads, parts, n);
        // The new vertices' indices, in the order of their first records.
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            int64_t firsts = 0;
            for (size_t r = from; r < to; ++r) {
                firsts += recordAt(r)[0] == 0 && index_[r] < 0 && first_[r] == r ? 1 : 0;
            }
            partNew_[part] = firsts;
        });
        int64_t added = 0;
        for (size_t part = 0; part < parts; ++part) {
            const int64_t firsts = partNew_[part];
            partNew_[part] = added;
            added += firsts;
        }
        addedBits_.resize(static_cast<size_t>(added));
        addedHashes_.resize(static_cast<size_t>(added));
        const auto held = static_cast<int32_t>(mesh.vertices.size());
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            auto next = static_cast<size_t>(partNew_[part]);
            for (size_t r = from; r < to; ++r) {
                if (recordAt(r)[0] == 0 && index_[r] < 0 && first_[r] == r) {
                    addedBits_[next] = vertexBitsOf(recordAt(r));
                    addedHashes_[next] = hashes_[r];
                    index_[r] = held + static_cast<int32_t>(next);
                    ++next;
                }
            }
        });
        mesh.vertices.appendNew(addedBits_, addedHashes_, &threads);
        // Every vertex record's index, in the ring of the recent ones.
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            int64_t vertex = before + partVertices_[part];
            for (size_t r = from; r < to; ++r) {
                if (recordAt(r)[0] == 0) {
                    const int32_t index = index_[r] >= 0 ? index_[r] : index_[first_[r]];
                    recent.set(vertex++, index);
                }
            }
        });
        // The triangles, part by part, then appended in order.
        partTriangles_.resize(parts);
        partFar_.resize(parts);
        partDropped_.assign(parts, 0);
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            std::vector<Triangle>& triangles = partTriangles_[part];
            std::vector<int64_t>& far = partFar_[part];
            triangles.clear();
            far.clear();
            int64_t vertices = before + partVertices_[part];
            for (size_t r = from; r < to; ++r) {
                const unsigned char* record = recordAt(r);
                if (record[0] == 0) {
                    ++vertices;
                    continue;
                }
                Triangle triangle{};
                for (int corner = 0; corner < 3; ++corner) {
                    const int64_t distance =
                        -static_cast<int64_t>(static_cast<int32_t>(meshRecordWord(record, corner)));
                    triangle[static_cast<size_t>(corner)] = recent.at(vertices - distance);
                }
                if (triangle[0] == triangle[1] || triangle[1] == triangle[2] ||
                    triangle[0] == triangle[2]) {
                    ++partDropped_[part];
                    continue;
                }
                if (record[0] == FarTriangleTag) {
                    far.push_back(static_cast<int64_t>(triangles.size()));
                }
                triangles.push_back(triangle);
            }
        });
        recent.advance(partVertices_[parts]);
        for (size_t part = 0; part < parts; ++part) {
            const auto offset = static_cast<int64_t>(mesh.triangles.size());
            for (const int64_t f : partFar_[part]) {
                mesh.farTriangles.push_back(offset + f);
            }
            mesh.triangles.insert(mesh.triangles.end(), partTriangles_[part].begin(),
                                  partTriangles_[part].end());
            mesh.droppedTriangles += partDropped_[part];
        }
        return true;
    }

  private:
    static constexpr size_t PartRecords = size_t{1} << 14;
    static constexpr size_t Shards = 64;

    const unsigned char* recordAt(size_t r) const { return records_ + r * MeshRecordBytes; }

    template <typename Task>
    static void forParts(WorkThreads& threads, size_t parts, size_t n, const Task& task,
                         const std::function<void()>& first = {}) {
        threads.forEachTask(
            static_cast<int64_t>(parts),
            [&](int64_t part) {
                const size_t from = static_cast<size_t>(part) * PartRecords;
                task(static_cast<size_t>(part), from, std::min(n, from + PartRecords));
            },
            first);
    }

    static size_t shardOf(uint64_t hash) { return static_cast<size_t>(hash >> 58) % Shards; }

    // first_[r], for each vertex record r whose bits are not held: the first record of the
    // batch with its bits (r itself for the first).
    void findFirstRecords(WorkThreads& threads, size_t parts, size_t n) {
        first_.resize(n);
        shardCounts_.assign(parts * Shards, 0);
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            int64_t* counts = &shardCounts_[part * Shards];
            for (size_t r = from; r < to; ++r) {
                if (recordAt(r)[0] == 0 && index_[r] < 0) {
                    ++counts[shardOf(hashes_[r])];
                }
            }
        });
        std::array<int64_t, Shards + 1> shardStarts{};
        const int64_t at =
            startPartsByRange(shardCounts_.data(), parts, Shards, shardStarts.data());
        order_.resize(static_cast<size_t>(at));
        forParts(threads, parts, n, [&](size_t part, size_t from, size_t to) {
            int64_t* next = &shardCounts_[part * Shards];
            for (size_t r = from; r < to; ++r) {
                if (recordAt(r)[0] == 0 && index_[r] < 0) {
                    order_[static_cast<size_t>(next[shardOf(hashes_[r])]++)] =
                        static_cast<uint32_t>(r);
                }
            }
        });
        threads.forEachTask(static_cast<int64_t>(Shards), [&](int64_t shard) {
            const auto from = static_cast<size_t>(shardStarts[static_cast<size_t>(shard)]);
            const auto to = static_cast<size_t>(shardStarts[static_cast<size_t>(shard) + 1]);
            // Open addressing over the shard's records, each slot holding a first record + 1.
            size_t slotCount = 16;
            while (slotCount < 2 * (to - from)) {
                slotCount *= 2;
            }
            std::vector<uint32_t> slots(slotCount, 0);
            const size_t mask = slotCount - 1;
            for (size_t k = from; k < to; ++k) {
                const uint32_t r = order_[k];
                const unsigned char* bits = recordAt(r) + 1;
                for (size_t slot = static_cast<size_t>(hashes_[r]) & mask;;
                     slot = (slot + 1) & mask) {
                    if (slots[slot] == 0) {
                        slots[slot] = r + 1;
                        first_[r] = r;
                        break;
                    }
                    const uint32_t other = slots[slot] - 1;
                    if (hashes_[other] == hashes_[r] &&
                        std::memcmp(recordAt(other) + 1, bits, 12) == 0) {
                        first_[r] = other;
                        break;
                    }
                }
            }
        });
    }

    const unsigned char* records_ = nullptr;
    std::vector<uint64_t> hashes_;
    std::vector<int32_t> index_;
    std::vector<uint32_t> first_;
    std::vector<int64_t> partVertices_;
    std::vector<int64_t> partNew_;
    std::vector<int64_t> shardCounts_;
    std::vector<uint32_t> order_;
    std::vector<VertexBits> addedBits_;
    std::vector<uint64_t> addedHashes_;
    std::vector<std::vector<Triangle>> partTriangles_;
    std::vector<std::vector<int64_t>> partFar_;
    std::vector<int64_t> partDropped_;
};

} // namespace

WeldFileResult weldMeshRecords(std::istream& in, WeldedMesh& mesh, int32_t referenceWindow,
                               WorkThreads* threads) {
    WeldFileResult result;
    const bool isShared = threads != nullptr && threads->count() > 1;
    RecentVertices recent(referenceWindow, isShared ? BatchWeld::BatchRecords : 0);
    MeshRecordBlocks blocks(in);
    std::vector<uint64_t> hashes;
    // Where the input stands after the records welded: more to weld, or why not.
    auto endOfInput = [&](MeshRecordInput state) {
        switch (state) {
        case MeshRecordInput::More:
        case MeshRecordInput::EndOfFile:
            break;
        case MeshRecordInput::CutRecord:
            result.end = WeldEnd::CutRecord;
            result.cutRecordBytes = blocks.cutRecordBytes();
            break;
        case MeshRecordInput::ReadFailure:
            result.end = WeldEnd::ReadFailure;
            break;
        }
    };
    if (!isShared) {
        for (;;) {
            const int64_t wholeRecords = blocks.next();
            const WeldEnd end =
                weldInTurn(blocks.record(0), wholeRecords, hashes, recent, mesh, result);
            if (end != WeldEnd::EndOfFile) {
                result.end = end;
                return result;
            }
            if (blocks.state() != MeshRecordInput::More) {
                endOfInput(blocks.state());
                return result;
            }
        }
    }
    // With threads, whole blocks are gathered into batches welded on them, the next batch read
    // while the first pass over one goes on; a batch they cannot weld is welded record by
    // record, which stops where the weld must.
    struct Batch {
        std::vector<unsigned char> bytes;
        int64_t count = 0;
        MeshRecordInput state = MeshRecordInput::More; // after its last block
    };
    auto gather = [&](Batch& batch) {
        batch.bytes.resize(static_cast<size_t>(BatchWeld::BatchRecords * MeshRecordBytes));
        batch.count = 0;
        while (batch.count + MeshRecordBlocks::RecordsPerBlock <= BatchWeld::BatchRecords) {
            const int64_t wholeRecords = blocks.next();
            std::memcpy(batch.bytes.data() + batch.count * MeshRecordBytes, blocks.record(0),
                        static_cast<size_t>(wholeRecords * MeshRecordBytes));
            batch.count += wholeRecords;
            batch.state = blocks.state();
            if (batch.state != MeshRecordInput::More) {
                break;
            }
        }
    };
    Batch current;
    Batch following;
    gather(current);
    BatchWeld batchWeld;
    for (;;) {
        const bool isLast = current.state != MeshRecordInput::More;
        auto readFollowing = [&] {
            if (!isLast) {
                gather(following);
            }
        };
        if (batchWeld.weld(current.bytes.data(), current.count, recent, mesh, *threads,
                           readFollowing)) {
            result.recordsWelded += current.count;
        } else {
            const WeldEnd end =
                weldInTurn(current.bytes.data(), current.count, hashes, recent, mesh, result);
            if (end != WeldEnd::EndOfFile) {
                result.end = end;
                return result;
            }
        }
        if (isLast) {
            endOfInput(current.state);
            return result;
        }
        std::swap(current, following);
    }
}
