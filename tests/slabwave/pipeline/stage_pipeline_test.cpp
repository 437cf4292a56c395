/*
 * Checks the order in which a pass runs its stages over the slabs, and how a pass ends normally,
 * without a point file, or after a failure. The stages here do no work: they append their calls to
 * the global list, which the tests compare with a written schedule. The schedule is tested twice,
 * sweep by sweep through sweepStages() and as a whole through runPipeline(), which also opens and
 * closes the point streams. The call list, the failing start and the program's own globals are
 * shared, so SetUp resets them all.
 */
#include "slabwave/config/run_config.h"
#include "slabwave/config/run_status.h"
#include "slabwave/pipeline/driver.h"
#include "slabwave/pipeline/point_reader.h"
#include "slabwave/pipeline/stage_pipeline.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

// (stage, start, end) of every stage call, in call order.
using Calls = std::vector<std::tuple<int, int32_t, int32_t>>;
// Global because a stage is a plain function pointer and has no object in which to keep its calls.
Calls calls;
// The value -1 switches this off, since slabs start at 0 or above.
int32_t failingStart = -1; // a stage called with this start marks the run failed

// The stage number is a template parameter, so each instance is a separate function that knows its
// own place in the pipeline.
template <int Id> void recordingStage(int32_t start, int32_t end) {
    // Recorded before the failure check, so the failing call shows up in the list too.
    calls.emplace_back(Id, start, end);
    if (start == failingStart) {
        failRun("stage %d failed at %d", Id, start);
    }
}

const SlabFunction StageFunctions[3] = {recordingStage<0>, recordingStage<1>, recordingStage<2>};

// Takes at most three stages, the number of functions in the table above.
StagePipeline pipelineOf(int stageCount) {
    StagePipeline stages(static_cast<size_t>(stageCount));
    for (int i = 0; i < stageCount; ++i) {
        stages[static_cast<size_t>(i)].slabFunction = StageFunctions[i];
    }
    return stages;
}

void configure(Wavelet wavelet, int32_t depth, bool stream) {
    runConfig.wavelet = wavelet;
    runConfig.depth = depth;
    runConfig.stream = stream;
    // The derived values, such as cellsPerSlab and cellsPerAxis, come from the options above, so
    // these calls follow them in this order.
    applyConsistencyRules();
    computeNodeLayout();
    deriveRunParameters();
}

class StagePipelineTest : public testing::Test {
  protected:
    void SetUp() override {
        resetProgramState();
        calls.clear();
        failingStart = -1;
        // An empty but well-formed point file: every pass can open it and read its header.
        std::string bytes(28, '\0');
        const float boxMax[3] = {1.0f, 1.0f, 1.0f};
        std::memcpy(bytes.data() + 12, boxMax, 12);
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    void TearDown() override {
        resetProgramState();
        std::remove(path_.c_str());
    }

    // Runs the pass and returns what it printed.
    std::string run(StagePipeline& stages) {
        testing::internal::CaptureStdout();
        runPipeline(stages);
        return testing::internal::GetCapturedStdout();
    }

    // One file per test: ctest runs the tests of this binary as parallel processes in one
    // directory.
    const std::string path_ =
        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pts";
};

// The calls of each sweep, as (stage, slab) with slab = start / cellsPerSlab.
using Sweeps = std::vector<std::vector<std::pair<int, int>>>;

} // namespace

