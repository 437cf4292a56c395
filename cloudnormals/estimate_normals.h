// Normal estimation over a z-sorted point stream: each point's normal from the plane through its
// nearest neighbours, oriented towards a viewpoint or by propagation over neighbours, with only
// a window of the stream in memory.
#pragma once

#include "common/point_file.h"
#include "common/vec3f.h"

#include <cstdint>
#include <istream>
#include <ostream>

inline constexpr int DefaultNeighbours = 16;
inline constexpr double DefaultSeedLag = 10.0;

struct NormalOptions {
    // Neighbours per point, the point itself included (at least 3).
    int neighbours = DefaultNeighbours;
    // Neighbours further than this are never used; 0 chooses it from the header (chooseRadius).
    double radius = 0.0;
    // How far, in radii, the stream may run past a point that no oriented neighbour has reached
    // before the point starts a new patch. More lets patches meet round thin parts and edges;
    // the window grows with it.
    double seedLag = DefaultSeedLag;
    // Records whose normal is not zero keep it, and their neighbours are oriented like them; only
    // the zero normals are estimated.
    bool keepsGiven = false;
    // Orient every normal towards this position (a scanner's) instead of by propagation.
    bool hasViewpoint = false;
    Vec3f viewpoint;
    // The seed direction for flat boxes; without it, the positive direction of the box's
    // thinnest axis.
    bool hasUp = false;
    Vec3f up;
};

// What a run did, for its report.
struct NormalReport {
    int64_t points = 0;
    double radius = 0.0;
    // Whether seeds point along up (a flat box) rather than away from the box centre.
    bool isFlat = false;
    Vec3f up;
    // Points whose earlier neighbours did not orient them: each starts a new oriented patch.
    int64_t seeds = 0;
    // Points with fewer than 3 neighbours within the radius, or neighbours on one line: their
    // normal is their seed direction.
    int64_t unfitted = 0;
    // Records that kept their own normal (keepsGiven).
    int64_t given = 0;
    // The most points the window held at one time.
    int64_t mostHeld = 0;
};

enum class NormalOutcome { Done, ShortInput, NotSorted, NotFinite, WriteFailed };

struct NormalResult {
    NormalOutcome outcome = NormalOutcome::Done;
    // The record at fault for NotSorted and NotFinite, counted from 0.
    int64_t record = 0;
};

// The neighbour radius for a cloud of header.numPoints points in header's box: three times the
// radius of a disc holding k points when the points spread evenly over a surface as large as
// half the box's surface area (a sphere's is within 5% of that).
double chooseRadius(const PointFileHeader& header, int k);

// Whether the box is flat, so that seeds point up: its thinnest side is under a quarter of the
// next. A box with a side that is not finite is not flat.
bool isFlatBox(const PointFileHeader& header);

// Reads header.numPoints records from in (positioned just after the header), which must be
// sorted by ascending z with finite positions, and writes header and the same records with
// estimated unit normals to out, in the same order, positions bit for bit. The normals the input
// carries are ignored, unless options.keepsGiven. Stops at the first fault (out then holds a part;
// the caller discards it).
NormalResult estimateNormals(std::istream& in, const PointFileHeader& header, std::ostream& out,
                             const NormalOptions& options, NormalReport& report);
