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
//
// Two walks share one recursion (dual_walk.cpp) and differ in their child rule: how a child
// cell is made, and when a face, edge or vertex is subdivided.
#pragma once

#include "slabwave/octree/oct_node.h"

#include <cstdint>
#include <functional>

class NodeReservation;

// One cell of the walk, held by value on the walk's stack.
struct DualCell {
    OctNode* node = nullptr;            // the cell's node; null where the tree has none
    float value = 0.0f;                 // function value of the cell (see ReadOnlyChildRule)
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

// The cell of the root node: points 10000 so that the root passes every point-count test,
// and slots pointing at scratch storage that belongs to no node.
struct RootCellScratch {
    unsigned char pruneByte = 0;
    float blurFloats[8] = {};
};
DualCell makeRootCell(OctNode* root, RootCellScratch& scratch);

// The read-only walk's rule. Where it subdivides a node-less cell, each child record is a
// copy of the cell marked standIn. With reconstructHaar (and the Haar basis, without
// eval_pass) a child's value is derived from its parent's by the Haar synthesis step
// (haarChildValue); with eval_pass it is the parent node's functionValues entry. A face, edge
// or vertex is subdivided when one of its cells has a node.
class ReadOnlyChildRule {
  public:
    static constexpr int Walk = 0; // row of the recursion order tables

    explicit ReadOnlyChildRule(bool reconstructHaar) : reconstructHaar_(reconstructHaar) {
        settle();
    }

    // Reads the options the rule depends on; done when the rule is made and when a walk
    // starts.
    void settle();
    // The child of parent at the octant with bits (cx, cy, cz), every field written in place.
    void writeChild(const DualCell& parent, int cx, int cy, int cz, DualCell& child) const;
    bool subdivides(const DualCell* cells, int count, int axis) const;

  private:
    enum class ValueRule : uint8_t { None, FunctionValues, HaarSynthesis };

    bool reconstructHaar_;
    bool ptsNode_ = false;
    bool hasBlurValues_ = false;
    bool hasPruneData_ = false;
    ValueRule valueRule_ = ValueRule::None;
};

// The refining walk's rule: like the read-only one, but it allocates missing child nodes (so
// every cell has a node), and leaves value and slots unset. A face, edge or vertex is
// subdivided only when the children that the subdivision would produce hold points.
//
// With a node reservation, walks of disjoint parts of the tree may run on several threads at
// once, each thread creating its nodes from a reservation of its own (NodeReservation, settled
// on one thread once those walks are done); without one, nodes come from createNode.
class RefiningChildRule {
  public:
    static constexpr int Walk = 1;

    explicit RefiningChildRule(NodeReservation* reservation = nullptr) : reservation_(reservation) {
        settle();
    }

    void settle(); // reads pts_node
    void writeChild(const DualCell& parent, int cx, int cy, int cz, DualCell& child) const;
    bool subdivides(const DualCell* cells, int count, int axis) const;

  private:
    NodeReservation* reservation_;
    bool ptsNode_ = false;
};

// One operation of the walk left to be run later: which operation, the axis of a face or
// edge, and its cells (1, 2, 4 or 8 of them).
struct DeferredDualCall {
    enum class Kind : uint8_t { Cell, Face, Edge, Vertex };
    Kind kind = Kind::Cell;
    uint8_t axis = 0;
    DualCell cells[8];
};

// A walk with the given child rule. A cell is subdivided whenever visitCell lets it and it
// has a node; a face, edge or vertex when its visit lets it and the rule agrees.
template <class ChildRule> class BasicDualWalk {
  public:
    BasicDualWalk(DualVisitor& visitor, const ChildRule& rule) : visitor_(visitor), rule_(rule) {}

    // Builds the root cell and walks the whole tree below it.
    void walk(OctNode* root);

    // The same walk, except that every operation whose cells all lie at splitDepth or deeper
    // is not run but handed to defer, in the order the walk would have run it. Running the
    // deferred calls in that order with runDeferred makes the same visits as walk, the
    // visits made here falling before the call deferred next. The root's scratch cells stay
    // valid as long as this walk object lives.
    void walkDeferring(OctNode* root, int32_t splitDepth,
                       const std::function<void(const DeferredDualCall&)>& defer);

    // Runs one deferred call (and the walk below it) with the given visitor.
    void runDeferred(const DeferredDualCall& call, DualVisitor& visitor) const;

    // The child of parent at the octant with bits (cx, cy, cz), as the walk makes it.
    DualCell makeChild(const DualCell& parent, int cx, int cy, int cz) const {
        DualCell child;
        rule_.writeChild(parent, cx, cy, cz, child);
        return child;
    }

  private:
    DualVisitor& visitor_;
    ChildRule rule_;
    RootCellScratch scratch_;
};

extern template class BasicDualWalk<ReadOnlyChildRule>;
extern template class BasicDualWalk<RefiningChildRule>;

class DualWalk : public BasicDualWalk<ReadOnlyChildRule> {
  public:
    DualWalk(DualVisitor& visitor, bool reconstructHaar)
        : BasicDualWalk(visitor, ReadOnlyChildRule(reconstructHaar)) {}
};

class RefiningDualWalk : public BasicDualWalk<RefiningChildRule> {
  public:
    explicit RefiningDualWalk(DualVisitor& visitor, NodeReservation* reservation = nullptr)
        : BasicDualWalk(visitor, RefiningChildRule(reservation)) {}
};
