// The dual octree walk: every cell, every pair of cells sharing a face, every four cells
// around an edge and every eight cells around a vertex, at every level, handed to a visitor.
//
// Cell coordinates are integers in cells of the finest grid: the root's low corner is the
// origin and its edge is cellsPerAxis. The walk's arrays use their own order, never the
// node's child index:
//   - 8 children of a cell, 8 cells around a vertex: position 4 * x + 2 * y + z;
//   - 2 cells of a face across axis a: 0 the lower cell along a, 1 the upper;
//   - 4 cells around an edge along axis a: 2 * p + q, p and q the bits of the two other axes
//     in x, y, z order (x-edge 2y + z, y-edge 2x + z, z-edge 2x + y).
#pragma once

#include "slabwave/octree/oct_node.h"

#include <cstdint>

// One cell of the walk, held by value on the walk's stack.
struct DualCell {
    OctNode* node = nullptr;            // the cell's node; null where the tree has none
    float value = 0.0f;                 // function value of the cell (see makeChild)
    int32_t points = 0;                 // points in the cell, as its parent counts them
    unsigned char* pruneSlot = nullptr; // the cell's byte in its parent's pruneData
    float* blurSlot = nullptr;          // the cell's float in its parent's blurValues
    int16_t x = 0, y = 0, z = 0;        // low corner, in cells
    int16_t size = 0;                   // edge, in cells
    uint8_t depth = 0;                  // root 0
    uint8_t standIn = 0;                // a copy of a node-less cell standing in for its child
};

// The four operations of a walk. A true result lets the walk descend into the element.
// Operations may read the cells, write through pruneSlot and blurSlot and change the nodes,
// but never the cells themselves.
class DualVisitor {
  public:
    virtual ~DualVisitor() = default;
    virtual bool visitCell(const DualCell& c0) = 0;
    virtual bool visitFace(const DualCell* cells, int axis) = 0; // 2 cells
    virtual bool visitEdge(const DualCell* cells, int axis) = 0; // 4 cells
    virtual bool visitVertex(const DualCell* cells) = 0;         // 8 cells
};

// A slab [zStart, zEnd) of the streaming axis, or the plane z = P when zStart == zEnd == P.
// As a visitor it accepts exactly the elements that belong to the slab: each element on a
// slab boundary is taken by exactly one of the slab walk and the plane walk of the slab that
// ends there. Slab-wise visitors derive from it and call the base predicate first.
class SlabRange : public DualVisitor {
  public:
    SlabRange(int32_t start, int32_t end) : zStart(start), zEnd(end) {}
    explicit SlabRange(int32_t plane) : zStart(plane), zEnd(plane) {}

    bool visitCell(const DualCell& c0) override { return cellInSlab(c0); }
    bool visitFace(const DualCell* cells, int axis) override { return faceInSlab(cells, axis); }
    bool visitEdge(const DualCell* cells, int axis) override { return edgeInSlab(cells, axis); }
    bool visitVertex(const DualCell* cells) override { return vertexInSlab(cells); }

    bool cellInSlab(const DualCell& q) const;
    bool faceInSlab(const DualCell* cells, int axis) const;
    bool edgeInSlab(const DualCell* cells, int axis) const;
    bool vertexInSlab(const DualCell* cells) const;

    // The slab widened by one cell of the element's own size on each side.
    bool cellNearSlab(const DualCell& q) const;
    bool faceNearSlab(const DualCell* cells, int axis) const;
    bool edgeNearSlab(const DualCell* cells, int axis) const;
    bool vertexNearSlab(const DualCell* cells) const;

    int32_t zStart;
    int32_t zEnd;

  private:
    bool slabTest(int32_t lo, int32_t key, int32_t hi) const;
    bool nearSlabTest(int32_t lo, int32_t key, int32_t size) const;
};

// The cell of the root node: points 10000 so that the root passes every point-count test,
// and slots pointing at scratch storage that belongs to no node.
struct RootCellScratch {
    unsigned char pruneByte = 0;
    float blurFloats[8] = {};
};
DualCell makeRootCell(OctNode* root, RootCellScratch& scratch);

// The read-only walk. Where it subdivides a node-less cell, each child record is a copy of
// the cell marked standIn. With reconstructHaar (and the Haar basis, without eval_pass) a
// child's value is derived from its parent's by the Haar synthesis step.
class DualWalk {
  public:
    DualWalk(DualVisitor& visitor, bool reconstructHaar)
        : visitor_(visitor), reconstructHaar_(reconstructHaar) {
        settleChildRules();
    }

    // Builds the root cell and walks the whole tree below it.
    void walk(OctNode* root);

    // The child of parent at the octant with bits (cx, cy, cz).
    DualCell makeChild(const DualCell& parent, int cx, int cy, int cz) const;

    void cellProc(const DualCell& cell);
    void faceProc(const DualCell* cells, int axis);
    void edgeProc(const DualCell* cells, int axis);
    void vertexProc(const DualCell* cells);

  private:
    // Where a child's value comes from, settled with the other options makeChild reads when
    // the walk is made and again when it starts.
    enum class ValueRule : uint8_t { None, FunctionValues, HaarSynthesis };

    void settleChildRules();
    // makeChild, writing every field of child in place.
    void writeChild(const DualCell& parent, int cx, int cy, int cz, DualCell& child) const;

    DualVisitor& visitor_;
    bool reconstructHaar_;
    bool ptsNode_ = false;
    bool hasBlurValues_ = false;
    bool hasPruneData_ = false;
    ValueRule valueRule_ = ValueRule::None;
    RootCellScratch scratch_;
};

// The refining walk: like DualWalk, but it allocates missing child nodes where it subdivides.
// A cell is subdivided whenever visitCell lets it; a face, edge or vertex only when the
// children that the subdivision would produce hold points.
class RefiningDualWalk {
  public:
    explicit RefiningDualWalk(DualVisitor& visitor)
        : visitor_(visitor), ptsNode_(runConfig.pts_node) {}

    void walk(OctNode* root);

    DualCell makeChildRefining(const DualCell& parent, int cx, int cy, int cz) const;

    void cellProc(const DualCell& cell);
    void faceProc(const DualCell* cells, int axis);
    void edgeProc(const DualCell* cells, int axis);
    void vertexProc(const DualCell* cells);

  private:
    void writeChildRefining(const DualCell& parent, int cx, int cy, int cz, DualCell& child) const;
    // The 8 cells around a face (count 2), edge (4) or vertex (8), allocating missing nodes.
    void buildAround(const DualCell* cells, int count, int axis, DualCell* eight);

    DualVisitor& visitor_;
    bool ptsNode_; // pts_node, read when the walk is made and again when it starts
    RootCellScratch scratch_;
};
