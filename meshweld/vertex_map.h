// VertexMap: the unique vertices of a welded mesh and the hash table that finds a vertex by the
// exact bits of its coordinates.
#pragma once

#include "common/work_threads.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The three binary32 coordinates x, y, z of a vertex as their raw bit patterns. Two vertices
// are the same vertex exactly when these 12 bytes are equal: 0.0 and -0.0 stay apart, and a
// NaN equals only the same NaN bits.
using VertexBits = std::array<uint32_t, 3>;

class VertexMap {
  public:
    // Largest number of unique vertices: indices are written as signed 32-bit integers.
    static constexpr int64_t MaxVertices = INT32_MAX;

    // Index (from 0, in order of first appearance) of the vertex with these bits; a vertex not
    // seen before is appended. Returns -1, adding nothing, once MaxVertices are held.
    int32_t indexOf(const VertexBits& bits) { return indexOf(bits, hashOf(bits)); }
    // The same, with hash = hashOf(bits) computed before.
    int32_t indexOf(const VertexBits& bits, uint64_t hash);
    // The hash that places a vertex in the table.
    static uint64_t hashOf(const VertexBits& bits);
    // Asks the processor to fetch the slot a vertex of that hash is looked up at first, so that
    // a run of lookups does not wait for the table's memory one after another.
    void prefetch(uint64_t hash) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[static_cast<size_t>(hash) & (slots_.size() - 1)]);
        }
    }

    // The index of the vertex with these bits (hash = hashOf(bits)), or -1 when none is held.
    // Threads may look up at once while none adds.
    int32_t find(const VertexBits& bits, uint64_t hash) const;
    // Appends vertices that are not held, no two alike, in their order (hashes[i] is
    // hashOf(added[i])), with the indices indexOf would give them one after another; with
    // threads their slots are filled on them (the slots then may lie otherwise, the indices do
    // not). The caller keeps the count within MaxVertices.
    void appendNew(const std::vector<VertexBits>& added, const std::vector<uint64_t>& hashes,
                   WorkThreads* threads);

    // Makes room for count vertices in all, so that adding up to that many never grows the table.
    // The indices do not depend on it.
    void reserve(int64_t count);

    const std::vector<VertexBits>& vertices() const { return vertices_; }
    int64_t size() const { return static_cast<int64_t>(vertices_.size()); }

  private:
    // Rehashes the vertices into a table of slotCount slots (a power of two above twice them).
    void rehash(size_t slotCount);
    void grow() { rehash(slots_.size() * 2); }

    std::vector<VertexBits> vertices_;
    // Open addressing with linear probing: each slot holds an index into vertices_, or -1.
    // The slot count is a power of two and at most half of the slots are used.
    std::vector<int32_t> slots_;
};
