// Dual marching cubes: every group of eight cells around a vertex, once none of the eight has
// a node, is a dual cube whose corners are the cell centres; the surface crossing its edges at
// the iso-value is written as one group of binary mesh records.
#pragma once

#include "common/binary_mesh_record.h"
#include "slabwave/octree/slab_range.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class MarchingCubesVisitor : public SlabRange {
  public:
    // writeOutput: with to_file on, append the groups through writeMeshBytes.
    MarchingCubesVisitor(int32_t start, int32_t end, bool writeOutput)
        : SlabRange(start, end), writeOutput_(writeOutput) {}
    MarchingCubesVisitor(int32_t plane, bool writeOutput)
        : SlabRange(plane), writeOutput_(writeOutput) {}

    bool visitCell(const DualCell& c0) override;
    bool visitVertex(const DualCell* cells) override;

    int64_t groupsWritten = 0; // dual cubes that produced output

    // With a buffer, the groups are appended to it instead of being written out.
    void collectInto(std::vector<unsigned char>* buffer) { buffer_ = buffer; }

  private:
    bool writeOutput_;
    std::vector<unsigned char>* buffer_ = nullptr;
};

// Builds the records of one dual cube from its corner cells (walk order 4x + 2y + z) into
// out (room for 17 records) and returns the number of bytes; 0 when the cube is not crossed
// (with manifold, also when its polygons shrink to segments where corners are copies of one
// cell).
// The triangle records carry triangleTag.
size_t polygoniseDualCube(const DualCell* cells, unsigned char* out,
                          unsigned char triangleTag = TriangleTag);

// Stage function: prints "surf slab %d/%d\n", extracts the surface of [a, b) and the plane b,
// and with stream on releases the nodes that finished slabs no longer need.
void surfaceStage(int32_t a, int32_t b);
