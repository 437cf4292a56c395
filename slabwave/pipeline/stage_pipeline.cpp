/*
 * Drives the stages through one pass in repeated sweeps, each moving a stage on by at most one
 * slab. Progress is kept in the Stage entries, so a pipeline whose last stage is already finished
 * sweeps nothing.
 */
#include "slabwave/pipeline/stage_pipeline.h"

#include "slabwave/config/run_config.h"
#include "slabwave/config/run_status.h"
#include "slabwave/pipeline/point_reader.h"
#include "slabwave/surface/mc_case_table.h"

#include <cstdio>

void sweepStages(StagePipeline& stages, int32_t cellsPerSlab, int32_t cellsPerAxis) {
    for (size_t i = 0; i < stages.size() && !runStatus.isFailed; ++i) {
        Stage& stage = stages[i];
        if (stage.isFinished) {
            continue;
        }
        if (i > 0) {
            const Stage& before = stages[i - 1];
            // With 64-cell slabs, the first sweep takes stage 0 to 64 and stage 1 waits, as 64 <=
            // 0 + 64; the second takes stage 0 to 128, then stage 1 runs [0, 64).
            if (!before.isFinished && before.nextStart <= stage.nextStart + cellsPerSlab) {
                continue;
            }
        }
        stage.slabFunction(stage.nextStart, stage.nextStart + cellsPerSlab);
        stage.nextStart += cellsPerSlab;
        if (stage.nextStart >= cellsPerAxis) {
            stage.isFinished = true;
        }
    }
}

void runPipeline(StagePipeline& stages) {
    std::printf("init marching cubes table\n");
    buildMcCaseTable(runConfig.manifold);
    if (!openPointStream(streamA, runConfig.pts)) {
        return;
    }
    if (!openPointStream(streamB, runConfig.pts)) {
        closePointStream(streamA);
        return;
    }
    if (readHeaders(streamA, streamB)) {
        // A stage gets its final slab only once its predecessor is finished, so the last stage's
        // flag covers them all.
        while (!stages.empty() && !stages.back().isFinished && !runStatus.isFailed) {
            sweepStages(stages, runConfig.cellsPerSlab, runConfig.cellsPerAxis);
        }
    } else {
        failRun("point file %s is shorter than its header", runConfig.pts.c_str());
    }
    closePointStream(streamA);
    closePointStream(streamB);
}
