#include "slabwave/wavelet/d4_evaluation.h"

#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "slabwave/octree/z_halves.h"
#include "slabwave/wavelet/d4_basis.h"
#include "slabwave/wavelet/evaluation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {

// One run of Length window entries along r (z), starting at entry and at tap in the blocks:
// each entry receives weights[0] * blocks[0][tap], then weights[1] * blocks[1][tap], and so on.
// The runs' entries are independent, so they are summed side by side.
template <int Length>
void addStencilRun(float* entry, const float* const* blocks, const float* weights, int count,
                   int tap) {
    float sum[Length];
    for (int r = 0; r < Length; ++r) {
        sum[r] = entry[r];
    }
    for (int n = 0; n < count; ++n) {
        const float weight = weights[n];
        const float* block = blocks[n] + tap;
        for (int r = 0; r < Length; ++r) {
            sum[r] += weight * block[r];
        }
    }
    for (int r = 0; r < Length; ++r) {
        entry[r] = sum[r];
    }
}

// Adds weights[0] * blocks[0], then weights[1] * blocks[1], and so on, into the window,
// shifted for the neighbour at (dx, dy, dz). Each window entry receives its terms in the
// order of the list, so the float sums are those of one addStencil call per block in that
// order; the entry is only loaded and stored once.
void addStencils(float* window, const float* const* blocks, const float* weights, int count, int dx,
                 int dy, int dz) {
    // Taps p that land inside 0..3: the node itself all four, the +1 neighbour its taps 0 and
    // 1 (at 2 and 3), the -1 neighbour its taps 2 and 3 (at 0 and 1).
    const int pBegin = dx < 0 ? 2 : 0, pEnd = dx > 0 ? 2 : 4;
    const int qBegin = dy < 0 ? 2 : 0, qEnd = dy > 0 ? 2 : 4;
    const int rBegin = dz < 0 ? 2 : 0;
    for (int p = pBegin; p < pEnd; ++p) {
        for (int q = qBegin; q < qEnd; ++q) {
            const int tap = p * 16 + q * 4 + rBegin;
            float* entry = window + (p + 2 * dx) * 16 + (q + 2 * dy) * 4 + (rBegin + 2 * dz);
            if (dz == 0) {
                addStencilRun<4>(entry, blocks, weights, count, tap);
            } else {
                addStencilRun<2>(entry, blocks, weights, count, tap);
            }
        }
    }
}

// visit(other, dx, dy, dz) for each of the node's 27 neighbours neighbourAt(node, dx, dy, dz)
// (the node itself included) that exists, dx slowest and dz fastest. The link steps are shared:
// the x step once per dx, the y step once per (dx, dy), then the z step. A missing link skips
// every neighbour behind it, as the step-by-step lookup would.
template <class Visit> void forEachNeighbour(OctNode* node, Visit&& visit) {
    for (int dx = -1; dx <= 1; ++dx) {
        OctNode* alongX = neighbourAt(node, dx, 0, 0);
        if (alongX == nullptr) {
            continue;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            OctNode* alongXY = neighbourAt(alongX, 0, dy, 0);
            if (alongXY == nullptr) {
                continue;
            }
            for (int dz = -1; dz <= 1; ++dz) {
                if (OctNode* other = neighbourAt(alongXY, 0, 0, dz)) {
                    visit(other, dx, dy, dz);
                }
            }
        }
    }
}

// With shrink, the weight of a node's wavelet coefficients: n / (n + shrink), n the points in
// the node and its 26 same-depth neighbours, which its functions cover.
float shrinkFactor(OctNode* node) {
    int64_t support = 0;
    forEachNeighbour(node, [&](OctNode* other, int, int, int) { support += pointsInNode(other); });
    return static_cast<float>(static_cast<double>(support) /
                              static_cast<double>(support + runConfig.shrink));
}

// The stencils of one neighbour's nonzero coefficients, slot 0 to 7, into the window.
void addNeighbourStencils(float* window, OctNode* other, int dx, int dy, int dz) {
    const float* c = coeffs(other);
    const float* blocks[8];
    float weights[8];
    int count = 0;
    const float wavelets = runConfig.shrink > 0 ? shrinkFactor(other) : 1.0f;
    for (int n = 0; n < 8; ++n) {
        if (c[n] != 0.0f) {
            blocks[count] = d4StencilBlock(n);
            weights[count] = n == 0 || runConfig.shrink == 0 ? c[n] : c[n] * wavelets;
            ++count;
        }
    }
    if (count > 0) {
        addStencils(window, blocks, weights, count, dx, dy, dz);
    }
}

} // namespace

