// Fitting a welded surface onto the points it was made from: each vertex moves along its normal
// onto the plane that the nearby points with a normal like its own describe. The cloud is
// streamed once, sorted by z, with only a window of it in memory.
#pragma once

#include "common/point_file.h"
#include "common/work_threads.h"
#include "meshweld/weld_records.h"

#include <cstdint>
#include <istream>

struct SurfaceFitOptions {
    // Points count within the distance of the vertex's neighbours-th nearest point that faces
    // its way, but at least this many of its edge lengths (the mean of the edges at it) and at
    // most farthest times the median edge length of the mesh: enough points to average out
    // noise where they are sparse, few enough to follow the surface where they are dense
    // (fewer neighbours follow clean points more closely, more average noise better).
    double radius = 2.0;
    int neighbours = 20;
    double farthest = 6.0;
    // No vertex moves further than this many of its edge lengths, so the surface cannot fold.
    double largestMove = 0.5;
    // A point counts only when the cosine between its normal and the vertex's is at least this:
    // the points of the other side of a thin part face away and do not pull.
    double normalAgreement = 0.5;
    // Move each vertex along the mean normal of the points it is fitted to instead of its own:
    // where the surface bulges between sparse points, its normals converge over the bulge's
    // rim and moves along them cross, while moves along the points' normal press it flat.
    bool alongPoints = false;
};

struct SurfaceFitReport {
    int64_t points = 0;
    // Vertices moved, and those left where they were (fewer than three points near, or held
    // back).
    int64_t moved = 0;
    int64_t unmoved = 0;
    // The mean and the largest distance moved, in the mesh's units.
    double meanMove = 0.0;
    double largestMove = 0.0;
    // Vertices left where they were because any move would turn a triangle over.
    int64_t heldBack = 0;
    // The most points the window held at one time.
    int64_t mostHeld = 0;
};

enum class SurfaceFitOutcome { Done, ShortInput, NotSorted, NotFinite, ReadFailed };

struct SurfaceFitResult {
    SurfaceFitOutcome outcome = SurfaceFitOutcome::Done;
    // The record at fault for NotSorted and NotFinite, counted from 0.
    int64_t record = 0;
};

// Reads header.numPoints records from in (positioned just after the header), which must be
// sorted by ascending z with finite positions and lie in the frame of the mesh's vertices, and
// moves the vertices onto the surface the points describe. The normal length of a point is its
// weight (the area a mesh's point stands for; one for unit normals); points with a zero normal
// do not count. Vertices are visited in z order and each is fitted from the mesh as welded, so
// the result does not depend on the order of the work. A move that would turn a triangle over
// or land a vertex on the bits of another is held back, so the triangles, and with them the
// edges and pieces, stay as they were. On a fault the mesh is left as it was. With threads, the
// vertices' fits are shared over them; the result and the report are the same for any count.
SurfaceFitResult fitToPoints(std::istream& in, const PointFileHeader& header, WeldedMesh& mesh,
                             const SurfaceFitOptions& options, SurfaceFitReport& report,
                             WorkThreads* threads = nullptr);
