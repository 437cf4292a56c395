#include "slabwave/octree/neighbour_links.h"

#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

bool hasPopulatedChild(OctNode* node) {
    OctNode* const* kids = children(node);
    if (runConfig.pts_node) {
        return *nodePointCount(node) != 0 && hasChildren(node);
    }
    const int32_t* counts = octantCounts(node);
    for (int i = 0; i < 8; ++i) {
        if (kids[i] != nullptr && counts[i] != 0) {
            return true;
        }
    }
    return false;
}

namespace {

// The node conditions shared by the face, edge and vertex operations: every cell has a node,
// one of them has a populated child, and the cells hold points.
// The cells' own fields are tested first: a quarter of the groups a walk meets hold no
// points, and their children need not be looked at.
bool populatedGroup(const DualCell* cells, int count) {
    int64_t points = 0;
    for (int i = 0; i < count; ++i) {
        if (cells[i].node == nullptr) {
            return false;
        }
        points += cells[i].points;
    }
    if (points == 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (hasPopulatedChild(cells[i].node)) {
            return true;
        }
    }
    return false;
}

// plusSlot is an odd slot (1, 3 or 5) and plusSlot - 1 the opposite one. Links must go both ways:
// unlinkNeighbours follows a node's own links to find the pointers back to it.
void linkPair(OctNode* lower, OctNode* upper, int plusSlot) {
    setNeighbour(lower, plusSlot, upper);
    setNeighbour(upper, plusSlot - 1, lower);
}

} // namespace

void linkVertexNodes(const DualCell* cells) {
    // In the order 4x + 2y + z, the cells of a pair differ by 4 along x, 2 along y and 1 along z.
    // Pair {1, 5} sets slot 1 of cell 1 and slot 0 of cell 5.
    static constexpr int xPairs[4][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}};
    static constexpr int yPairs[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    static constexpr int zPairs[4][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
    for (const auto& pair : xPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 1);
    }
    for (const auto& pair : yPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 3);
    }
    for (const auto& pair : zPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 5);
    }
}

bool NeighbourLinkVisitor::visitCell(const DualCell& c0) {
    return cellNearSlab(c0) && c0.node != nullptr && c0.points != 0 && hasPopulatedChild(c0.node);
}

bool NeighbourLinkVisitor::visitFace(const DualCell* cells, int axis) {
    return faceNearSlab(cells, axis) && populatedGroup(cells, 2);
}

bool NeighbourLinkVisitor::visitEdge(const DualCell* cells, int axis) {
    return edgeNearSlab(cells, axis) && populatedGroup(cells, 4);
}

bool NeighbourLinkVisitor::visitVertex(const DualCell* cells) {
    if (!vertexNearSlab(cells)) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (cells[i].node == nullptr) {
            return false;
        }
    }
    // This needs the null check above, since setNeighbour writes into each node, and precedes the
    // count test so that groups without points are linked too.
    linkVertexNodes(cells);
    return populatedGroup(cells, 8);
}

namespace {

// The link walk on work threads. Below a split depth D the walk's operations are deferred as
// parts (walkDeferring): every operation whose cells lie at depth D, with everything below
// it. The parts then run on the threads in an order that gives the tree and links of the walk
// on one thread:
//
// - The refining walk hands every element cells of one depth (it makes every child it steps
//   into). An operation on cells of depth d reads and writes only the child and link slots of
//   its cells' nodes and of their descendants; the points it reads never change. So the
//   operations left above D touch nodes above D only, the parts nodes at D and below only,
//   and the two sets may run in either order.
// - Two parts with no cell node in common touch disjoint subtrees, so they may run at once.
//   A part runs after the last part before it in walk order that shares one of its nodes,
//   so the operations on each subtree keep their walk order.
// Which thread makes a node changes only where its block lies, never what the tree holds.
//
// Parts that the visitor would refuse on the cells' own fields (beyond the slab's reach, or
// a face or edge without points) do nothing and are dropped.
int cellsOf(const DeferredDualCall& call) {
    switch (call.kind) {
    case DeferredDualCall::Kind::Cell:
        return 1;
    case DeferredDualCall::Kind::Face:
        return 2;
    case DeferredDualCall::Kind::Edge:
        return 4;
    case DeferredDualCall::Kind::Vertex:
        return 8;
    }
    return 0;
}

bool partMayAct(const NeighbourLinkVisitor& visitor, const DeferredDualCall& call) {
    const DualCell* cells = call.cells;
    int64_t points = 0;
    for (int i = 0; i < cellsOf(call); ++i) {
        if (cells[i].node == nullptr) {
            return false;
        }
        points += cells[i].points;
    }
    switch (call.kind) {
    case DeferredDualCall::Kind::Cell:
        return points != 0 && visitor.cellNearSlab(cells[0]);
    case DeferredDualCall::Kind::Face:
        return points != 0 && visitor.faceNearSlab(cells, call.axis);
    case DeferredDualCall::Kind::Edge:
        return points != 0 && visitor.edgeNearSlab(cells, call.axis);
    case DeferredDualCall::Kind::Vertex:
        return visitor.vertexNearSlab(cells); // it links its nodes even without points
    }
    return false;
}

// A deferred part, the parts it must follow (at most one per cell) and its wave: 0 for a part
// that follows none, else one more than the latest wave it follows.
struct LinkPart {
    DeferredDualCall call;
    int32_t wave = 0;
    int32_t followCount = 0;
    int32_t follows[8] = {};
};

class LinkParts {
  public:
    explicit LinkParts(const NeighbourLinkVisitor& visitor) : visitor_(visitor) {}

