#include "slabwave/pipeline/driver.h"

#include "common/exit_status.h"
#include "common/program_info.h"
#include "slabwave/config/run_config.h"
#include "slabwave/config/run_status.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/pruning.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/point_reader.h"
#include "slabwave/pipeline/stages.h"
#include "slabwave/surface/dual_marching_cubes.h"
#include "slabwave/surface/mesh_output.h"
#include "slabwave/wavelet/blur.h"
#include "slabwave/wavelet/d4_evaluation.h"
#include "slabwave/wavelet/evaluation.h"
#include "slabwave/wavelet/iso_value.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool isHaar() {
    return runConfig.wavelet == Wavelet::Haar;
}

// Milliseconds of a monotonic clock, for the pass times of the report.
int64_t clockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

float secondsBetween(int64_t from, int64_t to) {
    // The difference is taken in 64-bit integers first, so the float has to hold only the length
    // of a pass, not the clock reading: 2500 ms gives 2.5.
    return static_cast<float>(static_cast<float>(to - from) / 1000.0);
}

void addStage(StagePipeline& stages, SlabFunction function) {
    Stage stage;
    stage.slabFunction = function;
    stages.push_back(stage);
}

// The work between the passes: cut, fill, evaluation over the whole grid, blur of the whole
// tree, iso-value.
void betweenPasses() {
    // The cut comes before the fill, so that the fill completes a tree that already ends at
    // slabDepth. No slabs are needed here: the evaluation gets the whole axis as one range.
    cutBelowSlabDepth();
    if (runConfig.fill_in_mem) {
        fillInCoarseTree();
    }
    if (runConfig.eval_pass) {
        if (isHaar()) {
            evalSlabHaar(0, runConfig.cellsPerAxis);
        } else {
            evalSlabD4(0, runConfig.cellsPerAxis);
        }
    }
    if (runConfig.blur) {
        blurAll();
    }
    updateIsoValue();
}

// Without stream nothing runs between t0 and t1, so the first pass time is close to zero. The
// pruned nodes are those of both passes together.
void printReport(int64_t t0, int64_t t1, int64_t t2) {
    std::printf("nodes pruned: %d\n", prunedNodes);
    std::printf("average function value: %f\n", isoValue);
    std::printf("first pass time: %f\n\n", secondsBetween(t0, t1));
    std::printf("second pass time: %f\n\n", secondsBetween(t1, t2));
    std::printf("total time: %f\n\n", secondsBetween(t0, t2));
}

// Every point must have been consumed by each pass's reading stages; a record beyond the
// header's box stops the last slab and would otherwise be dropped without a word.
void checkAllPointsRead(int32_t consumed) {
    // The isFailed test keeps a reader's own, more exact message from being followed by this one.
    // With 1000 records, 998 consumed fails the run; an empty file passes, as 0 < 0 is false.
    if (!runStatus.isFailed && consumed < normalisation.numPoints) {
        failRun("point file %s: only %d of its %d records lie inside the box its header gives; "
                "no surface was written",
                runConfig.pts.c_str(), consumed, normalisation.numPoints);
    }
}

// A cloud too sparse for its depth loses every point to pruning; the surface would be empty
// and the iso-value the average over no point at all.
void checkSomePointSurvivedPruning(int32_t contributed) {
    // An empty point file is let through, since there pruning had no points to delete.
    if (!runStatus.isFailed && runConfig.prune && normalisation.numPoints > 0 && contributed == 0) {
        failRun("point file %s: pruning deleted every part of the tree that held points (%d "
                "nodes pruned): at depth %d no cell holds more than two points or has dense "
                "neighbours, so nothing counts as supported. No surface was written; try a "
                "lower depth, or prune f",
                runConfig.pts.c_str(), prunedNodes, runConfig.depth);
    }
}

// The passes of one run, after its parameters were checked; returns the exit status.
int runPasses() {
    pointFileIdentity = PointFileIdentity{};
    const PointFileCheck fileCheck = checkPointFile(runConfig.pts, &pointFileIdentity);
    // A malformed file ends the run before any stage starts; checkPointFile has already reported
    // it. An unopenable one goes on through the passes and gets its message and exit status at the
    // end.
    if (fileCheck == PointFileCheck::Malformed) {
        pointFileIdentity = PointFileIdentity{};
        return ExitRefused;
    }

    const int64_t t0 = clockMilliseconds();
    if (runConfig.stream) {
        std::printf("starting first pass\n");
        std::printf("depth of tree in first pass: %d\n", runConfig.slabDepth);
        StagePipeline stages = firstPassStages();
        runPipeline(stages);
        // The record count is worth comparing only when the file could be opened and its header
        // was accepted.
        if (fileCheck == PointFileCheck::Usable) {
            checkAllPointsRead(stageCounters.readFirstPass);
            checkSomePointSurvivedPruning(stageCounters.contributedFirstPass);
        }
        // The checks above may have failed the run just now, so the status is tested here and not
        // only inside them.
        if (!runStatus.isFailed) {
            betweenPasses();
        }
    }
    const int64_t t1 = clockMilliseconds();
    if (!runStatus.isFailed) {
        std::printf("starting second pass\n");
        std::printf("depth of tree in second pass: %d\n", runConfig.treeDepth);
        StagePipeline stages = secondPassStages();
        runPipeline(stages);
        if (fileCheck == PointFileCheck::Usable) {
            checkAllPointsRead(stageCounters.readSecondPass);
            checkSomePointSurvivedPruning(stageCounters.contributedSecondPass);
        }
    }
    const int64_t t2 = clockMilliseconds();
    // This must come before finishMeshOutput, because a change found here fails the run and so
    // alters the argument passed there. It also needs pointFileIdentity, which the next line
    // clears.
    checkPointFileUnchanged(runConfig.pts);
    pointFileIdentity = PointFileIdentity{};
    finishMeshOutput(!runStatus.isFailed);
    // The status is read again here, so a failure recorded while the output is being finished also
    // yields ExitFailed and no report.
    if (runStatus.isFailed) {
        return ExitFailed;
    }
    printReport(t0, t1, t2);
    // checkPointFile returns Unopenable without failing the run, so runStatus does not show it and
    // the exit status has to be chosen here.
    if (fileCheck == PointFileCheck::Unopenable) {
        std::fprintf(stderr, "point file %s cannot be opened; no surface was written\n",
                     runConfig.pts.c_str());
        return ExitFailed;
    }
    return ExitSuccess;
}

} // namespace

