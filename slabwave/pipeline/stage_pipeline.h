// Stages and the runner that moves them through the slabs in lockstep, each stage one slab
// behind the one before it, so a stage can rely on its predecessor's results for the slab
// after its own.
#pragma once

#include <cstdint>
#include <vector>

// A per-slab step: called with the slab range [start, end) in cells along z.
using SlabFunction = void (*)(int32_t start, int32_t end);

struct Stage {
    int32_t nextStart = 0;   // start of the next slab range this stage will process
    bool isFinished = false; // set once nextStart reaches cellsPerAxis
    SlabFunction slabFunction = nullptr;
};

using StagePipeline = std::vector<Stage>;

// Runs one pass: prints "init marching cubes table", builds the table, opens streams A and B
// on runConfig.pts, reads the headers and sweeps the stages until the last one is finished;
// closes the streams. If the file cannot be opened no stage runs. The sweep stops early when
// a stage marks the run failed.
void runPipeline(StagePipeline& stages);

// One sweep of the lag rule over the stages (exposed for tests): each unfinished stage runs
// its next slab when it is the first stage, or its predecessor is finished, or its
// predecessor's nextStart is more than one slab ahead of its own.
void sweepStages(StagePipeline& stages, int32_t cellsPerSlab, int32_t cellsPerAxis);
