#include "slabwave/surface/dual_marching_cubes.h"

#include "common/binary_mesh_record.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/surface/mc_case_table.h"
#include "slabwave/surface/mesh_output.h"
#include "slabwave/wavelet/iso_value.h"
#include "slabwave/wavelet/point_share.h"

namespace {

constexpr int MaxGroupRecords = McEdgeCount + McMaxTriangles;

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

size_t polygoniseDualCube(const DualCell* cells, unsigned char* out) {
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
        p[k] = Vec3f{cellCentre(cell.x, cell.size), cellCentre(cell.y, cell.size),
                     cellCentre(cell.z, cell.size)};
        caseIndex |= above[k] ? (1 << k) : 0;
    }
    if (caseIndex == 0 || caseIndex == 255) {
        return 0;
    }

    const Vec3f centre = normalisation.centre;
    const float scale = normalisation.scale;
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
        const Vec3f q{(d[b] * p[a].x - d[a] * p[b].x) / denominator,
                      (d[b] * p[a].y - d[a] * p[b].y) / denominator,
                      (d[b] * p[a].z - d[a] * p[b].z) / denominator};
        const Vec3f w{(q.x - 0.5f) / scale + centre.x, (q.y - 0.5f) / scale + centre.y,
                      (q.z - 0.5f) / scale + centre.z};
        encodeVertexRecord(record, w);
        record += MeshRecordBytes;
        local[e] = n;
        ++n;
    }
    for (const McTriangle& t : mcCaseTriangles(static_cast<uint8_t>(caseIndex))) {
        encodeTriangleRecord(record, local[t[2]] - n, local[t[1]] - n, local[t[0]] - n);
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
    if (runConfig.surf_near_pts > 0) {
        // The dual vertex: the centre of the 8 cells' centres.
        Vec3f sum{0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 8; ++k) {
            sum = sum + Vec3f{cellCentre(cells[k].x, cells[k].size),
                              cellCentre(cells[k].y, cells[k].size),
                              cellCentre(cells[k].z, cells[k].size)};
        }
        if (!pointsNear(sum * 0.125f, runConfig.surf_near_pts)) {
            return true;
        }
    }
    if (!writeOutput_) {
        return true;
    }
    unsigned char group[MaxGroupRecords * MeshRecordBytes];
    const size_t bytes = polygoniseDualCube(cells, group);
    if (bytes > 0) {
        writeMeshBytes(group, bytes);
        ++groupsWritten;
    }
    return true;
}

void surfaceStage(int32_t a, int32_t b) {
    std::printf("surf slab %d/%d\n", a, runConfig.cellsPerAxis);
    const bool writeOutput = runConfig.to_file;
    if (writeOutput) {
        prepareMeshFileForSlab();
    }
    const bool reconstructHaar = !runConfig.eval_pass && !runConfig.blur;
    {
        MarchingCubesVisitor visitor(a, b, writeOutput);
        DualWalk(visitor, reconstructHaar).walk(tree.root);
    }
    {
        MarchingCubesVisitor visitor(b, writeOutput);
        DualWalk(visitor, reconstructHaar).walk(tree.root);
    }
    if (runConfig.stream) {
        releaseFinishedSlabs(b);
    }
    if (writeOutput && b == runConfig.cellsPerAxis) {
        closeMeshFile();
    }
}
