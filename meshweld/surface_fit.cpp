#include "meshweld/surface_fit.h"

#include "meshweld/fit_window.h"
#include "meshweld/vertex_normals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using Vec3d = std::array<double, 3>;

Vec3d toDouble(Vec3f v) {
    return {double{v.x}, double{v.y}, double{v.z}};
}

double dot(const Vec3d& a, const Vec3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The mean length of the edges at each vertex (each triangle's two edges at it); 0 for a vertex
// of no triangle.
std::vector<double> meanEdgeLengths(const std::vector<std::array<float, 3>>& positions,
                                    const std::vector<Triangle>& triangles) {
    std::vector<double> sums(positions.size(), 0.0);
    std::vector<int32_t> counts(positions.size(), 0);
    for (const Triangle& triangle : triangles) {
        for (int i = 0; i < 3; ++i) {
            const auto a = static_cast<size_t>(triangle[static_cast<size_t>(i)]);
            const auto b = static_cast<size_t>(triangle[static_cast<size_t>((i + 1) % 3)]);
            double squared = 0.0;
            for (size_t axis = 0; axis < 3; ++axis) {
                const double d = double{positions[b][axis]} - positions[a][axis];
                squared += d * d;
            }
            const double length = std::sqrt(squared);
            sums[a] += length;
            sums[b] += length;
            ++counts[a];
            ++counts[b];
        }
    }
    for (size_t v = 0; v < sums.size(); ++v) {
        sums[v] = counts[v] > 0 ? sums[v] / counts[v] : 0.0;
    }
    return sums;
}

// The median of the positive values; 0 when there is none.
double positiveMedian(const std::vector<double>& values) {
    std::vector<double> positive;
    positive.reserve(values.size());
    for (const double value : values) {
        if (value > 0.0 && std::isfinite(value)) {
            positive.push_back(value);
        }
    }
    if (positive.empty()) {
        return 0.0;
    }
    const auto middle = positive.begin() + static_cast<std::ptrdiff_t>(positive.size() / 2);
    std::nth_element(positive.begin(), middle, positive.end());
    return *middle;
}

// Reads the records of the stream in blocks, checking that they are sorted and finite.
class SortedPoints {
  public:
    SortedPoints(std::istream& in, int64_t count) : in_(in), remaining_(count) {}

    // The next record, or false at the end or a fault (result says which).
    bool next(PointRecord& record, SurfaceFitResult& result) {
        if (position_ == buffer_.size()) {
            if (remaining_ == 0) {
                return false;
            }
            const int64_t wanted = std::min<int64_t>(remaining_, BlockRecords);
            buffer_.resize(static_cast<size_t>(wanted));
            const int64_t read = readPointRecords(in_, buffer_.data(), wanted);
            if (read < wanted) {
                result = {in_.bad() ? SurfaceFitOutcome::ReadFailed : SurfaceFitOutcome::ShortInput,
                          number_ + read};
                return false;
            }
            remaining_ -= wanted;
            position_ = 0;
        }
        record = buffer_[position_++];
        if (!isFinite(record.position)) {
            result = {SurfaceFitOutcome::NotFinite, number_};
            return false;
        }
        if (number_ > 0 && record.position.z < lastZ_) {
            result = {SurfaceFitOutcome::NotSorted, number_};
            return false;
        }
        lastZ_ = record.position.z;
        ++number_;
        return true;
    }

  private:
    static constexpr int64_t BlockRecords = 1 << 16;
    std::istream& in_;
    int64_t remaining_;
    int64_t number_ = 0;
    float lastZ_ = 0.0f;
    std::vector<PointRecord> buffer_;
    size_t position_ = 0;
};

// Sorts values by before, which must order no two of them alike: parts of them on the threads,
// then the sorted parts merged pairwise, each round's merges on the threads.
template <typename Value, typename Before>
void sortOnThreads(std::vector<Value>& values, Before before, WorkThreads* threads) {
    constexpr size_t SharedFrom = 1 << 13;
    if (threads == nullptr || threads->count() <= 1 || values.size() < SharedFrom) {
        std::sort(values.begin(), values.end(), before);
        return;
    }
    size_t parts = 1;
    while (parts < static_cast<size_t>(threads->count())) {
        parts *= 2;
    }
    const size_t n = values.size();
    auto bound = [&](size_t part) { return n * part / parts; };
    const auto at = [](std::vector<Value>& v, size_t i) {
        return v.begin() + static_cast<std::ptrdiff_t>(i);
    };
    threads->forEachTask(static_cast<int64_t>(parts), [&](int64_t part) {
        const auto p = static_cast<size_t>(part);
        std::sort(at(values, bound(p)), at(values, bound(p + 1)), before);
    });
    std::vector<Value> merged(n);
    for (size_t width = 1; width < parts; width *= 2) {
        threads->forEachTask(static_cast<int64_t>(parts / (2 * width)), [&](int64_t pair) {
            const size_t first = static_cast<size_t>(pair) * 2 * width;
            std::merge(at(values, bound(first)), at(values, bound(first + width)),
                       at(values, bound(first + width)), at(values, bound(first + 2 * width)),
                       at(merged, bound(first)), before);
        });
        values.swap(merged);
    }
}

struct VertexFit {
    Vec3d position;
    Vec3d normal;
    double radius;
    double farthest;
    double largestMove;
    // The way the vertex moved (its normal unless alongPoints), set by fitVertex.
    Vec3d direction{0.0, 0.0, 0.0};
};

// The plane of the points within radius of a vertex that face its way, as an offset along the
// direction the vertex moves in: its normal, or with alongPoints the points' mean normal.
struct PlaneFit {
    bool isFound = false;
    double offset = 0.0;
    Vec3d direction{0.0, 0.0, 0.0};
};

PlaneFit planeNear(const std::vector<FitWindow::Point>& candidates,
                   const SurfaceFitOptions& options, const VertexFit& fit, double radius) {
    const Vec3d& x = fit.position;
    const double radiusSquared = radius * radius;
    double weights = 0.0;
    Vec3d centroid{0.0, 0.0, 0.0};
    Vec3d normalSum{0.0, 0.0, 0.0};
    double planeDistances = 0.0; // to the points' own planes, along their normals
    double alongNormal = 0.0;
    int64_t counted = 0;
    for (const FitWindow::Point& point : candidates) {
        const Vec3d n = toDouble(point.normal);
        const double length = std::sqrt(dot(n, n));
        if (!(length > 0.0) || !std::isfinite(length)) {
            continue;
        }
        const Vec3d u{n[0] / length, n[1] / length, n[2] / length};
        const double agreement = dot(u, fit.normal);
        if (agreement < options.normalAgreement) {
            continue;
        }
        const Vec3d q = toDouble(point.position);
        const Vec3d d{q[0] - x[0], q[1] - x[1], q[2] - x[2]};
        const double squared = dot(d, d);
        if (squared >= radiusSquared) {
            continue;
        }
        const double falloff = 1.0 - squared / radiusSquared;
        const double w = length * falloff * falloff;
        weights += w;
        for (size_t axis = 0; axis < 3; ++axis) {
            centroid[axis] += w * d[axis];
            normalSum[axis] += w * u[axis];
        }
        planeDistances += w * dot(d, u);
        alongNormal += w * agreement;
        ++counted;
    }
    PlaneFit plane;
    if (counted < 3 || !(weights > 0.0)) {
        return plane;
    }
    // Two estimates of the surface's offset along the vertex normal: the plane through the
    // points' centroid across their mean normal lies inside a convex surface, and the mean of
    // the points' own tangent planes outside it, by about the same amount; their mean cancels
    // that curvature error to first order.
    const double normalLength = std::sqrt(dot(normalSum, normalSum));
    const Vec3d m{normalSum[0] / normalLength, normalSum[1] / normalLength,
                  normalSum[2] / normalLength};
    if (options.alongPoints) {
        // Along the points' own mean normal: every vertex near the same points moves the same
        // way, so a bump is pressed flat instead of folded where the vertex normals converge.
        // normalSum . m is the sum of the weighted u . m, as alongNormal is of u . n.
        const double toCentroidPlane = dot(centroid, m) / weights;
        const double toTangentPlanes = planeDistances / dot(normalSum, m);
        plane.offset = 0.5 * (toCentroidPlane + toTangentPlanes);
        plane.direction = m;
    } else {
        const double toCentroidPlane = dot(centroid, m) / weights / dot(m, fit.normal);
        const double toTangentPlanes = planeDistances / alongNormal;
        plane.offset = 0.5 * (toCentroidPlane + toTangentPlanes);
        plane.direction = fit.normal;
    }
    plane.isFound = std::isfinite(plane.offset);
    return plane;
}

// Moves fit.position along fit.normal (or the points' mean normal) onto the plane of the points
// near it, at most fit.largestMove. Returns false, leaving it, with fewer than three points that
// count.
bool fitVertex(const FitWindow& window, const SurfaceFitOptions& options, VertexFit& fit,
               double& guess, std::vector<FitWindow::Point>& candidates,
               std::vector<double>& distances) {
    const Vec3f centre{static_cast<float>(fit.position[0]), static_cast<float>(fit.position[1]),
                       static_cast<float>(fit.position[2])};
    // The squared distances of the points in candidates that face the vertex's way.
    auto facingDistances = [&] {
        distances.clear();
        for (const FitWindow::Point& point : candidates) {
            const Vec3d n = toDouble(point.normal);
            const Vec3d q = toDouble(point.position);
            const Vec3d d{q[0] - fit.position[0], q[1] - fit.position[1], q[2] - fit.position[2]};
            if (dot(n, n) > 0.0 &&
                dot(n, fit.normal) >= options.normalAgreement * std::sqrt(dot(n, n))) {
                distances.push_back(dot(d, d));
            }
        }
    };
    // The radius that holds the wanted number of points facing the vertex's way, between
    // fit.radius and fit.farthest. The first look goes as far as the vertex before needed (the
    // guess); when the points there are too few, they tell how far to look (as many again in
    // the area they cover, and a quarter more), the farthest radius is the last resort.
    const double top = std::max(fit.radius, fit.farthest);
    double reach = std::clamp(guess, fit.radius, top);
    window.within(centre, reach, candidates);
    facingDistances();
    double radius = top;
    const auto wanted = static_cast<size_t>(std::max(options.neighbours, 1));
    for (;;) {
        if (distances.size() >= wanted) {
            // Every point nearer than the wanted one is held: it is the wanted one overall.
            const auto kth = distances.begin() + static_cast<std::ptrdiff_t>(wanted - 1);
            std::nth_element(distances.begin(), kth, distances.end());
            radius = std::max(fit.radius, std::sqrt(*kth));
            break;
        }
        if (reach >= top) {
            break;
        }
        reach = distances.empty()
                    ? top
                    : std::min(top, 1.25 * reach *
                                        std::sqrt(static_cast<double>(wanted) /
                                                  static_cast<double>(distances.size())));
        window.within(centre, reach, candidates);
        facingDistances();
    }
    guess = radius;
    const PlaneFit plane = planeNear(candidates, options, fit, radius);
    if (!plane.isFound) {
        return false;
    }
    const double offset = std::clamp(plane.offset, -fit.largestMove, fit.largestMove);
    for (size_t axis = 0; axis < 3; ++axis) {
        fit.position[axis] += offset * plane.direction[axis];
    }
    fit.direction = plane.direction;
    return true;
}

double squaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    double squared = 0.0;
    for (size_t axis = 0; axis < 3; ++axis) {
        const double d = double{a[axis]} - b[axis];
        squared += d * d;
    }
    return squared;
}

// The positions moved by their offsets along their directions, with every move that would turn a
// triangle over held back: a triangle is turned over when its normal comes to point against
// the sum of its corners' normals while it did not before (its corners moved by different
// amounts across a short edge). The moves of such a triangle's corners are halved, a few times,
// and then undone until no triangle is turned over.
std::vector<std::array<float, 3>>
unfolded(const std::vector<std::array<float, 3>>& positions, const std::vector<Normal>& normals,
         const std::vector<Normal>& directions, const std::vector<Triangle>& triangles,
         std::vector<double>& offsets, SurfaceFitReport& report, WorkThreads* threads) {
    // Each vertex and each triangle is worked on alone, so the parts of them go to the threads.
    constexpr int64_t PartItems = 1 << 14;
    auto forEachPart = [&](size_t count, const std::function<void(size_t, size_t)>& task) {
        const auto parts = static_cast<int64_t>((count + PartItems - 1) / PartItems);
        auto run = [&](int64_t part) {
            const auto from = static_cast<size_t>(part * PartItems);
            task(from, std::min(count, from + static_cast<size_t>(PartItems)));
        };
        if (threads != nullptr && threads->count() > 1 && parts > 1) {
            threads->forEachTask(parts, run);
        } else {
            for (int64_t part = 0; part < parts; ++part) {
                run(part);
            }
        }
    };
    auto moveAll = [&](std::vector<std::array<float, 3>>& moved) {
        forEachPart(positions.size(), [&](size_t from, size_t to) {
            for (size_t v = from; v < to; ++v) {
                // A vertex that stays keeps its bits (-0 + 0 would be +0).
                if (offsets[v] == 0.0) {
                    moved[v] = positions[v];
                    continue;
                }
                for (size_t axis = 0; axis < 3; ++axis) {
                    moved[v][axis] = static_cast<float>(double{positions[v][axis]} +
                                                        offsets[v] * double{directions[v][axis]});
                }
            }
        });
    };
    auto facing = [&](const std::vector<std::array<float, 3>>& at, const Triangle& t) {
        const Normal n = faceNormal(at[static_cast<size_t>(t[0])], at[static_cast<size_t>(t[1])],
                                    at[static_cast<size_t>(t[2])]);
        double sum = 0.0;
        for (const int32_t corner : t) {
            const Normal& m = normals[static_cast<size_t>(corner)];
            sum += double{n[0]} * m[0] + double{n[1]} * m[1] + double{n[2]} * m[2];
        }
        return sum;
    };
    // Per triangle: whether it faced its corners' way as welded (bit 0), and whether it is
    // turned over now (bit 1).
    std::vector<unsigned char> state(triangles.size(), 0);
    forEachPart(triangles.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            state[i] = facing(positions, triangles[i]) > 0.0 ? 1 : 0;
        }
    });
    std::vector<std::array<float, 3>> moved(positions.size());
    moveAll(moved);
    constexpr int HalvingPasses = 4;
    std::vector<unsigned char> isHeld(positions.size(), 0);
    for (int pass = 0;; ++pass) {
        std::atomic<bool> isTurned{false};
        forEachPart(triangles.size(), [&](size_t from, size_t to) {
            bool isAnyTurned = false;
            for (size_t i = from; i < to; ++i) {
                const bool isNowTurned =
                    (state[i] & 1) != 0 && !(facing(moved, triangles[i]) > 0.0);
                state[i] = static_cast<unsigned char>((state[i] & 1) | (isNowTurned ? 2 : 0));
                isAnyTurned = isAnyTurned || isNowTurned;
            }
            if (isAnyTurned) {
                isTurned.store(true, std::memory_order_relaxed);
            }
        });
        if (!isTurned.load()) {
            break;
        }
        for (size_t i = 0; i < triangles.size(); ++i) {
            if ((state[i] & 2) != 0) {
                for (const int32_t corner : triangles[i]) {
                    isHeld[static_cast<size_t>(corner)] = 1;
                }
            }
        }
        for (size_t v = 0; v < positions.size(); ++v) {
            if (isHeld[v] != 0) {
                offsets[v] = pass < HalvingPasses ? 0.5 * offsets[v] : 0.0;
                isHeld[v] = pass < HalvingPasses ? 0 : 2;
            }
        }
        moveAll(moved);
    }
    for (size_t v = 0; v < positions.size(); ++v) {
        report.heldBack += isHeld[v] == 2 ? 1 : 0;
    }
    return moved;
}

} // namespace