TEST_F(StagePipelineTest, EachStageRunsOneSlabBehindTheOneBefore) {
    struct Case {
        const char* name;
        Wavelet wavelet;
        int32_t depth;
        bool stream;
        int stageCount;
        Sweeps expected;
    };
    // A stage runs once the one before it is two slabs on or has finished. Four slabs and three
    // stages therefore take 4 + 3 - 1 = 6 sweeps. With a single slab each stage finishes at once,
    // which lets the next one run in the same sweep.
    const Case cases[] = {
        {"three stages over 4 slabs",
         Wavelet::Haar,
         4,
         true,
         3,
         {{{0, 0}},
          {{0, 1}, {1, 0}},
          {{0, 2}, {1, 1}, {2, 0}},
          {{0, 3}, {1, 2}, {2, 1}},
          {{1, 3}, {2, 2}},
          {{2, 3}}}},
        {"one stage over 4 slabs",
         Wavelet::Haar,
         4,
         true,
         1,
         {{{0, 0}}, {{0, 1}}, {{0, 2}}, {{0, 3}}}},
        {"stream off, one slab", Wavelet::Haar, 7, false, 3, {{{0, 0}, {1, 0}, {2, 0}}}},
        {"stream off with daub4, two slabs",
         Wavelet::Daub4,
         1,
         false,
         3,
         {{{0, 0}}, {{0, 1}, {1, 0}}, {{1, 1}, {2, 0}}, {{2, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetRunConfig();
        configure(c.wavelet, c.depth, c.stream);
        const int32_t step = runConfig.cellsPerSlab;
        StagePipeline stages = pipelineOf(c.stageCount);
        Sweeps sweeps;
        // The limit of 20 ends the loop if the last stage never finishes; the longest case needs 6
        // sweeps.
        while (!stages.back().isFinished && sweeps.size() < 20) {
            calls.clear();
            sweepStages(stages, step, runConfig.cellsPerAxis);
            // Added even when no stage was called, so that an idle sweep shows up as a difference.
            sweeps.emplace_back();
            for (const auto& [stage, start, end] : calls) {
                EXPECT_EQ(end, start + step);
                sweeps.back().emplace_back(stage, start / step);
            }
        }
        EXPECT_EQ(sweeps, c.expected);
        for (const Stage& stage : stages) {
            EXPECT_TRUE(stage.isFinished);
            EXPECT_EQ(stage.nextStart, runConfig.cellsPerAxis);
        }
    }
}

TEST_F(StagePipelineTest, PassRunsTheStagesInLockstepOverTheFile) {
    configure(Wavelet::Haar, 4, true); // 16 cells, 4 slabs of 4
    runConfig.pts = path_;
    StagePipeline stages = pipelineOf(3);
    EXPECT_EQ(run(stages), "init marching cubes table\n");
    // Twelve calls, three stages times four slabs. Within a sweep the earlier stage goes first: in
    // the third, stage 0 does 8 to 12, stage 1 does 4 to 8 and stage 2 does 0 to 4.
    const Calls expected = {{0, 0, 4}, {0, 4, 8},   {1, 0, 4},   {0, 8, 12},
                            {1, 4, 8}, {2, 0, 4},   {0, 12, 16}, {1, 8, 12},
                            {2, 4, 8}, {1, 12, 16}, {2, 8, 12},  {2, 12, 16}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(streamA.file, nullptr); // both streams closed after the pass
    EXPECT_EQ(streamB.file, nullptr);
}

TEST_F(StagePipelineTest, MissingPointFileRunsNoStage) {
    configure(Wavelet::Haar, 4, true);
    runConfig.pts = "no such file.pts";
    StagePipeline stages = pipelineOf(2);
    EXPECT_EQ(run(stages), "init marching cubes table\n");
    EXPECT_TRUE(calls.empty());
    // At this level a missing file skips the stages but does not count as a failed run.
    EXPECT_FALSE(runStatus.isFailed);
}

TEST_F(StagePipelineTest, FailedStageEndsThePassAtOnce) {
    configure(Wavelet::Haar, 4, true);
    runConfig.pts = path_;
    // Stage 0 reaches start 4 in the second sweep, the same one in which stage 1 would have run
    // its first slab.
    failingStart = 4;
    StagePipeline stages = pipelineOf(2);
    testing::internal::CaptureStderr();
    run(stages);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "stage 0 failed at 4\n");
    const Calls expected = {{0, 0, 4}, {0, 4, 8}}; // stage 1 does not run its first slab
    EXPECT_EQ(calls, expected);
    // The stream is closed on the way out of a failed pass too.
    EXPECT_EQ(streamA.file, nullptr);
}
