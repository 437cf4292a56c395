#include "cloudnormals/estimate_normals.h"

#include "cloudnormals/neighbour_window.h"
#include "cloudnormals/plane_fit.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Records are read and written in blocks of this many.
constexpr int64_t BlockRecords = 65536;

// The records of a stream, one at a time, read in blocks; never more than the header promised.
class RecordSource {
  public:
    RecordSource(std::istream& in, int64_t count) : in_(in), remaining_(count) {}
    // The next record; false when none is left or the stream ended before it.
    bool next(PointRecord& record) {
        if (next_ == block_.size()) {
            const int64_t wanted = std::min(remaining_, BlockRecords);
            block_.resize(static_cast<std::size_t>(wanted));
            const int64_t got = readPointRecords(in_, block_.data(), wanted);
            block_.resize(static_cast<std::size_t>(got));
            remaining_ -= got;
            next_ = 0;
            if (got == 0) {
                return false;
            }
        }
        record = block_[next_++];
        return true;
    }

  private:
    std::istream& in_;
    int64_t remaining_;
    std::vector<PointRecord> block_;
    std::size_t next_ = 0;
};

// Records written in blocks; false from put or finish once a write failed.
class RecordSink {
  public:
    explicit RecordSink(std::ostream& out) : out_(out) { block_.reserve(BlockRecords); }
    bool put(const PointRecord& record) {
        block_.push_back(record);
        return static_cast<int64_t>(block_.size()) < BlockRecords || finish();
    }
    bool finish() {
        const bool isWritten =
            writePointRecords(out_, block_.data(), static_cast<int64_t>(block_.size()));
        block_.clear();
        return isWritten;
    }

  private:
    std::ostream& out_;
    std::vector<PointRecord> block_;
};

double dot(Vec3f a, Vec3f b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
           static_cast<double>(a.z) * b.z;
}

// v scaled to unit length, or fallback when v has no direction.
Vec3f unitOr(Vec3f v, Vec3f fallback) {
    const double length = std::sqrt(dot(v, v));
    if (!(length > 0.0) || !std::isfinite(length)) {
        return fallback;
    }
    return {static_cast<float>(v.x / length), static_cast<float>(v.y / length),
            static_cast<float>(v.z / length)};
}

Vec3f negated(Vec3f v) {
    return {-v.x, -v.y, -v.z};
}

// The positive direction of the box's thinnest axis (z on ties).
Vec3f thinnestAxis(const PointFileHeader& header) {
    const Vec3f e = header.boxMax - header.boxMin;
    if (e.x < e.y && e.x < e.z) {
        return {1.0f, 0.0f, 0.0f};
    }
    if (e.y < e.z) {
        return {0.0f, 1.0f, 0.0f};
    }
    return {0.0f, 0.0f, 1.0f};
}

// The direction a point's normal should face when nothing else decides it: towards the
// viewpoint when there is one, else up for a flat box, else away from the box centre.
struct Seeding {
    const NormalOptions& options;
    bool isFlat;
    Vec3f up;
    Vec3f centre;

    Vec3f direction(Vec3f position) const {
        if (options.hasViewpoint) {
            return options.viewpoint - position;
        }
        if (isFlat) {
            return up;
        }
        return position - centre;
    }
};

// The sign that agrees best with the already oriented neighbours: each votes with the sign of
// its dot product with normal, weighted by its size, so that a neighbour on the same smooth
// sheet outweighs one across an edge. 0 when none of them is oriented.
double neighbourVote(NeighbourWindow& window, const std::vector<int64_t>& neighbours,
                     Vec3f normal) {
    double vote = 0.0;
    for (int64_t j : neighbours) {
        const WindowPoint& other = window.at(j);
        if (other.isOriented) {
            const double agreement = dot(normal, other.normal);
            vote += agreement * std::fabs(agreement);
        }
    }
    return vote;
}

} // namespace