SurfaceFitResult fitToPoints(std::istream& in, const PointFileHeader& header, WeldedMesh& mesh,
                             const SurfaceFitOptions& options, SurfaceFitReport& report,
                             WorkThreads* threads) {
    report = {};
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    std::vector<std::array<float, 3>> positions;
    positions.reserve(bits.size());
    for (const VertexBits& vertex : bits) {
        positions.push_back(vertexPosition(vertex));
    }
    const std::vector<Normal> normals = vertexNormals(positions, mesh.triangles);
    std::vector<double> edges = meanEdgeLengths(positions, mesh.triangles);
    // A few long edges (a coarse cell, a sliver) must not widen the window for all: the length
    // a vertex goes by is at most twice the median.
    const double longest = 2.0 * positiveMedian(edges);
    for (double& edge : edges) {
        edge = std::isfinite(edge) ? std::min(edge, longest) : 0.0;
    }
    const double farthest = options.farthest * 0.5 * longest;
    // The farthest point any vertex looks at.
    const double reach = std::max(farthest, options.radius * longest);

    // The vertices to fit, in ascending z (ties by number): the window moves up the cloud once.
    // They are sorted with their z beside them, so that the sort reads no position.
    struct HeightOf {
        float z;
        int32_t vertex;
    };
    std::vector<HeightOf> heights;
    heights.reserve(positions.size());
    for (size_t v = 0; v < positions.size(); ++v) {
        const Normal& n = normals[v];
        const bool hasNormal = n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f;
        if (edges[v] > 0.0 && hasNormal && std::isfinite(positions[v][0]) &&
            std::isfinite(positions[v][1]) && std::isfinite(positions[v][2])) {
            heights.push_back({positions[v][2], static_cast<int32_t>(v)});
        }
    }
    // Equal heights (0 and -0 among them) go by number, as a stable sort by z alone puts them.
    // No two vertices are equal in that order, so sorting parts on the threads and merging them
    // gives the one order there is.
    sortOnThreads(
        heights,
        [](const HeightOf& a, const HeightOf& b) {
            return a.z < b.z || (a.z == b.z && a.vertex < b.vertex);
        },
        threads);
    std::vector<int32_t> order(heights.size());
    for (size_t i = 0; i < heights.size(); ++i) {
        order[i] = heights[i].vertex;
    }
    heights = {};

    SurfaceFitResult result;
    SortedPoints points(in, header.numPoints);
    // How far each vertex moves along its direction.
    std::vector<double> offsets(positions.size(), 0.0);
    // Which way each vertex moves: its normal, or the normal of the points it moves onto.
    std::vector<Normal> directions = normals;
    PointRecord record;
    bool isEnded = false;
    if (reach > 0.0 && std::isfinite(reach)) {
        // Cells about as wide as the radius that holds the wanted number of points where they
        // lie evenly over the mesh's area (within a third of the reach and the reach): a query
        // looks at a few cells and not many points beyond those it wants.
        double area = 0.0;
        for (const Triangle& t : mesh.triangles) {
            const auto& a = positions[static_cast<size_t>(t[0])];
            const auto& b = positions[static_cast<size_t>(t[1])];
            const auto& c = positions[static_cast<size_t>(t[2])];
            const Vec3d u{double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
            const Vec3d w{double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
            const Vec3d n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                          u[0] * w[1] - u[1] * w[0]};
            area += 0.5 * std::sqrt(dot(n, n));
        }
        const double evenRadius =
            header.numPoints > 0 && area > 0.0
                ? std::sqrt(std::max(options.neighbours, 1) * area /
                            (std::numbers::pi * static_cast<double>(header.numPoints)))
                : reach;
        FitWindow window(std::clamp(evenRadius, reach / 3.0, reach));
        bool hasPending = false;
        // The records read for a batch, added to the window together.
        std::vector<PointRecord> added;
        // Fits one vertex from the window, writing only its own offset and direction. The
        // radius of the last vertex fitted (guess) only tells where to look first: the radius
        // found is that of the wanted point whichever it is, and the points within it come in
        // the window's fixed order, so a vertex comes out the same from any guess.
        auto fitOne = [&](size_t vertex, double& guess, std::vector<FitWindow::Point>& candidates,
                          std::vector<double>& distances) {
            const double edge = edges[vertex];
            VertexFit fit{{double{positions[vertex][0]}, double{positions[vertex][1]},
                           double{positions[vertex][2]}},
                          {double{normals[vertex][0]}, double{normals[vertex][1]},
                           double{normals[vertex][2]}},
                          options.radius * edge,
                          farthest,
                          options.largestMove * edge};
            const Vec3d start = fit.position;
            if (!fitVertex(window, options, fit, guess, candidates, distances)) {
                return;
            }
            const Vec3d& way = options.alongPoints ? fit.direction : fit.normal;
            if (options.alongPoints) {
                directions[vertex] = {static_cast<float>(way[0]), static_cast<float>(way[1]),
                                      static_cast<float>(way[2])};
            }
            offsets[vertex] = dot({fit.position[0] - start[0], fit.position[1] - start[1],
                                   fit.position[2] - start[2]},
                                  way);
        };
        // The vertices go in batches whose z spans at most the reach: each batch's window holds
        // the points from the reach below its lowest vertex to the reach above its highest, so
        // every vertex in it finds all the points it may look at, and the window stays within
        // three reaches of z. The batch is split over the threads in runs of vertices.
        constexpr size_t RunVertices = 64;
        // One past the last vertex of the batch that starts at first.
        auto batchEnd = [&](size_t first) {
            const double low = positions[static_cast<size_t>(order[first])][2];
            size_t last = first + 1;
            while (last < order.size() &&
                   double{positions[static_cast<size_t>(order[last])][2]} <= low + reach) {
                ++last;
            }
            return last;
        };
        // Reads the records up to the reach above high into added (stopping at a fault).
        auto readUpTo = [&](double high) {
            while (!isEnded) {
                if (!hasPending) {
                    hasPending = points.next(record, result);
                    if (!hasPending) {
                        isEnded = true;
                        break;
                    }
                }
                if (double{record.position.z} > high + reach) {
                    break;
                }
                added.push_back(record);
                hasPending = false;
            }
        };
        // The records of a batch are read while the batch before it is fitted (and the points
        // it holds are counted): the window takes them in only once that fit is done.
        if (!order.empty()) {
            readUpTo(positions[static_cast<size_t>(order[batchEnd(0) - 1])][2]);
        }
        for (size_t first = 0; first < order.size();) {
            const double low = positions[static_cast<size_t>(order[first])][2];
            const size_t last = batchEnd(first);
            if (result.outcome != SurfaceFitOutcome::Done) {
                return result;
            }
            window.add(added, threads);
            added.clear();
            window.dropBelow(low - reach);
            // The most held is counted as if the window moved vertex by vertex: each vertex
            // holds the points up to the reach above it and all but the layers wholly below the
            // reach under it. The window only is read, so the count goes beside the fit.
            auto countHeld = [&] {
                int64_t above = window.begin();
                for (size_t i = first; i < last; ++i) {
                    const double z = positions[static_cast<size_t>(order[i])][2];
                    while (above < window.end() && double{window.heightOf(above)} <= z + reach) {
                        ++above;
                    }
                    const int64_t from = window.keptFrom(z - reach);
                    report.mostHeld = std::max(report.mostHeld, above - from);
                }
            };
            const auto runs = static_cast<int64_t>((last - first + RunVertices - 1) / RunVertices);
            auto fitRun = [&](int64_t run) {
                std::vector<FitWindow::Point> candidates;
                std::vector<double> distances;
                double guess = 0.0;
                const size_t begin = first + static_cast<size_t>(run) * RunVertices;
                const size_t end = std::min(last, begin + RunVertices);
                for (size_t i = begin; i < end; ++i) {
                    fitOne(static_cast<size_t>(order[i]), guess, candidates, distances);
                }
            };
            auto countAndReadNext = [&] {
                countHeld();
                if (last < order.size()) {
                    readUpTo(positions[static_cast<size_t>(order[batchEnd(last) - 1])][2]);
                }
            };
            if (threads != nullptr && threads->count() > 1 && runs > 1) {
                threads->forEachTask(runs, fitRun, countAndReadNext);
            } else {
                countAndReadNext();
                for (int64_t run = 0; run < runs; ++run) {
                    fitRun(run);
                }
            }
            first = last;
        }
    }
    // The rest of the stream is read too, so a file cut short or unsorted further on is still
    // found.
    while (!isEnded && points.next(record, result)) {
    }
    if (result.outcome != SurfaceFitOutcome::Done) {
        return result;
    }
    // The moved vertices must stay apart: one that would land on the bits of another keeps its
    // place (or, when it already does, the other keeps its own), so that the triangles and the
    // topology stay those of the welded mesh.
    std::vector<std::array<float, 3>> moved;
    VertexMap fittedVertices;
    std::vector<uint64_t> hashes;
    auto bitsOf = [](const std::array<float, 3>& at) -> VertexBits {
        return {std::bit_cast<uint32_t>(at[0]), std::bit_cast<uint32_t>(at[1]),
                std::bit_cast<uint32_t>(at[2])};
    };
    for (bool isClash = true; isClash;) {
        isClash = false;
        report.heldBack = 0;
        moved = unfolded(positions, normals, directions, mesh.triangles, offsets, report, threads);
        // The table is made as large as it will be, and the vertices' slots are fetched a few
        // lookups ahead, their hashes found on the threads first.
        hashes.resize(moved.size());
        const auto hashPart = [&](int64_t part) {
            const size_t from = moved.size() * static_cast<size_t>(part) / 64;
            const size_t to = moved.size() * static_cast<size_t>(part + 1) / 64;
            for (size_t v = from; v < to; ++v) {
                hashes[v] = VertexMap::hashOf(bitsOf(moved[v]));
            }
        };
        if (threads != nullptr && threads->count() > 1) {
            threads->forEachTask(64, hashPart);
        } else {
            for (int64_t part = 0; part < 64; ++part) {
                hashPart(part);
            }
        }
        fittedVertices = VertexMap();
        fittedVertices.reserve(static_cast<int64_t>(moved.size()));
        constexpr size_t Ahead = 8;
        for (size_t v = 0; v < moved.size(); ++v) {
            if (v + Ahead < moved.size()) {
                fittedVertices.prefetch(hashes[v + Ahead]);
            }
            const int64_t held = fittedVertices.size();
            const int32_t index = fittedVertices.indexOf(bitsOf(moved[v]), hashes[v]);
            if (fittedVertices.size() == held) {
                offsets[offsets[v] != 0.0 ? v : static_cast<size_t>(index)] = 0.0;
                isClash = true;
                break;
            }
        }
    }
    double moveSum = 0.0;
    for (size_t v = 0; v < positions.size(); ++v) {
        // A move below the precision of the coordinates leaves the vertex where it was.
        if (offsets[v] == 0.0 || moved[v] == positions[v]) {
            continue;
        }
        const double distance = std::sqrt(squaredDistance(moved[v], positions[v]));
        moveSum += distance;
        report.largestMove = std::max(report.largestMove, distance);
        ++report.moved;
    }
    report.unmoved = static_cast<int64_t>(positions.size()) - report.moved;
    report.meanMove = report.moved > 0 ? moveSum / static_cast<double>(report.moved) : 0.0;
    report.points = header.numPoints;

    mesh.vertices = std::move(fittedVertices);
    return result;
}