StagePipeline firstPassStages() {
    StagePipeline stages;
    // Haar reads and adds a slab in one stage, unless a stage must come between or late_release
    // asks for a slab's points to be added only once the next slab's points are in the tree: a
    // point on the plane between two slabs, read with the upper one, is counted in a leaf of the
    // lower one, whose points must see that count.
    if (isHaar() && !runConfig.prune && !runConfig.late_release) {
        addStage(stages, buildAndCoefficientsFirstPass);
    } else {
        addStage(stages, readSlabStageFirstPass);
        if (runConfig.prune) {
            addStage(stages, pruneStage);
        }
        if (isHaar()) {
            addStage(stages, haarCoefficientsFirstPass);
        } else {
            addStage(stages, d4CoefficientsFirstPass);
        }
    }
    return stages;
}

StagePipeline secondPassStages() {
    StagePipeline stages;
    if (isHaar() && !runConfig.prune) {
        addStage(stages, buildAndCoefficientsSecondPass);
    } else {
        addStage(stages, readSlabStageSecondPass);
        if (runConfig.prune) {
            addStage(stages, pruneStage);
        }
        if (isHaar()) {
            addStage(stages, haarCoefficientsSecondPass);
        } else {
            addStage(stages, d4CoefficientsSecondPass);
        }
    }
    if (runConfig.eval_pass) {
        addStage(stages, isHaar() ? evalSlabHaar : evalSlabD4);
    }
    if (runConfig.blur) {
        addStage(stages, blurSlabStage);
    }
    // With stream, betweenPasses has already called updateIsoValue, so this stage would be one too
    // many.
    if (!runConfig.blur && !runConfig.stream) {
        addStage(stages, isoValueStage);
    }
    // The surface comes last in the list, after the stages that evaluate and blur the slab.
    addStage(stages, surfaceStage);
    return stages;
}

int runReconstruction() {
    // The order counts: the rules may still change the options, the node layout is computed from
    // the settled options, and createRoot takes its block size from that layout. A refusal below
    // happens before threads are set up.
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
    if (!checkRunParameters()) {
        return ExitRefused;
    }
    // The stages share their work over these threads for the length of the run.
    WorkThreads threads(runConfig.threads > 0 ? runConfig.threads : availableCores());
    // The thread count is the option when positive, else the available cores. runThreads points to
    // a local object, so it is valid only during runPasses and is nulled before that object goes
    // out of scope.
    runThreads = &threads;
    const int status = runPasses();
    runThreads = nullptr;
    return status;
}

int runProgram(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "slabwave", helpText())) {
        return ExitSuccess;
    }
    std::vector<std::string> tokens;
    for (int i = 1; i < argc; ++i) {
        tokens.emplace_back(argv[i]);
    }
    switch (applyOptions(tokens)) {
    case OptionsOutcome::Usage:
        return ExitSuccess;
    case OptionsOutcome::Error:
        return ExitRefused;
    case OptionsOutcome::Run:
        break;
    }
    // A failed run also reaches the wait below and returns its status after it; usage and option
    // errors have returned earlier without waiting.
    const int status = runReconstruction();
    std::fflush(stdout);
    if (runConfig.stay_open) {
        // Wait for a key: the end of a line on standard input (or its end).
        std::printf("Press Enter to continue . . .\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    }
    return status;
}

void resetProgramState() {
    resetRunConfig();
    releaseTree();
    runStatus = RunStatus{};
    stageCounters = StageCounters{};
    normalisation = PointNormalisation{};
    // Both streams are closed before they are overwritten, because the assignment below would lose
    // the open file pointer. The assignment is still needed: closing leaves a held point in place,
    // and the next run would read it as its first.
    closePointStream(streamA);
    closePointStream(streamB);
    pointFileIdentity = PointFileIdentity{};
    streamA = PointStream{};
    streamB = PointStream{};
    resetIsoValue();
    resetMeshOutput();
    resetPruning();
}
