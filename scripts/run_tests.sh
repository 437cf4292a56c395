#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
# Usage: scripts/run_tests.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
build="${1:-build}"
shift || true
cmake -S . -B "$build" -DSUITE_WERROR=ON "$@"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
