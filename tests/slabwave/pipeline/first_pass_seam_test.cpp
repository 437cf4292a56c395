#include "common/point_file.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/driver.h"
#include "slabwave/pipeline/stage_pipeline.h"
#include "slabwave/pipeline/stages.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "tests/slabwave/tree_fixture.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using Coefficients = std::map<Place, std::array<float, 8>>;

// The coefficients of every node from the unit cube's depth down to the slab depth.
Coefficients coarseCoefficients() {
    Coefficients result;
    for (const auto& [place, node] : TreeIndex().byPlace) {
        if (place.depth > D4FromTheUnitCube && place.depth <= runConfig.slabDepth) {
            const float* c = coeffs(node);
            result[place] = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
        }
    }
    return result;
}

// A streamed daub4 run of depth 4: 64 cells along z in 16 slabs of 4, slab depth 4.
void settleStreamedD4(const std::string& path, bool lateRelease) {
    resetProgramState();
    runConfig.wavelet = Wavelet::Daub4;
    runConfig.depth = 4;
    runConfig.stream = true;
    runConfig.late_release = lateRelease;
    runConfig.pts = path;
    settleOptions();
}

class FirstPassSeam : public testing::TestWithParam<bool> {
  protected:
    void TearDown() override {
        resetProgramState();
        std::remove(path_.c_str());
    }

    // One file per test: ctest runs the tests of this binary as parallel processes in one
    // directory.
    const std::string path_ = std::string("seam_") + (GetParam() ? "late" : "at_once") + ".pts";
};

// The box [0, 1]^3 normalises to a cube centred on 0.5, so file z = 0.5 is normalised z = 0.5:
// slab coordinate 24, the plane between slabs 5 and 6. Reading hands that point to slab 6;
// insertion puts it in the lower half at every centre plane, so in slab 5's nodes. The points
// around it fill the leaf octants on both sides of the plane.
std::vector<PointRecord> seamPoints() {
    std::vector<PointRecord> records;
    const float zs[] = {0.44f, 0.47f, 0.49f, 0.5f, 0.5f, 0.51f, 0.53f, 0.56f};
    for (int i = 0; i < 8; ++i) {
        const float x = 0.43f + 0.02f * static_cast<float>(i % 3);
        const float y = 0.58f - 0.03f * static_cast<float>(i % 2);
        records.push_back({{0.2f, -0.3f, 0.9f}, {x, y, zs[i]}});
    }
    return records;
}

} // namespace

// The first pass adds every point at the depths up to the slab depth as one pass over all the
// points in memory does, the points on a slab plane included, only when a slab's fine levels
// outlive the next slab's points; released at once, those points end their paths at the slab
// depth and weigh too much there.
TEST_P(FirstPassSeam, CoarseCoefficientsMatchOnePassInMemory) {
    const bool lateRelease = GetParam();
    const std::vector<PointRecord> records = seamPoints();
    {
        std::ofstream out(path_, std::ios::binary);
        PointFileHeader header;
        header.boxMin = {0.0f, 0.0f, 0.0f};
        header.boxMax = {1.0f, 1.0f, 1.0f};
        header.numPoints = static_cast<int32_t>(records.size());
        ASSERT_TRUE(writePointHeader(out, header));
        ASSERT_TRUE(writePointRecords(out, records.data(), static_cast<int64_t>(records.size())));
    }

    settleStreamedD4(path_, lateRelease);
    ASSERT_EQ(runConfig.slabDepth, 4);
    ASSERT_EQ(runConfig.cellsPerSlab, 4);
    StagePipeline stages(2);
    stages[0].slabFunction = readSlabStageFirstPass;
    stages[1].slabFunction = d4CoefficientsFirstPass;
    testing::internal::CaptureStdout();
    runPipeline(stages);
    testing::internal::GetCapturedStdout();
    const Coefficients streamed = coarseCoefficients();
    const PointNormalisation used = normalisation;

    // The same points, all inserted, linked and added at once.
    settleStreamedD4(path_, lateRelease);
    std::vector<StreamPoint> points;
    for (const PointRecord& record : records) {
        StreamPoint point;
        point.normal = record.normal;
        point.position = {(record.position.x - used.centre.x) * used.scale + 0.5f,
                          (record.position.y - used.centre.y) * used.scale + 0.5f,
                          (record.position.z - used.centre.z) * used.scale + 0.5f};
        point.weight = 0.0f;
        points.push_back(point);
        insertNormalised(point.position);
    }
    ASSERT_EQ(points[3].position.z, 0.5f);
    linkNeighboursAll();
    for (StreamPoint& point : points) {
        addPointD4(point, D4FromTheUnitCube, runConfig.slabDepth);
    }
    const Coefficients inMemory = coarseCoefficients();

    bool allEqual = true;
    for (const auto& [place, expected] : inMemory) {
        const auto found = streamed.find(place);
        const std::array<float, 8> got =
            found == streamed.end() ? std::array<float, 8>{} : found->second;
        if (got != expected) {
            allEqual = false;
            if (lateRelease) {
                ADD_FAILURE() << "node depth " << place.depth << " at " << place.x << ", "
                              << place.y << ", " << place.z;
            }
        }
    }
    // Released at once (the default, kept as it is), the fixture shows the difference.
    EXPECT_EQ(allEqual, lateRelease);
}

INSTANTIATE_TEST_SUITE_P(ReleaseTiming, FirstPassSeam, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Late" : "AtOnce";
                         });
