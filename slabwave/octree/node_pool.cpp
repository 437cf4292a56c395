#include "slabwave/octree/node_pool.h"

#include <cstdio>
#include <cstdlib>

Tree tree;

namespace {

// Neighbour slot of the opposite direction: -x <-> +x, -y <-> +y, -z <-> +z.
int oppositeSlot(int slot) {
    return slot ^ 1;
}

} // namespace

OctNode* createNode() {
    void* block = std::calloc(1, static_cast<size_t>(nodeLayout.nodeSize));
    if (block == nullptr) {
        std::fprintf(stderr, "out of memory after %lld octree nodes of %d bytes; stopping\n",
                     static_cast<long long>(tree.liveNodes), nodeLayout.nodeSize);
        std::exit(3);
    }
    ++tree.liveNodes;
    if (tree.liveNodes > tree.peakNodes) {
        tree.peakNodes = tree.liveNodes;
    }
    return static_cast<OctNode*>(block);
}

void freeNode(OctNode* node) {
    if (node != nullptr) {
        --tree.liveNodes;
        std::free(node);
    }
}

void createRoot() {
    releaseTree();
    tree.root = createNode();
}

void releaseTree() {
    if (tree.root != nullptr) {
        releaseDescendants(tree.root);
        freeNode(tree.root);
        tree.root = nullptr;
    }
    tree.liveNodes = 0;
    tree.peakNodes = 0;
}

void insertPoint(OctNode* node, Vec3f p, int32_t maxDepth, int32_t depth, Vec3f corner,
                 Vec3f extent, int32_t weight) {
    // Iterative descent; the counts of the nodes on the path are raised in the same order as
    // a recursion would raise them on the way back (the order is not observable).
    while (true) {
        const Vec3f half = extent * 0.5f;
        const Vec3f centre = corner + half;
        const int xBit = p.x > centre.x ? 1 : 0;
        const int yBit = p.y > centre.y ? 1 : 0;
        const int zBit = p.z > centre.z ? 1 : 0;
        const int k = childIndex(xBit, yBit, zBit);
        if (runConfig.pts_node) {
            *nodePointCount(node) += weight;
        } else {
            octantCounts(node)[k] += weight;
        }
        if (depth >= maxDepth) {
            return;
        }
        OctNode** slots = children(node);
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        corner = corner + Vec3f{xBit * half.x, yBit * half.y, zBit * half.z};
        extent = half;
        node = slots[k];
        ++depth;
    }
}

void unlinkNeighbours(OctNode* node) {
    if (runConfig.wavelet != Wavelet::Daub4) {
        return;
    }
    for (int slot = 0; slot < 6; ++slot) {
        OctNode* other = neighbour(node, slot);
        if (other != nullptr) {
            setNeighbour(other, oppositeSlot(slot), nullptr);
        }
    }
}

void releaseDescendants(OctNode* node) {
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            releaseChild(node, k);
        }
    }
}

void releaseChild(OctNode* parent, int k) {
    OctNode** slots = children(parent);
    OctNode* child = slots[k];
    if (child == nullptr) {
        return;
    }
    unlinkNeighbours(child);
    releaseDescendants(child);
    freeNode(child);
    slots[k] = nullptr;
}

void cutBelowSlabDepth(OctNode* node, int32_t depth) {
    if (depth >= runConfig.slabDepth) {
        releaseDescendants(node);
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            cutBelowSlabDepth(slots[k], depth + 1);
        }
    }
}

void fillIn(int32_t depth, OctNode* node) {
    if (depth >= runConfig.slabDepth) {
        return;
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        fillIn(depth + 1, slots[k]);
    }
}

void releaseFineLevels(OctNode* node, int32_t size, int32_t zStart, int32_t end, int32_t depth) {
    if (node == nullptr) {
        return;
    }
    if (depth >= runConfig.slabDepth) {
        if (zStart + size <= end) {
            releaseDescendants(node);
        }
        return;
    }
    const int32_t half = size / 2;
    OctNode** slots = children(node);
    if (zStart < end) {
        for (int k = 0; k < 4; ++k) {
            releaseFineLevels(slots[k], half, zStart, end, depth + 1);
        }
    }
    if (zStart + half < end) {
        for (int k = 4; k < 8; ++k) {
            releaseFineLevels(slots[k], half, zStart + half, end, depth + 1);
        }
    }
}

void releaseFinishedSlabs(OctNode* node, int32_t size, int32_t zStart, int32_t end) {
    if (node == nullptr) {
        return;
    }
    const int32_t half = size / 2;
    OctNode** slots = children(node);
    if (zStart < end) {
        for (int k = 0; k < 4; ++k) {
            if (zStart + size > end) {
                releaseFinishedSlabs(slots[k], half, zStart, end);
            } else {
                releaseChild(node, k);
            }
        }
    }
    if (zStart + half < end) {
        for (int k = 4; k < 8; ++k) {
            if (zStart + size + half > end) {
                releaseFinishedSlabs(slots[k], half, zStart + half, end);
            } else {
                releaseChild(node, k);
            }
        }
    }
}
