#include "common/point_file.h"
#include "slabwave/config/point_normalisation.h"
#include "slabwave/config/run_config.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/driver.h"
#include "slabwave/pipeline/stage_pipeline.h"
#include "slabwave/pipeline/stages.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "slabwave/wavelet/haar_coefficients.h"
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

// One streamed first pass of depth 4: the wavelet and when a slab's fine levels go.
struct SeamCase {
    const char* name;
    Wavelet wavelet;
    bool lateRelease;
};

const SeamCase seamCases[] = {
    {"D4AtOnce", Wavelet::Daub4, false},
    {"D4Late", Wavelet::Daub4, true},
    {"HaarAtOnce", Wavelet::Haar, false},
    {"HaarLate", Wavelet::Haar, true},
};

// The depth just above those the first pass accumulates: Haar's root is accumulated, daub4
// starts below the unit cube's node.
int32_t firstPassThreshold(Wavelet wavelet) {
    return wavelet == Wavelet::Haar ? HaarFromTheRoot : D4FromTheUnitCube;
}

// The coefficients of every node the first pass accumulates, down to the slab depth.
Coefficients coarseCoefficients() {
    Coefficients result;
    const int32_t threshold = firstPassThreshold(runConfig.wavelet);
    for (const auto& [place, node] : TreeIndex().byPlace) {
        if (place.depth > threshold && place.depth <= runConfig.slabDepth) {
            const float* c = coeffs(node);
            result[place] = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
        }
    }
    return result;
}

// A streamed run of depth 4. Daub4: 64 cells along z in 16 slabs of 4, slab depth 4; Haar: 16
// cells in 4 slabs of 4, slab depth 2.
void settleStreamed(const std::string& path, const SeamCase& seamCase) {
    resetProgramState();
    runConfig.wavelet = seamCase.wavelet;
    runConfig.depth = 4;
    runConfig.stream = true;
    runConfig.late_release = seamCase.lateRelease;
    runConfig.pts = path;
    settleOptions();
}

class FirstPassSeam : public testing::TestWithParam<SeamCase> {
  protected:
    void TearDown() override {
        resetProgramState();
        std::remove(path_.c_str());
    }

    // One file per test: ctest runs the tests of this binary as parallel processes in one
    // directory.
    const std::string path_ = std::string("seam_") + GetParam().name + ".pts";
};

// The box [0, 1]^3 normalises to a cube centred on 0.5, so file z = 0.5 is normalised z = 0.5:
// the plane between two slabs (daub4 slabs 5 and 6, Haar slabs 1 and 2). Reading hands that
// point to the upper slab; insertion puts it in the lower half at every centre plane, so in the
// lower slab's nodes, in a leaf it shares with points of the lower slab. The points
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
// depth and weigh too much there. Haar's pass, which otherwise reads and adds a slab in one
// stage, must then also add a slab only after the next one is inserted, or the lower slab's
// points miss the seam points in their leaf's count.
TEST_P(FirstPassSeam, CoarseCoefficientsMatchOnePassInMemory) {
    const SeamCase& seamCase = GetParam();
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

    settleStreamed(path_, seamCase);
    ASSERT_EQ(runConfig.slabDepth, seamCase.wavelet == Wavelet::Haar ? 2 : 4);
    ASSERT_EQ(runConfig.cellsPerSlab, 4);
    StagePipeline stages = firstPassStages();
    testing::internal::CaptureStdout();
    runPipeline(stages);
    testing::internal::GetCapturedStdout();
    const Coefficients streamed = coarseCoefficients();
    const PointNormalisation used = normalisation;

    // The same points, all inserted (and linked, for daub4) and added at once.
    settleStreamed(path_, seamCase);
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
    if (seamCase.wavelet == Wavelet::Haar) {
        for (StreamPoint& point : points) {
            addPointHaar(point, HaarFromTheRoot);
        }
    } else {
        linkNeighboursAll();
        for (StreamPoint& point : points) {
            addPointD4(point, D4FromTheUnitCube, runConfig.slabDepth);
        }
    }
    const Coefficients inMemory = coarseCoefficients();

    bool allEqual = true;
    for (const auto& [place, expected] : inMemory) {
        const auto found = streamed.find(place);
        const std::array<float, 8> got =
            found == streamed.end() ? std::array<float, 8>{} : found->second;
        if (got != expected) {
            allEqual = false;
            if (seamCase.lateRelease) {
                ADD_FAILURE() << "node depth " << place.depth << " at " << place.x << ", "
                              << place.y << ", " << place.z;
            }
        }
    }
    // Released at once (the default, kept as it is), the fixture shows the difference.
    EXPECT_EQ(allEqual, seamCase.lateRelease);
}

INSTANTIATE_TEST_SUITE_P(ReleaseTiming, FirstPassSeam, testing::ValuesIn(seamCases),
                         [](const testing::TestParamInfo<SeamCase>& param) {
                             return param.param.name;
                         });
