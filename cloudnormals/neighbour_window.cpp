/*
 * Holds a sliding run of a z-sorted point stream and finds the points near a given one. Each point
 * is stored twice: in a queue, where its number less begin_ gives its place, and in a grid of
 * cells grouped into z-layers, which the searches read. add and dropBelow must change both
 * together, and dropping whole layers from the front works only because points arrive in ascending
 * z.
 */
#include "cloudnormals/neighbour_window.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

NeighbourWindow::NeighbourWindow(double cellSize) : cellSize_(cellSize) {
    assert(cellSize > 0.0 && std::isfinite(cellSize));
}

int64_t NeighbourWindow::cellOf(double coordinate) const {
    return layerCellOf(coordinate, cellSize_);
}

void NeighbourWindow::add(Vec3f position, Vec3f normal, bool isGiven) {
    // Taken before the push, since end() grows with points_ and would then give the number after
    // this one.
    const int64_t index = end();
    points_.push_back({position, normal, isGiven, false, false, {}, {}});
    // The first point of a layer or cell creates it. Numbers only grow, so appending keeps each
    // cell in ascending order.
    Layer& layer = layers_[cellOf(position.z)];
    layer.cells[{cellOf(position.x), cellOf(position.y)}].push_back({position, normal, index});
    ++layer.pointCount;
}

WindowPoint& NeighbourWindow::at(int64_t index) {
    assert(index >= begin_ && index < end());
    return points_[static_cast<std::size_t>(index - begin_)];
}

const WindowPoint& NeighbourWindow::at(int64_t index) const {
    assert(index >= begin_ && index < end());
    return points_[static_cast<std::size_t>(index - begin_)];
}

void NeighbourWindow::dropBelow(double zLow) {
    while (!layers_.empty()) {
        const auto lowest = layers_.begin();
        // A layer stays if its top edge is above zLow. With cells of side 1 and zLow 2.0, layer 1
        // (top 2.0) goes and layer 2 stays.
        if (static_cast<double>(lowest->first + 1) * cellSize_ > zLow) {
            break;
        }
        // The stream is sorted by z, so the lowest layer's points are the first ones held.
        for (int64_t i = 0; i < lowest->second.pointCount; ++i) {
            points_.pop_front();
        }
        // Moving begin_ by the number of points popped keeps the numbers of the remaining points
        // unchanged; the count must be read before the layer is erased.
        begin_ += lowest->second.pointCount;
        layers_.erase(lowest);
    }
}

int64_t NeighbourWindow::keptFrom(double zLow) const {
    return firstPointFrom(layers_, begin_, cellSize_, zLow);
}

void NeighbourWindow::nearest(int64_t index, int k, double radius, std::vector<int64_t>& out) {
    out.clear();
    // A buffer shared by all calls to save allocations, so two searches on one window must not
    // overlap.
    candidates_.clear();
    const Vec3f p = at(index).position;
    const int64_t cx = cellOf(p.x);
    const int64_t cy = cellOf(p.y);
    const int64_t cz = cellOf(p.z);
    const double radiusSquared = radius * radius;
    // Rounded up so that the rings cover the whole radius: radius 2.5 with cells of side 1
    // searches rings 0 to 3.
    const int64_t lastRing = static_cast<int64_t>(std::ceil(radius / cellSize_));
    // A negative k becomes 0 here instead of wrapping to a huge size, and the return below keeps
    // wanted - 1 from underflowing.
    const std::size_t wanted = static_cast<std::size_t>(std::max(k, 0));
    if (wanted == 0) {
        return;
    }
    for (int64_t ring = 0; ring <= lastRing; ++ring) {
        for (int64_t dz = -ring; dz <= ring; ++dz) {
            const auto layer = layers_.find(cz + dz);
            if (layer == layers_.end()) {
                continue;
            }
            for (int64_t dy = -ring; dy <= ring; ++dy) {
                for (int64_t dx = -ring; dx <= ring; ++dx) {
                    // Only the cells on this ring's shell; the inner ones were searched before.
                    if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) != ring) {
                        continue;
                    }
                    const auto cell = layer->second.cells.find({cx + dx, cy + dy});
                    if (cell == layer->second.cells.end()) {
                        continue;
                    }
                    for (const CellPoint& cellPoint : cell->second) {
                        const Vec3f q = cellPoint.position;
                        const double ex = static_cast<double>(q.x) - p.x;
                        const double ey = static_cast<double>(q.y) - p.y;
                        const double ez = static_cast<double>(q.z) - p.z;
                        const double d = ex * ex + ey * ey + ez * ez;
                        if (d <= radiusSquared) {
                            candidates_.push_back({d, cellPoint.index});
                        }
                    }
                }
            }
        }
        // Rings 0..ring hold every point within ring * cellSize of p: once the k-th nearest
        // found lies that close, no later ring can bring a nearer one.
        if (candidates_.size() >= wanted) {
            // Puts the k-th nearest so far at wanted - 1 with the nearer ones before it. Those
            // behind it can be cut, as later rings only add competitors.
            std::nth_element(candidates_.begin(), candidates_.begin() + (wanted - 1),
                             candidates_.end());
            candidates_.resize(wanted);
            const double reach = static_cast<double>(ring) * cellSize_;
            if (candidates_.back().first <= reach * reach) {
                break;
            }
        }
    }
    // Pairs compare by distance, then by number, which gives the promised order for ties.
    std::sort(candidates_.begin(), candidates_.end());
    if (candidates_.size() > wanted) {
        candidates_.resize(wanted);
    }
    for (const auto& candidate : candidates_) {
        out.push_back(candidate.second);
    }
}

void NeighbourWindow::within(Vec3f centre, double radius, std::vector<AddedPoint>& out) const {
    out.clear();
    forEachPointWithin(
        layers_, cellSize_, centre, radius,
        [](const Layer& layer, const CellKey& key) -> const std::vector<CellPoint>* {
            // find leaves the grid unchanged, and a cell that holds no points is reported as null.
            const auto cell = layer.cells.find(key);
            return cell != layer.cells.end() ? &cell->second : nullptr;
        },
        [&](const CellPoint& point) { out.push_back(point); });
}
