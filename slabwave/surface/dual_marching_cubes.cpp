#include "slabwave/surface/dual_marching_cubes.h"

#include "common/binary_mesh_record.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/tree.h"
#include "slabwave/surface/mc_case_table.h"
#include "slabwave/surface/mesh_output.h"
#include "slabwave/wavelet/iso_value.h"
#include "slabwave/wavelet/point_share.h"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr int MaxGroupRecords = McEdgeCount + McMaxTriangles;

// With manifold on, no crossing lies nearer to either end of its edge than this fraction of the
// edge. A corner whose value is all but the iso-value otherwise draws the crossings of all its
// edges onto its own centre, where single precision rounds them to one point or a few: crossings
// of different edges then weld into one vertex, and the surface around that corner folds onto
// itself, leaving edges of four triangles and pairs of triangles on the same three vertices.
// Kept this far off, the crossings of different edges lie some units in the last place apart
// even in cells of 2^-13 of the root, and no crossing moves by more than this fraction of its
// edge.
constexpr float CornerGap = 1.0f / 256.0f;

// The point CornerGap of the way from near to far.
Vec3f offCorner(const Vec3f& near, const Vec3f& far) {
    return Vec3f{near.x + (far.x - near.x) * CornerGap, near.y + (far.y - near.y) * CornerGap,
                 near.z + (far.z - near.z) * CornerGap};
}

// Whether two crossed edges of the cube join the same two cells (corners that are copies of one
// larger cell, at a change of depth): then sameEdge[e] is, for every crossed edge e, the lowest
// crossed edge between the same two cells. Such edges carry one crossing, the same point.
bool sharedCrossings(const DualCell* cells, const bool* above, int8_t (&sameEdge)[McEdgeCount]) {
    int cellOf[8];
    bool repeated = false;
    for (int k = 0; k < 8; ++k) {
        cellOf[k] = k;
        for (int j = 0; j < k; ++j) {
            if (cells[j].x == cells[k].x && cells[j].y == cells[k].y && cells[j].z == cells[k].z &&
                cells[j].size == cells[k].size) {
                cellOf[k] = j;
                repeated = true;
                break;
            }
        }
    }
    if (!repeated) {
        return false;
    }
    bool shared = false;
    for (int e = 0; e < McEdgeCount; ++e) {
        sameEdge[e] = static_cast<int8_t>(e);
        const int a = McEdges[e][0];
        const int b = McEdges[e][1];
        if (above[a] == above[b]) {
            continue;
        }
        for (int f = 0; f < e; ++f) {
            const int c = McEdges[f][0];
            const int d = McEdges[f][1];
            const bool same = (cellOf[a] == cellOf[c] && cellOf[b] == cellOf[d]) ||
                              (cellOf[a] == cellOf[d] && cellOf[b] == cellOf[c]);
            if (same && above[c] != above[d]) {
                sameEdge[e] = static_cast<int8_t>(f);
                shared = true;
                break;
            }
        }
    }
    return shared;
}

// Centre of a cell in normalised coordinates, in single precision.
float cellCentre(int16_t coordinate, int16_t size) {
    return (static_cast<float>(coordinate) + static_cast<float>(size) * 0.5f) * runConfig.cellSize -
           runConfig.gridOffset;
}

} // namespace

bool MarchingCubesVisitor::visitCell(const DualCell& c0) {
    if (!cellInSlab(c0)) {
        return false;
    }
    if (nodeLayout.sideFlags >= 0 && c0.node != nullptr && c0.depth - 1 > runConfig.slabDepth) {
        return *sideFlags(c0.node) == BothSides;
    }
    return true;
}