double chooseRadius(const PointFileHeader& header, int k) {
    const Vec3f e = header.boxMax - header.boxMin;
    const double a = e.x;
    const double b = e.y;
    const double c = e.z;
    const double halfArea = a * b + b * c + c * a;
    const double count = std::max<double>(header.numPoints, 1.0);
    double spacing = std::sqrt(halfArea / count);
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        // A box with no area: the points lie on a line (or all in one place).
        spacing = std::max({a, b, c}) / count;
    }
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        return 1.0;
    }
    return 3.0 * spacing * std::sqrt(static_cast<double>(k) / std::numbers::pi);
}

bool isFlatBox(const PointFileHeader& header) {
    const Vec3f e = header.boxMax - header.boxMin;
    float sides[3] = {e.x, e.y, e.z};
    std::sort(sides, sides + 3);
    return sides[0] < 0.25f * sides[1];
}

NormalResult estimateNormals(std::istream& in, const PointFileHeader& header, std::ostream& out,
                             const NormalOptions& options, NormalReport& report) {
    assert(options.neighbours >= 3);
    const int64_t count = header.numPoints;
    const double radius =
        options.radius > 0.0 ? options.radius : chooseRadius(header, options.neighbours);
    report = NormalReport{};
    report.points = count;
    report.radius = radius;
    report.isFlat = !options.hasViewpoint && isFlatBox(header);
    report.up = options.hasUp ? unitOr(options.up, thinnestAxis(header)) : thinnestAxis(header);
    const Seeding seeding{options, report.isFlat, report.up,
                          (header.boxMin + header.boxMax) * 0.5f};

    if (!writePointHeader(out, header)) {
        return {NormalOutcome::WriteFailed, 0};
    }
    // Three cells per radius: the k nearest usually lie within the first two rings.
    NeighbourWindow window(radius / 3.0);
    RecordSource source(in, count);
    RecordSink sink(out);
    std::vector<int64_t> neighbours;
    std::vector<Vec3f> positions;
    float lastZ = 0.0f;
    for (int64_t i = 0; i < count; ++i) {
        // Hold every point up to radius above point i: all its neighbours are then in the window.
        while (
            window.end() < count &&
            (window.end() <= i || static_cast<double>(lastZ) <= window.at(i).position.z + radius)) {
            PointRecord record;
            if (!source.next(record)) {
                return {NormalOutcome::ShortInput, window.end()};
            }
            if (!isFinite(record.position)) {
                return {NormalOutcome::NotFinite, window.end()};
            }
            if (window.end() > 0 && record.position.z < lastZ) {
                return {NormalOutcome::NotSorted, window.end()};
            }
            lastZ = record.position.z;
            window.add(record.position);
        }
        report.mostHeld = std::max(report.mostHeld, static_cast<int64_t>(window.size()));

        WindowPoint& point = window.at(i);
        const Vec3f towards = unitOr(seeding.direction(point.position), report.up);
        window.nearest(i, options.neighbours, radius, neighbours);
        positions.clear();
        for (int64_t j : neighbours) {
            positions.push_back(window.at(j).position);
        }
        Vec3f normal;
        if (!fitPlaneNormal(positions.data(), positions.size(), normal)) {
            normal = towards;
            ++report.unfitted;
        } else if (options.hasViewpoint) {
            if (dot(normal, towards) < 0.0) {
                normal = negated(normal);
            }
        } else {
            const double vote = neighbourVote(window, neighbours, normal);
            if (vote == 0.0) {
                ++report.seeds;
                if (dot(normal, towards) < 0.0) {
                    normal = negated(normal);
                }
            } else if (vote < 0.0) {
                normal = negated(normal);
            }
        }
        point.normal = normal;
        point.isOriented = true;
        if (!sink.put({normal, point.position})) {
            return {NormalOutcome::WriteFailed, i};
        }
        window.dropBelow(static_cast<double>(point.position.z) - radius);
    }
    if (!sink.finish()) {
        return {NormalOutcome::WriteFailed, count};
    }
    return {};
}