void addStencil(float* window, const float* block, int dx, int dy, int dz, float weight) {
    addStencils(window, &block, &weight, 1, dx, dy, dz);
}

void upsampleWindow(const float* window, float* fine) {
    const float h0 = d4Low[0], h1 = d4Low[1], h2 = d4Low[2], h3 = d4Low[3];
    // Along x: 16 lines of the window into a 6 x 4 x 4 part of the fine block.
    for (int q = 0; q < 4; ++q) {
        for (int r = 0; r < 4; ++r) {
            for (int t = 0; t < 3; ++t) {
                const float a0 = window[t * 16 + q * 4 + r];
                const float a1 = window[(t + 1) * 16 + q * 4 + r];
                fine[(2 * t) * 36 + q * 6 + r] = h2 * a0 + h0 * a1;
                fine[(2 * t + 1) * 36 + q * 6 + r] = h3 * a0 + h1 * a1;
            }
        }
    }
    // Along y, in place: in each of the six x-planes, four values per z line become six.
    for (int x = 0; x < 6; ++x) {
        for (int r = 0; r < 4; ++r) {
            float a[4];
            for (int q = 0; q < 4; ++q) {
                a[q] = fine[x * 36 + q * 6 + r];
            }
            for (int t = 0; t < 3; ++t) {
                fine[x * 36 + (2 * t) * 6 + r] = h2 * a[t] + h0 * a[t + 1];
                fine[x * 36 + (2 * t + 1) * 6 + r] = h3 * a[t] + h1 * a[t + 1];
            }
        }
    }
    // Along z, in place: the 36 lines become six values each.
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 6; ++y) {
            float* line = fine + x * 36 + y * 6;
            const float a[4] = {line[0], line[1], line[2], line[3]};
            for (int t = 0; t < 3; ++t) {
                line[2 * t] = h2 * a[t] + h0 * a[t + 1];
                line[2 * t + 1] = h3 * a[t] + h1 * a[t + 1];
            }
        }
    }
}

namespace {

// One node of the evaluation: its neighbours' stencils into the window, the refinement, the
// function value of each octant; then, for every child in range, enterChild(child, edge, z,
// window) with the child's window in the buffer (which enterChild may overwrite). The side
// flags come after the children when setFlags says so.
template <class EnterChild>
void evalD4Node(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z, float* window,
                bool setFlags, EnterChild&& enterChild) {
    // The neighbours are found first and their coefficients fetched ahead, then their stencils
    // added in the same order: the link steps of different neighbours and the coefficient
    // loads overlap instead of each waiting behind the stencils before it.
    struct Neighbour {
        OctNode* node;
        int8_t dx, dy, dz;
    };
    Neighbour around[27];
    int count = 0;
    forEachNeighbour(node, [&](OctNode* other, int dx, int dy, int dz) {
        __builtin_prefetch(coeffs(other));
        around[count++] = {other, static_cast<int8_t>(dx), static_cast<int8_t>(dy),
                           static_cast<int8_t>(dz)};
    });
    for (int n = 0; n < count; ++n) {
        addNeighbourStencils(window, around[n].node, around[n].dx, around[n].dy, around[n].dz);
    }
    D4FineBlock fine;
    upsampleWindow(window, fine);

    const std::array<ZHalf, 2> halves = zHalves(z, edge);
    const bool inRange[2] = {halves[0].meets(start, end), halves[1].meets(start, end)};
    float* values = functionValues(node);
    OctNode* const* kids = children(node);
    // The window of octant i is the part of the fine block at (2 cx, 2 cy, 2 cz); its value
    // reads the entries 1 and 2 along each axis straight from the block, and the window is
    // copied out only for a child that is entered.
    for (int i = 0; i < 8; ++i) {
        const int cx = i & 1, cy = (i >> 1) & 1, cz = (i >> 2) & 1;
        const float* part = fine + (2 * cx) * 36 + (2 * cy) * 6 + 2 * cz;
        float value = 0.0f;
        for (int p = 1; p <= 2; ++p) {
            for (int q = 1; q <= 2; ++q) {
                for (int r = 1; r <= 2; ++r) {
                    value = static_cast<float>(value + part[p * 36 + q * 6 + r] * 0.5 * 0.5 * 0.5);
                }
            }
        }
        values[i] = value;
        if (inRange[cz] && kids[i] != nullptr) {
            for (int p = 0; p < 4; ++p) {
                for (int q = 0; q < 4; ++q) {
                    for (int r = 0; r < 4; ++r) {
                        window[p * 16 + q * 4 + r] = part[p * 36 + q * 6 + r];
                    }
                }
            }
            enterChild(kids[i], halves[cz].edge, halves[cz].z, window);
        }
    }
    if (setFlags) {
        updateSideFlags(node, values);
    }
}

// Below this depth the subtrees of a slab are evaluated as separate tasks: deep enough that a
// thin slab of a sphere gives some hundreds of them, so that the threads finish together. The
// nodes one depth above are tasks of their own, evaluated before the subtrees below them, so
// that the calling thread evaluates only the few nodes above those.
constexpr int32_t SharedEvaluationDepth = UnitCubeDepth + 5;

// A node or subtree whose evaluation waits for a thread, with the window it starts from.
struct D4EvaluationTask {
    OctNode* node;
    int32_t edge;
    int32_t z;
    D4Window window;
};

D4EvaluationTask evaluationTask(OctNode* node, int32_t edge, int32_t z, const float* window) {
    D4EvaluationTask task{node, edge, z, {}};
    std::copy(window, window + 64, task.window);
    return task;
}

// The evaluation above SharedEvaluationDepth - 1: each node as evalD4 does it, but a child at
// that depth becomes a task, and the nodes whose side flags wait for their descendants are
// listed in the order evalD4 would set them (a task's node among them, after its descendants).
void evalD4Top(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z, float* window,
               int32_t depth, std::vector<D4EvaluationTask>& tasks,
               std::vector<OctNode*>& flagsAfter) {
    evalD4Node(start, end, node, edge, z, window, false,
               [&](OctNode* child, int32_t childEdge, int32_t childZ, float* childWindow) {
                   if (depth + 1 >= SharedEvaluationDepth - 1) {
                       tasks.push_back(evaluationTask(child, childEdge, childZ, childWindow));
                       flagsAfter.push_back(child);
                   } else {
                       evalD4Top(start, end, child, childEdge, childZ, childWindow, depth + 1,
                                 tasks, flagsAfter);
                   }
               });
    flagsAfter.push_back(node);
}

} // namespace

