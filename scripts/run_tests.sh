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
status=0
ctest --output-on-failure -j "$(nproc)" || status=$?
# ctest marks a skipped test without its reason; the test's own output holds it, between the
# line ending in "Skipped" and the "[  SKIPPED ]" line. Show each one so no skip is silent.
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
    /^\[  SKIPPED \]/ { if (inReason) print "skipped: " name ": " reason; inReason = 0 }
    inReason { reason = reason (reason == "" ? "" : " ") $0 }
    /: Skipped$/ { inReason = 1; reason = "" }
' Testing/Temporary/LastTest.log
exit "$status"
