// What the point windows that file points in z-layers of square cells share: the x-y key of a
// cell and its hash, the cell of a coordinate, and the count of points in the layers that lie
// wholly below a height.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

struct LayerCell {
    int64_t x;
    int64_t y;
    bool operator==(const LayerCell&) const = default;
};

struct LayerCellHash {
    size_t operator()(const LayerCell& key) const {
        return static_cast<size_t>(static_cast<uint64_t>(key.x) * 0x9E3779B97F4A7C15ull ^
                                   static_cast<uint64_t>(key.y));
    }
};

// The cell of coordinate along one axis, for cells of edge cellSize.
inline int64_t layerCellOf(double coordinate, double cellSize) {
    // Far beyond any cloud's reach, but keeps the conversion defined for any finite coordinate.
    constexpr double Limit = 4.0e18;
    return static_cast<int64_t>(std::clamp(std::floor(coordinate / cellSize), -Limit, Limit));
}

// The number of the first point held at or above zLow: begin (the first held) plus the points
// of the layers (a map from layer number to a layer with pointCount, in ascending order) that
// end at or below zLow.
template <class Layers>
int64_t firstPointFrom(const Layers& layers, int64_t begin, double cellSize, double zLow) {
    int64_t kept = begin;
    for (const auto& [key, layer] : layers) {
        if (static_cast<double>(key + 1) * cellSize > zLow) {
            break;
        }
        kept += layer.pointCount;
    }
    return kept;
}
