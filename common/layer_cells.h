// What the point windows that file points in z-layers of square cells share: the x-y key of a
// cell and its hash, the cell of a coordinate, and the count of points in the layers that lie
// wholly below a height.
#pragma once

#include "common/vec3f.h"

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

// Calls take(point) for every point held within radius of centre, in a fixed order: layer by
// layer up z (layers: a map from layer number to layer, in ascending order), in each the cells
// by y and then x, each cell's points in their order. cellAt(layer, key) gives a pointer to the
// points of the layer's cell at key (each with a position), or null when the cell is empty.
template <class Layers, class CellAt, class Take>
void forEachPointWithin(const Layers& layers, double cellSize, Vec3f centre, double radius,
                        CellAt&& cellAt, Take&& take) {
    const double radiusSquared = radius * radius;
    const int64_t lastZ = layerCellOf(double{centre.z} + radius, cellSize);
    const int64_t firstY = layerCellOf(double{centre.y} - radius, cellSize);
    const int64_t lastY = layerCellOf(double{centre.y} + radius, cellSize);
    const int64_t firstX = layerCellOf(double{centre.x} - radius, cellSize);
    const int64_t lastX = layerCellOf(double{centre.x} + radius, cellSize);
    for (auto layer = layers.lower_bound(layerCellOf(double{centre.z} - radius, cellSize));
         layer != layers.end() && layer->first <= lastZ; ++layer) {
        for (int64_t cy = firstY; cy <= lastY; ++cy) {
            for (int64_t cx = firstX; cx <= lastX; ++cx) {
                const auto* points = cellAt(layer->second, LayerCell{cx, cy});
                if (points == nullptr) {
                    continue;
                }
                for (const auto& point : *points) {
                    const Vec3f q = point.position;
                    const double ex = static_cast<double>(q.x) - centre.x;
                    const double ey = static_cast<double>(q.y) - centre.y;
                    const double ez = static_cast<double>(q.z) - centre.z;
                    if (ex * ex + ey * ey + ez * ez <= radiusSquared) {
                        take(point);
                    }
                }
            }
        }
    }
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
