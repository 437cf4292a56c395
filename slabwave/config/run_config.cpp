// The process-wide run configuration and node layout, and their start state.
#include "slabwave/config/run_config.h"

RunConfig runConfig;
NodeLayout nodeLayout;

void resetRunConfig() {
    runConfig = RunConfig{};
    nodeLayout = NodeLayout{};
}
