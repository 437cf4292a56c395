// NeighbourWindow: the stretch of a z-sorted point stream around the point being worked on, with
// a grid of cubic cells over it that answers nearest-neighbour queries.
#pragma once

#include "common/layer_cells.h"
#include "common/vec3f.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

// One point while it is held: its position and, once estimated, its unit normal, its nearest
// neighbours and the points that count it among theirs (numbers of points, some of which may
// have left the window since).
struct WindowPoint {
    Vec3f position;
    Vec3f normal;
    // The record's own normal is kept (it was given and not zero).
    bool isGiven = false;
    bool isEstimated = false;
    bool isOriented = false;
    std::vector<int64_t> neighbours;
    std::vector<int64_t> neighbourOf;
};

// Points are added in the stream's order (ascending z) and numbered from 0 in that order; they
// leave only from the low end, a whole layer of cells at a time, so what is held is always one
// run of consecutive numbers [begin(), end()). A cell is the cube of side cellSize with corner
// cellSize * (floor(x / cellSize), ...), in the file's coordinates.
class NeighbourWindow {
  public:
    // cellSize must be positive and finite.
    explicit NeighbourWindow(double cellSize);

    // Adds the next point of the stream; its z must not lie below the z of the last one added.
    // A point added with isGiven keeps normal as its own.
    void add(Vec3f position, Vec3f normal = {}, bool isGiven = false);
    // Whether the point with that number is still held.
    bool holds(int64_t index) const { return index >= begin_ && index < end(); }
    // Number of the first point held, and one past the last.
    int64_t begin() const { return begin_; }
    int64_t end() const { return begin_ + static_cast<int64_t>(points_.size()); }
    std::size_t size() const { return points_.size(); }
    // The held point with that number (begin() <= index < end()).
    WindowPoint& at(int64_t index);
    const WindowPoint& at(int64_t index) const;

    // Lets go of every layer of cells that lies wholly below zLow, with its points: afterwards
    // every held point with z >= zLow is still there.
    void dropBelow(double zLow);
    // The number of the first point that dropBelow(zLow) would keep (end() when none).
    int64_t keptFrom(double zLow) const;

    // Fills out with the numbers of the (up to) k held points nearest to point index, itself
    // included, that lie within radius of it, nearest first (ties by number). Only points held
    // can be found: the caller keeps every point within radius of index in the window.
    void nearest(int64_t index, int k, double radius, std::vector<int64_t>& out);

    // A held point as it was added: its number, position and the normal it was added with
    // (not one estimated since).
    struct AddedPoint {
        Vec3f position;
        Vec3f normal;
        int64_t index;
    };
    // Fills out with the held points that lie within radius of centre, any position, in a fixed
    // order (cell by cell, each cell's points by number). As with nearest, the caller keeps
    // every point within radius of centre in the window. The points come from the cells
    // themselves, so a search reads each cell as one block and no point's own record.
    void within(Vec3f centre, double radius, std::vector<AddedPoint>& out) const;

  private:
    using CellKey = LayerCell;
    using CellKeyHash = LayerCellHash;
    // A point as its cell keeps it: the position and the normal as added beside the number,
    // so that a search reads each cell as one block.
    using CellPoint = AddedPoint;
    // The cells of one z-layer, each with its points in ascending order of number.
    struct Layer {
        std::unordered_map<CellKey, std::vector<CellPoint>, CellKeyHash> cells;
        int64_t pointCount = 0;
    };

    int64_t cellOf(double coordinate) const;

    double cellSize_;
    int64_t begin_ = 0;
    std::deque<WindowPoint> points_;
    std::map<int64_t, Layer> layers_;
    std::vector<std::pair<double, int64_t>> candidates_;
};