size_t polygoniseDualCube(const DualCell* cells, unsigned char* out, unsigned char triangleTag) {
    float d[8];
    Vec3f p[8];
    bool above[8];
    int caseIndex = 0;
    for (int k = 0; k < 8; ++k) {
        const DualCell& cell = cells[k];
        const float v = runConfig.blur ? *cell.blurSlot : cell.value;
        d[k] = static_cast<float>((static_cast<double>(v) - isoValue) *
                                  static_cast<double>(cell.size));
        above[k] = d[k] >= 0.0f;
        caseIndex |= above[k] ? (1 << k) : 0;
    }
    if (caseIndex == 0 || caseIndex == 255) {
        return 0; // not crossed (most cubes): no corner centre is needed
    }
    for (int k = 0; k < 8; ++k) {
        const DualCell& cell = cells[k];
        p[k] = Vec3f{cellCentre(cell.x, cell.size), cellCentre(cell.y, cell.size),
                     cellCentre(cell.z, cell.size)};
    }

    const Vec3f centre = normalisation.centre;
    const float scale = normalisation.scale;
    const bool manifold = runConfig.manifold;
    int local[McEdgeCount];
    int32_t n = 0;
    unsigned char* record = out;
    for (int e = 0; e < McEdgeCount; ++e) {
        const int a = McEdges[e][0];
        const int b = McEdges[e][1];
        if (above[a] == above[b]) {
            continue;
        }
        const float denominator = d[b] - d[a];
        Vec3f q{(d[b] * p[a].x - d[a] * p[b].x) / denominator,
                (d[b] * p[a].y - d[a] * p[b].y) / denominator,
                (d[b] * p[a].z - d[a] * p[b].z) / denominator};
        if (manifold) {
            // Measured from the corner below, so that the edge of two cells gives the same
            // point in every cube that holds it, whichever end comes first there.
            const int low = above[a] ? b : a;
            const int high = above[a] ? a : b;
            const float span = d[high] - d[low];
            if (-d[low] < CornerGap * span) {
                q = offCorner(p[low], p[high]);
            } else if (d[high] < CornerGap * span) {
                q = offCorner(p[high], p[low]);
            }
        }
        const Vec3f w{(q.x - 0.5f) / scale + centre.x, (q.y - 0.5f) / scale + centre.y,
                      (q.z - 0.5f) / scale + centre.z};
        encodeVertexRecord(record, w);
        record += MeshRecordBytes;
        local[e] = n;
        ++n;
    }
    std::span<const McTriangle> triangles = mcCaseTriangles(static_cast<uint8_t>(caseIndex));
    McTriangle merged[McMaxTriangles];
    int8_t sameEdge[McEdgeCount];
    if (manifold && sharedCrossings(cells, above, sameEdge)) {
        triangles = {merged, static_cast<size_t>(mergedCaseTriangles(
                                 static_cast<uint8_t>(caseIndex), sameEdge, merged))};
        if (triangles.empty()) {
            return 0; // every loop shrank to a segment or a point
        }
    }
    for (const McTriangle& t : triangles) {
        encodeTriangleRecord(record, local[t[2]] - n, local[t[1]] - n, local[t[0]] - n,
                             triangleTag);
        record += MeshRecordBytes;
    }
    return static_cast<size_t>(record - out);
}

bool MarchingCubesVisitor::visitVertex(const DualCell* cells) {
    if (!vertexInSlab(cells)) {
        return false;
    }
    bool allPointless = true;
    for (int k = 0; k < 8; ++k) {
        if (cells[k].node != nullptr) {
            return true;
        }
        allPointless = allPointless && cells[k].points == 0;
    }
    if (runConfig.surf_at_pts && allPointless) {
        return true;
    }
    unsigned char triangleTag = TriangleTag;
    if (runConfig.surf_near_pts > 0) {
        // The dual vertex: the centre of the 8 cells' centres.
        Vec3f sum{0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 8; ++k) {
            sum = sum + Vec3f{cellCentre(cells[k].x, cells[k].size),
                              cellCentre(cells[k].y, cells[k].size),
                              cellCentre(cells[k].z, cells[k].size)};
        }
        if (!pointsNear(sum * 0.125f, runConfig.surf_near_pts)) {
            if (!runConfig.mark_far) {
                return true;
            }
            triangleTag = FarTriangleTag;
        }
    }
    if (!writeOutput_) {
        return true;
    }
    unsigned char group[MaxGroupRecords * MeshRecordBytes];
    const size_t bytes = polygoniseDualCube(cells, group, triangleTag);
    if (bytes > 0) {
        if (buffer_ != nullptr) {
            buffer_->insert(buffer_->end(), group, group + bytes);
        } else {
            writeMeshBytes(group, bytes);
        }
        ++groupsWritten;
    }
    return true;
}

