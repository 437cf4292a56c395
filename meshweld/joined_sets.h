// Union-find over indices 0 .. n-1 held in a parent vector (parent[i] == i at the start), with
// path halving. A root is the smallest index of its set, so the roots do not depend on the
// order in which sets are joined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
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
