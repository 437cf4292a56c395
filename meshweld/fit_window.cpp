#include "meshweld/fit_window.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>

FitWindow::FitWindow(double cellSize) : cellSize_(cellSize) {
    assert(cellSize > 0.0 && std::isfinite(cellSize));
}

int64_t FitWindow::cellOf(double coordinate) const {
    return layerCellOf(coordinate, cellSize_);
}

size_t FitWindow::shardOf(const CellKey& key) {
    // The top bits of the mixed key: its low bits are those the maps' buckets go by.
    return static_cast<size_t>(
               (static_cast<uint64_t>(CellKeyHash{}(key)) * 0xBF58476D1CE4E5B9ull) >> 58) %
           Shards;
}

void FitWindow::add(const std::vector<PointRecord>& records, WorkThreads* threads) {
    const int64_t first = end();
    const auto count = static_cast<int64_t>(records.size());
    // The records go in parts, each filed by one task, and then shard by shard, each shard's
    // cells filled by one task, the records in their order.
    constexpr int64_t PartRecords = 1 << 14;
    const int64_t parts = (count + PartRecords - 1) / PartRecords;
    // The filling is shared from fewer records than the filing: inserting a point into its
    // cell costs many times more than finding the cell.
    constexpr int64_t SharedFillRecords = 1 << 11;
    const bool isThreaded = threads != nullptr && threads->count() > 1;
    auto forEach = [&](int64_t n, const std::function<void(int64_t)>& task, bool isShared) {
        if (isThreaded && isShared) {
            threads->forEachTask(n, task);
        } else {
            for (int64_t i = 0; i < n; ++i) {
                task(i);
            }
        }
    };
    filings_.resize(records.size());
    // shardCounts[part * Shards + shard]: the records of the part that go to the shard; then
    // where the first of them goes in order_.
    shardCounts_.assign(static_cast<size_t>(parts) * Shards, 0);
    forEach(
        parts,
        [&](int64_t part) {
            const int64_t from = part * PartRecords;
            const int64_t to = std::min(count, from + PartRecords);
            int64_t* counts = &shardCounts_[static_cast<size_t>(part) * Shards];
            for (int64_t i = from; i < to; ++i) {
                const Vec3f& p = records[static_cast<size_t>(i)].position;
                Filing& filing = filings_[static_cast<size_t>(i)];
                filing.cell = {cellOf(p.x), cellOf(p.y)};
                filing.layer = cellOf(p.z);
                filing.shard = static_cast<uint32_t>(shardOf(filing.cell));
                ++counts[filing.shard];
            }
        },
        parts > 1);
    // The layers, with their runs of records: z does not descend, so neither do the layers.
    runs_.clear();
    for (int64_t i = 0; i < count;) {
        const int64_t key = filings_[static_cast<size_t>(i)].layer;
        const auto next =
            std::upper_bound(filings_.begin() + static_cast<std::ptrdiff_t>(i), filings_.end(), key,
                             [](int64_t k, const Filing& filing) { return k < filing.layer; });
        const int64_t j = next - filings_.begin();
        Layer& layer = layers_[key];
        layer.pointCount += j - i;
        runs_.push_back({&layer, j});
        i = j;
    }
    std::array<int64_t, Shards + 1> shardStarts{};
    int64_t at = 0;
    for (size_t shard = 0; shard < Shards; ++shard) {
        shardStarts[shard] = at;
        for (int64_t part = 0; part < parts; ++part) {
            int64_t& slot = shardCounts_[static_cast<size_t>(part) * Shards + shard];
            const int64_t held = slot;
            slot = at;
            at += held;
        }
    }
    shardStarts[Shards] = at;
    order_.resize(records.size());
    forEach(
        parts,
        [&](int64_t part) {
            const int64_t from = part * PartRecords;
            const int64_t to = std::min(count, from + PartRecords);
            int64_t* next = &shardCounts_[static_cast<size_t>(part) * Shards];
            for (int64_t i = from; i < to; ++i) {
                order_[static_cast<size_t>(next[filings_[static_cast<size_t>(i)].shard]++)] =
                    static_cast<int32_t>(i);
            }
        },
        parts > 1);
    // The heights of the points let go of are cleared out once they are as many as those held.
    if (heightsFrom_ > 0 && heightsFrom_ * 2 >= heights_.size()) {
        heights_.erase(heights_.begin(),
                       heights_.begin() + static_cast<std::ptrdiff_t>(heightsFrom_));
        heightsFrom_ = 0;
    }
    for (const PointRecord& record : records) {
        heights_.push_back(record.position.z);
    }
    forEach(
        static_cast<int64_t>(Shards),
        [&](int64_t shard) {
            auto run = runs_.begin();
            for (int64_t k = shardStarts[static_cast<size_t>(shard)];
                 k < shardStarts[static_cast<size_t>(shard) + 1]; ++k) {
                const int32_t i = order_[static_cast<size_t>(k)];
                while (run->end <= i) {
                    ++run;
                }
                const Filing& filing = filings_[static_cast<size_t>(i)];
                const PointRecord& record = records[static_cast<size_t>(i)];
                run->layer->shards[static_cast<size_t>(shard)][filing.cell].push_back(
                    {record.position, record.normal, first + i});
            }
        },
        count >= SharedFillRecords);
}

void FitWindow::dropBelow(double zLow) {
    while (!layers_.empty()) {
        const auto lowest = layers_.begin();
        if (static_cast<double>(lowest->first + 1) * cellSize_ > zLow) {
            break;
        }
        // The stream is sorted by z, so the lowest layer's points are the first ones held.
        heightsFrom_ += static_cast<size_t>(lowest->second.pointCount);
        begin_ += lowest->second.pointCount;
        layers_.erase(lowest);
    }
}

int64_t FitWindow::keptFrom(double zLow) const {
    return firstPointFrom(layers_, begin_, cellSize_, zLow);
}

void FitWindow::within(Vec3f centre, double radius, std::vector<Point>& out) const {
    out.clear();
    forEachPointWithin(
        layers_, cellSize_, centre, radius,
        [](const Layer& layer, const CellKey& key) -> const std::vector<Point>* {
            const Cells& cells = layer.shards[shardOf(key)];
            const auto cell = cells.find(key);
            return cell != cells.end() ? &cell->second : nullptr;
        },
        [&](const Point& point) { out.push_back(point); });
}
