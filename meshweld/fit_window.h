// FitWindow: the stretch of a z-sorted point stream that the fit onto the points holds, with a
// grid of cubic cells over it that answers the search for the points within a radius. Points
// come in runs, each filed into its cells on several threads.
#pragma once

#include "common/layer_cells.h"
#include "common/point_file.h"
#include "common/vec3f.h"
#include "common/work_threads.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class FitWindow {
  public:
    // A held point as it was added: its position, its normal and its number in the stream.
    struct Point {
        Vec3f position;
        Vec3f normal;
        int64_t index;
    };

    // cellSize must be positive and finite.
    explicit FitWindow(double cellSize);

    // Adds the records, numbered from end() on in their order; their z must not descend, nor
    // lie below the z of the last point added. With threads, the points are filed into their
    // cells on all of them; the cells come out the same for any count.
    void add(const std::vector<PointRecord>& records, WorkThreads* threads = nullptr);
    // Number of the first point held, and one past the last.
    int64_t begin() const { return begin_; }
    int64_t end() const { return begin_ + static_cast<int64_t>(heights_.size() - heightsFrom_); }
    // The z of the held point with that number (begin() <= index < end()).
    float heightOf(int64_t index) const {
        return heights_[heightsFrom_ + static_cast<size_t>(index - begin_)];
    }

    // Lets go of every layer of cells that lies wholly below zLow, with its points: afterwards
    // every held point with z >= zLow is still there.
    void dropBelow(double zLow);
    // The number of the first point that dropBelow(zLow) would keep (end() when none).
    int64_t keptFrom(double zLow) const;

    // Fills out with the held points that lie within radius of centre, in a fixed order: layer
    // by layer up z, in each the cells by y and then x, each cell's points by number. Only points
    // held can be found: the caller keeps every point within radius of centre in the window.
    void within(Vec3f centre, double radius, std::vector<Point>& out) const;

  private:
    using CellKey = LayerCell;
    using CellKeyHash = LayerCellHash;
    // The cells of a layer are spread over this many maps by their key, each filled by one
    // thread at a time.
    static constexpr size_t Shards = 64;
    static size_t shardOf(const CellKey& key);
    using Cells = std::unordered_map<CellKey, std::vector<Point>, CellKeyHash>;
    // The cells of one z-layer, each with its points in ascending order of number.
    struct Layer {
        std::array<Cells, Shards> shards;
        int64_t pointCount = 0;
    };

    int64_t cellOf(double coordinate) const;

    double cellSize_;
    int64_t begin_ = 0;
    // The z of every point held, from heightsFrom_ on (those before it were let go of).
    std::vector<float> heights_;
    size_t heightsFrom_ = 0;
    std::map<int64_t, Layer> layers_;
    // Scratch of add: each record's cell, its layer's key and the shard of the layer it goes
    // to; per part of the records the count for each shard; the layers and where their records
    // end; the records' numbers (from the first added) shard by shard.
    struct Filing {
        CellKey cell;
        int64_t layer;
        uint32_t shard;
    };
    struct Run {
        Layer* layer;
        int64_t end;
    };
    std::vector<Filing> filings_;
    std::vector<int64_t> shardCounts_;
    std::vector<Run> runs_;
    std::vector<int32_t> order_;
};
