// Welding binary mesh records (13 bytes: a tag, then three 32-bit values) into one indexed mesh.
#pragma once

#include "common/binary_mesh_record.h"
#include "common/work_threads.h"
#include "meshweld/vertex_map.h"

#include <array>
#include <cstdint>
#include <istream>
#include <vector>

// How many of a file's most recent vertex records a reference may reach back. Writers keep
// every reference inside its own group of at most 12 vertices; the window bounds the memory
// the lookup needs while leaving plenty of room for other writers.
inline constexpr int32_t DefaultReferenceWindow = 1 << 20;

// A triangle as three 0-based indices into the welded vertices, in the file's order.
using Triangle = std::array<int32_t, 3>;

// The mesh built up from all files welded so far.
struct WeldedMesh {
    VertexMap vertices;
    // Triangles whose three vertices are distinct after welding, in input order.
    std::vector<Triangle> triangles;
    // Triangles dropped because two or three of their references name the same vertex.
    int64_t droppedTriangles = 0;
    // The indices in triangles, ascending, of those read from records tagged FarTriangleTag;
    // only the far-patch step reads them (every other step takes them as plain triangles).
    std::vector<int64_t> farTriangles;
};

// Why the welding of one file stopped.
enum class WeldEnd {
    EndOfFile,       // the input ended after a complete record (or was empty)
    CutRecord,       // the input ended inside a record: its length is not a multiple of 13
    BadReference,    // a reference is not negative or reaches before the file's first vertex
    ReferenceTooFar, // a reference reaches back further than the reference window
    TooManyVertices, // the mesh already holds VertexMap::MaxVertices vertices
    ReadFailure      // reading failed for a reason other than the end of the input
};

struct WeldFileResult {
    WeldEnd end = WeldEnd::EndOfFile;
    // Complete records welded. The record that stopped the welding (if any) starts at byte
    // offset BinaryMeshRecordBytes * recordsWelded.
    int64_t recordsWelded = 0;
    // With CutRecord: how many bytes (1 to 12) of the last record the input held.
    int32_t cutRecordBytes = 0;
    // With BadReference or ReferenceTooFar: the offending reference, and how many vertex
    // records of the file came before its triangle.
    int32_t reference = 0;
    int64_t vertexRecordsBefore = 0;
};

// Reads the records of one binary mesh file from in, in large blocks, until it ends, and adds
// them to mesh: each vertex record is looked up by its 12 coordinate bytes (new vertices are
// appended), each triangle record's references are resolved against the vertex records read
// so far from this same input, and the triangle is kept, or counted as dropped when it
// collapses. Reading stops at the first record that cannot be welded; the records before it
// stay in mesh, so a caller that reports the failure should discard mesh. With threads, batches
// of records are welded on them, with the result (and where a weld stops, why) of one thread.
WeldFileResult weldMeshRecords(std::istream& in, WeldedMesh& mesh,
                               int32_t referenceWindow = DefaultReferenceWindow,
                               WorkThreads* threads = nullptr);