    void add(const DeferredDualCall& call) {
        if (!partMayAct(visitor_, call)) {
            return;
        }
        const auto index = static_cast<int32_t>(parts_.size());
        LinkPart& part = parts_.emplace_back();
        part.call = call;
        for (int i = 0; i < cellsOf(call); ++i) {
            const auto [last, isFirst] = lastPartOf_.try_emplace(call.cells[i].node, index);
            if (isFirst) {
                continue;
            }
            const int32_t before = last->second;
            last->second = index;
            int32_t* const end = part.follows + part.followCount;
            if (std::find(part.follows, end, before) == end) {
                part.follows[part.followCount++] = before;
                part.wave = std::max(part.wave, parts_[static_cast<size_t>(before)].wave + 1);
            }
        }
    }

    // Runs the parts on the threads, wave by wave in the order handed out, each part waiting
    // for those it follows (all of an earlier wave, so handed out before it: a waited-for
    // part is always running or done). Each thread creates its nodes from a reservation of
    // its own; the reservations are settled here once every part is done.
    void run(NeighbourLinkVisitor& visitor) {
        std::vector<int32_t> order(parts_.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<int32_t>(i);
        }
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return parts_[static_cast<size_t>(a)].wave < parts_[static_cast<size_t>(b)].wave;
        });
        // A part waits for another by yielding its core for a while (most parts are short),
        // then asleep (the atomic wait): on a busy machine the part it waits for may need the
        // core.
        const std::unique_ptr<std::atomic<int32_t>[]> done(new std::atomic<int32_t>[parts_.size()]);
        for (size_t i = 0; i < parts_.size(); ++i) {
            done[i].store(0, std::memory_order_relaxed);
        }
        const auto threads = static_cast<size_t>(runThreads->count());
        const std::unique_ptr<NodeReservation[]> reservations(new NodeReservation[threads]);
        runThreads->forEachTask(static_cast<int64_t>(order.size()), [&](int t, int64_t k) {
            const auto index = static_cast<size_t>(order[static_cast<size_t>(k)]);
            const LinkPart& part = parts_[index];
            for (int32_t i = 0; i < part.followCount; ++i) {
                const std::atomic<int32_t>& before = done[static_cast<size_t>(part.follows[i])];
                for (int tries = 0; before.load(std::memory_order_acquire) == 0; ++tries) {
                    if (tries < YieldsBeforeSleeping) {
                        std::this_thread::yield();
                    } else {
                        before.wait(0, std::memory_order_acquire);
                    }
                }
            }
            RefiningDualWalk(visitor, &reservations[static_cast<size_t>(t)])
                .runDeferred(part.call, visitor);
            done[index].store(1, std::memory_order_release);
            done[index].notify_all();
        });
        for (size_t t = 0; t < threads; ++t) {
            reservations[t].settle();
        }
    }

  private:
    static constexpr int YieldsBeforeSleeping = 200;

    const NeighbourLinkVisitor& visitor_;
    std::vector<LinkPart> parts_;
    std::unordered_map<OctNode*, int32_t> lastPartOf_;
};

// One refining link walk, on the work threads when there are any, split at splitDepth (at
// least 1: the root alone would be one part).
void linkWalk(NeighbourLinkVisitor& visitor, int32_t splitDepth) {
    if (!hasRunThreads()) {
        RefiningDualWalk(visitor).walk(tree.root);
        return;
    }
    LinkParts parts(visitor);
    RefiningDualWalk(visitor).walkDeferring(tree.root, std::max(splitDepth, 1),
                                            [&](const DeferredDualCall& call) { parts.add(call); });
    parts.run(visitor);
}

} // namespace

// The split depths: the second pass's walks meet the slab's nodes, one slab thick at
// slabDepth, and their children down to the leaves; the first pass's walks meet more rows, so
// their parts start higher: over a few slabs' rows one depth, over the whole grid two depths
// higher. All give parts of some thousand nodes.
void linkNeighboursSlab(int32_t start, int32_t end) {
    {
        NeighbourLinkVisitor visitor(start, end);
        linkWalk(visitor, runConfig.slabDepth - 1);
    }
    {
        NeighbourLinkVisitor visitor(end);
        linkWalk(visitor, runConfig.slabDepth - 1);
    }
}

void linkNeighboursAll() {
    NeighbourLinkVisitor visitor(0, runConfig.cellsPerAxis);
    linkWalk(visitor, runConfig.slabDepth - 3);
}

// Whether the walk enters an element, and what it makes and links there, depends on the
// counts of its cells, on which children exist and on whether it lies near the walk's range.
// Down to slabDepth, without pruning and pts_node, the children that hold points are those
// insertion made, no node is removed, and the counts only grow: such an element changes only
// when a point is inserted in it, and the next walk has it near its range (a point read with
// the next slab may lie on the plane below it; the range reaches one slab further each way).
// Below slabDepth the tree holds nodes only in the slabs from the one before (late_release) to
// the next, and beside them, all near the range. Elsewhere a walk of the whole grid repeats
// what an earlier walk did. The links that a slab's additions follow are those of the
// vertices around the nodes of its points. So the additions, and the tree and links after the
// pass, are those of walking the whole grid at every slab. Pruning removes nodes whose counts
// stay, and with pts_node a node's children count as populated whether insertion or the walk
// made them: with those the whole grid is walked.
void linkNeighboursFirstPass(int32_t start, int32_t end) {
    if (runConfig.prune || runConfig.pts_node) {
        linkNeighboursAll();
        return;
    }
    const int32_t slab = runConfig.cellsPerSlab;
    NeighbourLinkVisitor visitor(std::max(start - slab, 0),
                                 std::min(end + slab, runConfig.cellsPerAxis));
    linkWalk(visitor, runConfig.slabDepth - 2);
}
