// Union-find over indices 0 .. n-1 held in a parent vector (parent[i] == i at the start), with
// path halving. A root is the smallest index of its set, so the roots do not depend on the
// order in which sets are joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

template <typename Index>
Index findRoot(std::vector<Index>& parent, std::type_identity_t<Index> v) {
    while (parent[static_cast<size_t>(v)] != v) {
        parent[static_cast<size_t>(v)] =
            parent[static_cast<size_t>(parent[static_cast<size_t>(v)])];
        v = parent[static_cast<size_t>(v)];
    }
    return v;
}

template <typename Index>
void joinSets(std::vector<Index>& parent, std::type_identity_t<Index> a,
              std::type_identity_t<Index> b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a != b) {
        parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
}

// The root of v's set while other threads join sets of the same parent vector too (halving the
// path as findRoot does). A parent is never above its index, so the roots stay the smallest
// indices of their sets whichever thread joins first.
template <typename Index>
Index findRootShared(std::vector<Index>& parent, std::type_identity_t<Index> v) {
    for (;;) {
        std::atomic_ref<Index> link(parent[static_cast<size_t>(v)]);
        Index up = link.load(std::memory_order_relaxed);
        if (up == v) {
            return v;
        }
        const Index above =
            std::atomic_ref<Index>(parent[static_cast<size_t>(up)]).load(std::memory_order_relaxed);
        if (above != up) {
            link.compare_exchange_weak(up, above, std::memory_order_relaxed);
        }
        v = above;
    }
}

// joinSets while other threads join sets of the same parent vector too: the larger root goes
// under the smaller unless another thread moved it meanwhile, when the roots are found again.
template <typename Index>
void joinSetsShared(std::vector<Index>& parent, std::type_identity_t<Index> a,
                    std::type_identity_t<Index> b) {
    for (;;) {
        a = findRootShared(parent, a);
        b = findRootShared(parent, b);
        if (a == b) {
            return;
        }
        if (a < b) {
            std::swap(a, b);
        }
        Index expected = a;
        if (std::atomic_ref<Index>(parent[static_cast<size_t>(a)])
                .compare_exchange_strong(expected, b, std::memory_order_acq_rel)) {
            return;
        }
    }
}