void evalD4(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z, float* window) {
    evalD4Node(start, end, node, edge, z, window, true,
               [&](OctNode* child, int32_t childEdge, int32_t childZ, float* childWindow) {
                   evalD4(start, end, child, childEdge, childZ, childWindow);
               });
}

void evalSlabD4(int32_t start, int32_t end) {
    std::printf("eval slab %d/%d\n", start, runConfig.cellsPerAxis);
    D4Window window = {};
    if (!hasRunThreads()) {
        evalD4(start, end, tree.root, runConfig.cellsPerAxis, 0, window);
        return;
    }
    // Every node reads only its neighbours' coefficients and writes only its own values and
    // flags, so the nodes at SharedEvaluationDepth - 1 go to the threads, then the subtrees
    // below them; the flags of those nodes and the nodes above them, which read their
    // children's, follow once all are done, in evalD4's order.
    std::vector<D4EvaluationTask> nodes;
    std::vector<OctNode*> flagsAfter;
    evalD4Top(start, end, tree.root, runConfig.cellsPerAxis, 0, window, 0, nodes, flagsAfter);
    std::vector<std::vector<D4EvaluationTask>> below(nodes.size());
    runThreads->forEachTask(static_cast<int64_t>(nodes.size()), [&](int64_t i) {
        D4EvaluationTask& task = nodes[static_cast<size_t>(i)];
        std::vector<D4EvaluationTask>& subtrees = below[static_cast<size_t>(i)];
        evalD4Node(start, end, task.node, task.edge, task.z, task.window, false,
                   [&](OctNode* child, int32_t childEdge, int32_t childZ, float* childWindow) {
                       subtrees.push_back(evaluationTask(child, childEdge, childZ, childWindow));
                   });
    });
    std::vector<D4EvaluationTask> subtrees;
    for (const std::vector<D4EvaluationTask>& part : below) {
        subtrees.insert(subtrees.end(), part.begin(), part.end());
    }
    runThreads->forEachTask(static_cast<int64_t>(subtrees.size()), [&](int64_t i) {
        D4EvaluationTask& task = subtrees[static_cast<size_t>(i)];
        evalD4(start, end, task.node, task.edge, task.z, task.window);
    });
    for (OctNode* node : flagsAfter) {
        updateSideFlags(node, functionValues(node));
    }
}
