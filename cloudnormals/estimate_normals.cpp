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

// A link along which an oriented point hands its orientation to a neighbour, and how well their
// normals agree (|n . n'|); links that agree best go first, then the lower numbered target.
struct OrientationLink {
    double agreement;
    int64_t from;
    int64_t to;
    bool operator<(const OrientationLink& other) const {
        if (agreement != other.agreement) {
            return agreement < other.agreement;
        }
        return to > other.to;
    }
};

// The run over one stream: reads ahead, estimates each point once its neighbourhood is in,
// orients, writes in the input's order and lets go of what no later point needs.
//
// Orientation by propagation grows oriented patches over the neighbour links, always along the
// best agreeing link first; links that agree less than ConfidentAgreement wait until the point
// to be written next needs them, so that a patch crosses an edge or a thin part only where
// nothing smoother has reached round. A point still unreached when the stream has moved seedLag
// radii above it (or has ended) starts a new patch facing its seed direction. The window holds
// the points from one radius below the next point to write to seedLag radii above it.
class NormalStream {
  public:
    NormalStream(std::istream& in, const PointFileHeader& header, std::ostream& out,
                 const NormalOptions& options, NormalReport& report)
        : count_(header.numPoints), options_(options), report_(report), radius_(report.radius),
          lag_(options.seedLag * report.radius), seeding_{options, report.isFlat, report.up,
                                                          (header.boxMin + header.boxMax) * 0.5f},
          window_(report.radius / 3.0), source_(in, header.numPoints), sink_(out) {}

    NormalResult run() {
        while (written_ < count_) {
            if (!readFor(written_)) {
                return fault_;
            }
            // Estimate every point whose neighbourhood is in, orienting as far as links reach.
            while (estimated_ < window_.end() &&
                   (window_.end() == count_ || isReadAbove(estimated_, radius_))) {
                estimate(estimated_++);
            }
            // The stream has run seedLag radii past the next point to write (or has ended) and
            // no link reached it: it starts a patch.
            WindowPoint& next = window_.at(written_);
            assert(next.isEstimated);
            if (!next.isOriented) {
                propagate(written_);
            }
            if (!next.isOriented) {
                seed(written_);
            }
            if (!writeOriented()) {
                return {NormalOutcome::WriteFailed, written_};
            }
            report_.mostHeld = std::max(report_.mostHeld, static_cast<int64_t>(window_.size()));
            if (written_ < count_) {
                window_.dropBelow(static_cast<double>(window_.at(written_).position.z) - radius_);
                dropSpentLinks();
            }
        }
        if (!sink_.finish()) {
            return {NormalOutcome::WriteFailed, count_};
        }
        return {};
    }

  private:
    // Links whose normals agree at least this well (within 8 degrees) are followed at once.
    static constexpr double ConfidentAgreement = 0.99;

    // Whether a point above point index by more than height has been read.
    bool isReadAbove(int64_t index, double height) {
        return static_cast<double>(lastZ_) > window_.at(index).position.z + height;
    }

