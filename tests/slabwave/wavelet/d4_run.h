// A small Daubechies-4 run set up in memory for the tests of this folder: options, node
// layout, root and grid parameters as the driver leaves them, and helpers that find nodes by
// their place in the tree.
#pragma once

#include "slabwave/config/run_config.h"
#include "slabwave/octree/node_pool.h"
#include "slabwave/wavelet/iso_value.h"
#include "slabwave/wavelet/stream_point.h"

#include <cstdint>
#include <map>

// Resets every process-wide record and settles a daub4 run of the given depth with stream off
// (one pass, accumulation at every depth from 2).
inline void startD4Run(int32_t depth, bool ptsNode = false) {
    releaseTree();
    resetIsoValue();
    resetRunConfig();
    runConfig.wavelet = Wavelet::Daub4;
    runConfig.depth = depth;
    runConfig.stream = false;
    runConfig.pts_node = ptsNode;
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
}

inline void endD4Run() {
    releaseTree();
    resetIsoValue();
    resetRunConfig();
}

inline void insertNormalised(Vec3f position) {
    insertPoint(tree.root, position, runConfig.treeDepth, 0, runConfig.domainMin,
                runConfig.domainMax - runConfig.domainMin, 1);
}

// A node's depth and integer position per axis at that depth (the root is (0, 0, 0, 0)).
struct Place {
    int depth, x, y, z;
    auto operator<=>(const Place&) const = default;
};

// Every node of the tree with its place, found by walking the children.
struct TreeIndex {
    std::map<Place, OctNode*> byPlace;
    std::map<OctNode*, Place> placeOf;

    TreeIndex() { add(tree.root, {0, 0, 0, 0}); }

    void add(OctNode* node, Place place) {
        byPlace[place] = node;
        placeOf[node] = place;
        for (int k = 0; k < 8; ++k) {
            if (OctNode* child = children(node)[k]) {
                add(child, {place.depth + 1, 2 * place.x + (k & 1), 2 * place.y + ((k >> 1) & 1),
                            2 * place.z + ((k >> 2) & 1)});
            }
        }
    }

    OctNode* at(Place place) const {
        const auto found = byPlace.find(place);
        return found == byPlace.end() ? nullptr : found->second;
    }
};

// Lower corner and edge, in normalised coordinates, of the node at a place. Dyadic values, so
// exact in float for the small depths of the tests.
inline Vec3f cornerOf(const Place& place) {
    const float edge = 4.0f / static_cast<float>(1 << place.depth);
    return {-1.0f + static_cast<float>(place.x) * edge, -1.0f + static_cast<float>(place.y) * edge,
            -1.0f + static_cast<float>(place.z) * edge};
}
inline float edgeOf(const Place& place) {
    return 4.0f / static_cast<float>(1 << place.depth);
}

inline StreamPoint streamPoint(Vec3f position, Vec3f normal) {
    StreamPoint point;
    point.position = position;
    point.normal = normal;
    point.weight = 0.0f;
    return point;
}
