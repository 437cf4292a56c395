// Filing what a mesh's triangles make under one vertex each, a bucket per vertex, so that only the
// few items of one vertex need sorting to find those alike; with threads, the buckets of each
// range of vertices are filled and used on whichever thread takes the range.
#pragma once

#include "common/work_threads.h"
#include "meshweld/part_starts.h"
#include "meshweld/weld_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// make(t, k), for each triangle t and k in [0, PerTriangle), returns the pair of the vertex (in
// [0, vertexCount)) its k-th item is filed under and the item; vertexOf(t, k) returns that vertex
// alone (for the counts, which need no item). use(first, items, starts) is then
// called once for each range of vertices [first, first + starts.size() - 1), the ranges in
// ascending order without threads and one at a time on any thread with them (a use writes only
// what its own vertices decide, or gathers by range): the items of vertex first + i are
// items[starts[i]] to items[starts[i + 1] - 1], in the order of their triangles and then of k,
// and use may reorder them within a bucket. Without threads (or with one) a single range holds
// every vertex, with one item per triangle's item and 16 bytes per vertex of working memory;
// with them, 8 bytes more per item while the ranges are filled.
template <size_t PerTriangle, typename VertexOf, typename Make, typename Use>
void fileUnderVertices(const std::vector<Triangle>& triangles, int64_t vertexCount,
                       WorkThreads* threads, VertexOf&& vertexOf, Make&& make, Use&& use) {
    using Item = decltype(make(size_t{0}, size_t{0}).second);
    const size_t triangleCount = triangles.size();
    const auto vertices = static_cast<size_t>(std::max<int64_t>(vertexCount, 0));
    // Fills the buckets of the vertices [first, end) from the items named by the source's
    // entries (each triangle * PerTriangle + k) and hands them to use.
    auto fillRange = [&](size_t first, size_t end, auto&& forEachItem) {
        std::vector<int64_t> starts(end - first + 1, 0);
        forEachItem(
            [&](size_t t, size_t k) { ++starts[static_cast<size_t>(vertexOf(t, k)) - first + 1]; });
        for (size_t i = 1; i < starts.size(); ++i) {
            starts[i] += starts[i - 1];
        }
        std::vector<Item> items(static_cast<size_t>(starts.back()));
        {
            std::vector<int64_t> filled(starts.begin(), starts.end() - 1);
            forEachItem([&](size_t t, size_t k) {
                auto [vertex, item] = make(t, k);
                items[static_cast<size_t>(filled[static_cast<size_t>(vertex) - first]++)] =
                    std::move(item);
            });
        }
        use(first, items, starts);
    };
    constexpr size_t PartTriangles = size_t{1} << 15;
    const size_t parts = (triangleCount + PartTriangles - 1) / PartTriangles;
    if (threads == nullptr || threads->count() <= 1 || parts <= 1) {
        fillRange(0, vertices, [&](auto&& visit) {
            for (size_t t = 0; t < triangleCount; ++t) {
                for (size_t k = 0; k < PerTriangle; ++k) {
                    visit(t, k);
                }
            }
        });
        return;
    }
    // Ranges of a power of two of vertices, a few per thread; each part of the triangles counts
    // its items per range, then writes their names where its share of the range begins, so
    // that each range holds its items in the triangles' order.
    int shift = 0;
    const size_t wantedRanges = 4 * static_cast<size_t>(threads->count());
    while ((size_t{1} << shift) * wantedRanges < vertices) {
        ++shift;
    }
    const size_t ranges = (vertices >> shift) + 1;
    std::vector<int64_t> counts(parts * ranges, 0);
    auto forPart = [&](int64_t part, auto&& visit) {
        const size_t from = static_cast<size_t>(part) * PartTriangles;
        const size_t to = std::min(triangleCount, from + PartTriangles);
        for (size_t t = from; t < to; ++t) {
            for (size_t k = 0; k < PerTriangle; ++k) {
                visit(t, k, static_cast<size_t>(vertexOf(t, k)) >> shift);
            }
        }
    };
    threads->forEachTask(static_cast<int64_t>(parts), [&](int64_t part) {
        int64_t* partCounts = &counts[static_cast<size_t>(part) * ranges];
        forPart(part, [&](size_t, size_t, size_t range) { ++partCounts[range]; });
    });
    std::vector<int64_t> rangeStarts(ranges + 1, 0);
    const int64_t at = startPartsByRange(counts.data(), parts, ranges, rangeStarts.data());
    std::vector<uint64_t> names(static_cast<size_t>(at));
    threads->forEachTask(static_cast<int64_t>(parts), [&](int64_t part) {
        int64_t* next = &counts[static_cast<size_t>(part) * ranges];
        forPart(part, [&](size_t t, size_t k, size_t range) {
            names[static_cast<size_t>(next[range]++)] = static_cast<uint64_t>(t * PerTriangle + k);
        });
    });
    threads->forEachTask(static_cast<int64_t>(ranges), [&](int64_t range) {
        const auto r = static_cast<size_t>(range);
        const size_t first = r << shift;
        const size_t end = std::min(vertices, first + (size_t{1} << shift));
        fillRange(first, std::max(first, end), [&](auto&& visit) {
            for (auto i = static_cast<size_t>(rangeStarts[r]);
                 i < static_cast<size_t>(rangeStarts[r + 1]); ++i) {
                visit(static_cast<size_t>(names[i] / PerTriangle),
                      static_cast<size_t>(names[i] % PerTriangle));
            }
        });
    });
}