    // Reads until point index and the points up to seedLag radii above it are in, or the stream
    // ends. False (fault_ set) at a record that cannot be used.
    bool readFor(int64_t index) {
        while (window_.end() < count_ && (window_.end() <= index || !isReadAbove(index, lag_))) {
            PointRecord record;
            if (!source_.next(record)) {
                fault_ = {NormalOutcome::ShortInput, window_.end()};
                return false;
            }
            if (!isFinite(record.position)) {
                fault_ = {NormalOutcome::NotFinite, window_.end()};
                return false;
            }
            if (window_.end() > 0 && record.position.z < lastZ_) {
                fault_ = {NormalOutcome::NotSorted, window_.end()};
                return false;
            }
            lastZ_ = record.position.z;
            const Vec3f n = record.normal;
            const bool isGiven = options_.keepsGiven && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f);
            window_.add(record.position, n, isGiven);
            // Estimation keeps pace, so the window never holds more than the lag needs.
            while (estimated_ < window_.end() && isReadAbove(estimated_, radius_)) {
                estimate(estimated_++);
            }
        }
        return true;
    }

    // Fits point index's normal to its nearest neighbours, records the links, and orients it:
    // towards the viewpoint, or from the oriented points it is linked with.
    void estimate(int64_t index) {
        WindowPoint& point = window_.at(index);
        window_.nearest(index, options_.neighbours, radius_, point.neighbours);
        positions_.clear();
        for (int64_t j : point.neighbours) {
            positions_.push_back(window_.at(j).position);
            // An oriented neighbour's links are spent; this point links to it from its own list.
            if (j != index && !window_.at(j).isOriented) {
                window_.at(j).neighbourOf.push_back(index);
            }
        }
        if (point.isGiven) {
            // A given normal is oriented already and hands its side on to its neighbours.
            point.isEstimated = true;
            point.isOriented = true;
            ++report_.given;
            if (options_.hasViewpoint) {
                releaseLinks(point);
            } else {
                offerLinks(index);
                propagate();
            }
            return;
        }
        const Vec3f towards = unitOr(seeding_.direction(point.position), report_.up);
        if (!fitPlaneNormal(positions_.data(), positions_.size(), point.normal)) {
            point.normal = towards;
            ++report_.unfitted;
        }
        point.isEstimated = true;
        if (options_.hasViewpoint) {
            if (dot(point.normal, towards) < 0.0) {
                point.normal = negated(point.normal);
            }
            point.isOriented = true;
            releaseLinks(point);
            return;
        }
        for (const std::vector<int64_t>* links : {&point.neighbours, &point.neighbourOf}) {
            for (int64_t j : *links) {
                if (window_.holds(j) && window_.at(j).isOriented) {
                    pushLink({std::fabs(dot(point.normal, window_.at(j).normal)), j, index});
                }
            }
        }
        propagate();
    }

    // Starts a new patch at point index, facing its seed direction.
    void seed(int64_t index) {
        WindowPoint& point = window_.at(index);
        if (dot(point.normal, seeding_.direction(point.position)) < 0.0) {
            point.normal = negated(point.normal);
        }
        point.isOriented = true;
        ++report_.seeds;
        offerLinks(index);
        propagate();
    }

    // Queues the links from the oriented point index to its estimated, unoriented neighbours.
    // An oriented point's lists are needed no more, and are let go.
    void offerLinks(int64_t index) {
        WindowPoint& point = window_.at(index);
        for (const std::vector<int64_t>* links : {&point.neighbours, &point.neighbourOf}) {
            for (int64_t j : *links) {
                if (window_.holds(j) && window_.at(j).isEstimated && !window_.at(j).isOriented) {
                    pushLink({std::fabs(dot(point.normal, window_.at(j).normal)), index, j});
                }
            }
        }
        releaseLinks(point);
    }

    static void releaseLinks(WindowPoint& point) {
        std::vector<int64_t>().swap(point.neighbours);
        std::vector<int64_t>().swap(point.neighbourOf);
    }

    void pushLink(const OrientationLink& link) {
        links_.push_back(link);
        std::push_heap(links_.begin(), links_.end());
    }

    // Links whose target is oriented, or whose ends have left the window, are only dropped when
    // they come to the front; weak ones may wait long. Once the heap outgrows the window's points
    // a few times over (and twice what was live after the last rebuild, so that rebuilds stay
    // rare), it is rebuilt from the live links, so that it follows the window.
    void dropSpentLinks() {
        constexpr std::size_t LinksPerPoint = 4;
        if (links_.size() <= std::max(LinksPerPoint * window_.size() + BlockRecords, liveLinks_)) {
            return;
        }
        std::erase_if(links_, [this](const OrientationLink& link) {
            return !window_.holds(link.from) || !window_.holds(link.to) ||
                   window_.at(link.to).isOriented;
        });
        std::make_heap(links_.begin(), links_.end());
        liveLinks_ = 2 * links_.size();
    }

    // Orients along the queued links, best agreement first, as long as they agree at least
    // ConfidentAgreement, or, when until is given, until that point is oriented. Weaker links
    // wait: more of the stream may bring a better way round.
    void propagate(int64_t until = -1) {
        while (!links_.empty() && (links_.front().agreement >= ConfidentAgreement ||
                                   (until >= 0 && !window_.at(until).isOriented))) {
            std::pop_heap(links_.begin(), links_.end());
            const OrientationLink link = links_.back();
            links_.pop_back();
            if (!window_.holds(link.to) || !window_.holds(link.from)) {
                continue;
            }
            WindowPoint& point = window_.at(link.to);
            if (point.isOriented) {
                continue;
            }
            if (dot(point.normal, window_.at(link.from).normal) < 0.0) {
                point.normal = negated(point.normal);
            }
            point.isOriented = true;
            offerLinks(link.to);
        }
    }

    // Writes the oriented points that follow the last one written. False when a write failed.
    bool writeOriented() {
        while (written_ < window_.end() && window_.at(written_).isOriented) {
            const WindowPoint& point = window_.at(written_);
            if (!sink_.put({point.normal, point.position})) {
                return false;
            }
            ++written_;
        }
        return true;
    }

    const int64_t count_;
    const NormalOptions& options_;
    NormalReport& report_;
    const double radius_;
    // How far above a point the stream may run before it starts a patch of its own.
    const double lag_;
    const Seeding seeding_;
    NeighbourWindow window_;
    RecordSource source_;
    RecordSink sink_;
    // A heap of links, the best agreeing one in front.
    std::vector<OrientationLink> links_;
    // Twice the links that were live after the last rebuild of links_.
    std::size_t liveLinks_ = 0;
    std::vector<Vec3f> positions_;
    int64_t estimated_ = 0;
    int64_t written_ = 0;
    float lastZ_ = 0.0f;
    NormalResult fault_;
};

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
    if (!isFinite(e)) {
        return false;
    }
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

    if (!writePointHeader(out, header)) {
        return {NormalOutcome::WriteFailed, 0};
    }
    return NormalStream(in, header, out, options, report).run();
}