namespace {

// The operations whose cells all lie this many depths above the slab depth or deeper are the
// tasks of a threaded surface walk.
constexpr int32_t SurfaceTaskDepthAboveSlab = 1;

// Tasks per thread that run together before their groups are written, so that the buffered
// output (this batch's and the one before, waiting to be written) stays a small part of the
// slab's.
constexpr size_t SurfaceTasksPerThread = 64;

// The threaded form of one surface walk. The walk's upper part runs on the calling thread and
// hands every operation at the task depth to add; the operations run on the threads in
// batches, each collecting its groups in a buffer of its own, and the buffers are written in
// walk order, each after the groups the upper part made before its operation. So the bytes
// are those of the one-thread walk. A batch's buffers are written by the calling thread while
// the threads run the next batch, before it takes tasks of its own.
class SurfaceTasks {
  public:
    SurfaceTasks(MarchingCubesVisitor& upper, const DualWalk& walk,
                 std::function<MarchingCubesVisitor()> makeVisitor)
        : upper_(upper), walk_(walk), makeVisitor_(std::move(makeVisitor)) {
        before_.emplace_back();
        upper_.collectInto(&before_.back());
    }

    void add(const DeferredDualCall& call) {
        calls_.push_back(call);
        before_.emplace_back();
        upper_.collectInto(&before_.back());
        if (calls_.size() >= SurfaceTasksPerThread * static_cast<size_t>(runThreads->count())) {
            runBatch();
        }
    }

    // Runs what is left and writes the upper part's last groups.
    void finish() {
        runBatch();
        writeWaiting();
        writeBuffer(before_.back());
        before_.back().clear();
    }

  private:
    void runBatch() {
        made_.assign(calls_.size(), {});
        runThreads->forEachTask(
            static_cast<int64_t>(calls_.size()),
            [&](int64_t i) {
                const auto k = static_cast<size_t>(i);
                MarchingCubesVisitor visitor = makeVisitor_();
                visitor.collectInto(&made_[k]);
                walk_.runDeferred(calls_[k], visitor);
            },
            [this] { writeWaiting(); });
        for (size_t k = 0; k < calls_.size(); ++k) {
            waiting_.push_back(std::move(before_[k]));
            waiting_.push_back(std::move(made_[k]));
        }
        std::vector<unsigned char> last = std::move(before_.back());
        before_.clear();
        before_.push_back(std::move(last));
        upper_.collectInto(&before_.back());
        calls_.clear();
        made_.clear();
    }

    // The buffers of the batch run last, in order.
    void writeWaiting() {
        for (const std::vector<unsigned char>& bytes : waiting_) {
            writeBuffer(bytes);
        }
        waiting_.clear();
    }

    static void writeBuffer(const std::vector<unsigned char>& bytes) {
        if (!bytes.empty()) {
            writeMeshBytes(bytes.data(), bytes.size());
        }
    }

    MarchingCubesVisitor& upper_;
    const DualWalk& walk_;
    std::function<MarchingCubesVisitor()> makeVisitor_;
    std::vector<DeferredDualCall> calls_;
    // before_[k]: the groups the upper part made just before call k (the last: since the
    // last call).
    std::vector<std::vector<unsigned char>> before_;
    std::vector<std::vector<unsigned char>> made_;
    std::vector<std::vector<unsigned char>> waiting_; // of the batch before, to be written
};

// One walk of the surface stage: the slab [start, end), or the plane start when end is start.
void surfaceWalk(int32_t start, int32_t end, bool writeOutput, bool reconstructHaar) {
    const auto makeVisitor = [start, end, writeOutput] {
        return start == end ? MarchingCubesVisitor(start, writeOutput)
                            : MarchingCubesVisitor(start, end, writeOutput);
    };
    MarchingCubesVisitor visitor = makeVisitor();
    DualWalk walk(visitor, reconstructHaar);
    if (!hasRunThreads() || !writeOutput) {
        walk.walk(tree.root);
        return;
    }
    SurfaceTasks tasks(visitor, walk, makeVisitor);
    walk.walkDeferring(tree.root, std::max(runConfig.slabDepth - SurfaceTaskDepthAboveSlab, 1),
                       [&](const DeferredDualCall& call) { tasks.add(call); });
    tasks.finish();
}

} // namespace

void surfaceStage(int32_t a, int32_t b) {
    std::printf("surf slab %d/%d\n", a, runConfig.cellsPerAxis);
    const bool writeOutput = runConfig.to_file;
    if (writeOutput) {
        prepareMeshFileForSlab();
    }
    const bool reconstructHaar = !runConfig.eval_pass && !runConfig.blur;
    surfaceWalk(a, b, writeOutput, reconstructHaar);
    surfaceWalk(b, b, writeOutput, reconstructHaar);
    if (runConfig.stream) {
        releaseFinishedSlabs(b);
    }
    if (writeOutput && b == runConfig.cellsPerAxis) {
        closeMeshFile();
    }
}
