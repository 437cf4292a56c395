// The reconstruction driver: run parameters, the two passes with their stage lists, the work
// between them, the timings and the report; and the program's entry sequence.
#pragma once

#include "slabwave/pipeline/stage_pipeline.h"

#include <string>
#include <vector>

// The stage list of the first (streaming) pass for the current options.
StagePipeline firstPassStages();

// The stage list of the second pass for the current options.
StagePipeline secondPassStages();

// Runs the whole reconstruction for runConfig as the options left it. Returns the exit
// status: 0 when the surface was written (or nothing was asked), non-zero when the point
// file could not be used or an output could not be written (reported on standard error).
int runReconstruction();

// The entry sequence: tokens from arguments 1 to n-1, options, reconstruction, then the wait
// for a key with stay_open. Returns the program's exit status.
int runProgram(int argc, char** argv);

// Puts every process-wide record of a run back to its start state (for tests).
void resetProgramState();
