/*
 * Gives each distinct vertex, compared by its 96 bits, one index in the order of first arrival.
 * The vertices lie in vertices_ by index, and slots_ is an open-addressed table of those indices,
 * where -1 marks a free slot and a taken one sends the search on to the next. Lookups, insertions
 * and rebuilding all walk the slots the same way, so they must agree on the hash and the mask.
 */
#include "meshweld/vertex_map.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace {

// A power of two, as the masks of size - 1 need; doubling keeps it one.
constexpr size_t InitialSlots = 1024;

} // namespace

// Mixes the 96 bits into a well-spread 64-bit value (the finaliser of a 64-bit mixing
// generator), so that nearby coordinates do not crowd into neighbouring slots.
uint64_t VertexMap::hashOf(const VertexBits& bits) {
    uint64_t h = (static_cast<uint64_t>(bits[0]) << 32 | bits[1]) ^
                 (static_cast<uint64_t>(bits[2]) * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The hash must be hashOf(bits), since rehash computes it anew from the bits when it places the
// vertex again.
int32_t VertexMap::indexOf(const VertexBits& bits, uint64_t hash) {
    if (slots_.empty()) {
        slots_.assign(InitialSlots, -1);
    }
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>(hash) & mask;
    while (slots_[slot] >= 0) {
        const int32_t index = slots_[slot];
        const VertexBits& held = vertices_[static_cast<size_t>(index)];
        if (held[0] == bits[0] && held[1] == bits[1] && held[2] == bits[2]) {
            return index;
        }
        slot = (slot + 1) & mask;
    }
    // Tested only after the search, so a vertex already held is still found when the map is full.
    if (size() >= MaxVertices) {
        return -1;
    }
    const auto index = static_cast<int32_t>(vertices_.size());
    vertices_.push_back(bits);
    slots_[slot] = index;
    // At most half the slots are taken, so a search always meets a free one and ends: with 1024
    // slots, the 513th vertex makes the table grow.
    if (vertices_.size() * 2 > slots_.size()) {
        grow();
    }
    return index;
}

int32_t VertexMap::find(const VertexBits& bits, uint64_t hash) const {
    if (slots_.empty()) {
        return -1;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        const int32_t index = slots_[slot];
        if (index < 0) {
            return -1;
        }
        const VertexBits& held = vertices_[static_cast<size_t>(index)];
        if (held[0] == bits[0] && held[1] == bits[1] && held[2] == bits[2]) {
            return index;
        }
    }
}

// The added vertices must be new to the map and differ from each other, for nothing here compares
// them; hashes[i] belongs to added[i].
void VertexMap::appendNew(const std::vector<VertexBits>& added, const std::vector<uint64_t>& hashes,
                          WorkThreads* threads) {
    const size_t first = vertices_.size();
    const size_t count = added.size();
    if (count == 0) {
        return;
    }
    constexpr size_t PartVertices = size_t{1} << 12;
    const bool isShared = threads != nullptr && threads->count() > 1 && count > 4 * PartVertices;
    // As indexOf grows the table: to the size that holds them all at most half full. On the
    // threads, the vertices held are placed again with the new ones.
    size_t slotCount = std::max(slots_.size(), InitialSlots);
    // With 500 held and 600 added, 2200 exceeds 1024 and 2048, so the table gets 4096 slots.
    while ((first + count) * 2 > slotCount) {
        slotCount *= 2;
    }
    size_t placedFrom = first;
    if (slots_.empty() || (isShared && slotCount != slots_.size())) {
        slots_.assign(slotCount, -1);
        placedFrom = 0;
    } else if (slotCount != slots_.size()) {
        // Comes before the insertion below: rehash places all of vertices_, so the new ones would
        // otherwise be placed twice.
        rehash(slotCount);
    }
    vertices_.insert(vertices_.end(), added.begin(), added.end());
    const size_t mask = slots_.size() - 1;
    const size_t end = first + count;
    auto hashAt = [&](size_t v) { return v < first ? hashOf(vertices_[v]) : hashes[v - first]; };
    if (!isShared) {
        for (size_t v = placedFrom; v < end; ++v) {
            size_t slot = static_cast<size_t>(hashAt(v)) & mask;
            while (slots_[slot] >= 0) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = static_cast<int32_t>(v);
        }
        return;
    }
    // Each vertex takes the first free slot from its own on, whichever thread gets there first.
    const size_t parts = (end - placedFrom + PartVertices - 1) / PartVertices;
    // Which slot a vertex gets may vary with the threads, but its index is its position in
    // vertices_, so lookups give the same answers.
    threads->forEachTask(static_cast<int64_t>(parts), [&](int64_t part) {
        const size_t from = placedFrom + static_cast<size_t>(part) * PartVertices;
        const size_t to = std::min(end, from + PartVertices);
        for (size_t v = from; v < to; ++v) {
            for (size_t slot = static_cast<size_t>(hashAt(v)) & mask;; slot = (slot + 1) & mask) {
                // Set afresh for each slot, because a failed exchange overwrites it with the index
                // found there.
                int32_t empty = -1;
                if (std::atomic_ref<int32_t>(slots_[slot])
                        .compare_exchange_strong(empty, static_cast<int32_t>(v),
                                                 std::memory_order_relaxed)) {
                    break;
                }
            }
        }
    });
}

// The count is the total to hold, not an addition: 1000 asks for 2048 slots. The table never
// shrinks.
void VertexMap::reserve(int64_t count) {
    if (count <= 0) {
        return;
    }
    vertices_.reserve(static_cast<size_t>(count));
    size_t slotCount = std::max(slots_.size(), InitialSlots);
    while (static_cast<size_t>(count) * 2 > slotCount) {
        slotCount *= 2;
    }
    if (slotCount != slots_.size()) {
        rehash(slotCount);
    }
}

// Indices stay as they are; only their slots change. The new size must be a power of two above the
// number of vertices, or the probing would miss slots or never end.
void VertexMap::rehash(size_t slotCount) {
    std::vector<int32_t> larger(slotCount, -1);
    const size_t mask = larger.size() - 1;
    for (size_t index = 0; index < vertices_.size(); ++index) {
        size_t slot = static_cast<size_t>(hashOf(vertices_[index])) & mask;
        while (larger[slot] >= 0) {
            slot = (slot + 1) & mask;
        }
        larger[slot] = static_cast<int32_t>(index);
    }
    slots_.swap(larger);
}
