#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz/, replays every saved regression input through its target, then fuzzes each
# target on a fresh copy of its seed corpus for the given time. Prints a summary and exits
# non-zero when a regression input still fails or the fuzzer found a crash, a timeout or a leak.
# Findings are kept under build-fuzz/findings/<target>/, logs under build-fuzz/logs/.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 60; the targets run side by side)
# FUZZ_FLAGS adds libFuzzer flags to the fuzzing runs, e.g. to go on after the first crash:
#   FUZZ_FLAGS="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1" scripts/fuzz.sh 180
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [seconds-per-target] (a positive whole number)" >&2
    exit 2
fi

bash scripts/install_deps.sh fuzz
compiler="$(command -v clang++ || command -v clang++-14)"

targets=(fuzz_point_file fuzz_point_sort fuzz_obj_lines fuzz_ply_file fuzz_mesh_records
    fuzz_config_tokens fuzz_point_list fuzz_las_file)
build="$root/build-fuzz"
# A build folder configured with another compiler is started afresh (CMake cannot switch).
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$compiler" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
# Without SUITE_WERROR: a warning that only clang gives must not stop the fuzzing.
cmake -S . -B "$build" -DSUITE_FUZZ=ON -DSUITE_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

logs="$build/logs"
findings="$build/findings"
work="$build/work"
rm -rf "$logs" "$work"
mkdir -p "$logs" "$findings" "$work"
# The targets make their scratch directories here; a crashed run cannot remove its own.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
# -close_fd_mask=3 drops the programs' own output; libFuzzer's and the sanitizers' reports stay.
common_flags=(-timeout=20 -rss_limit_mb=2048 -close_fd_mask=3)
read -r -a extra_flags <<<"${FUZZ_FLAGS:-}"

declare -A regression_result
failing_regressions=()
failed=0

# Regressions first: each saved input runs once and must pass.
for target in "${targets[@]}"; do
    folder="$root/fuzz/regressions/$target"
    passed=0
    broken=()
    if [ -d "$folder" ]; then
        for input in "$folder"/*; do
            [ -f "$input" ] || continue
            if "$build/bin/$target" "${common_flags[@]}" "$input" \
                >>"$logs/$target-regressions.log" 2>&1; then
                passed=$((passed + 1))
            else
                broken+=("$input")
                failing_regressions+=("$target: ${input#"$root"/}")
            fi
        done
    fi
    if [ "${#broken[@]}" -gt 0 ]; then
        failed=1
        regression_result[$target]="${passed} pass, ${#broken[@]} FAIL"
    else
        regression_result[$target]="${passed} pass"
    fi
done

# Then the fuzzing, all targets side by side, each on its own copy of its corpus.
declare -A pids
for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    cp -r "$root/fuzz/corpus/$target/." "$work/$target/corpus/"
    "$build/bin/$target" "${common_flags[@]}" "${extra_flags[@]}" -max_total_time="$seconds" \
        -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
        >"$logs/$target.log" 2>&1 &
    pids[$target]=$!
done

echo
printf '%-20s %-34s %-10s %-11s %s\n' target regressions fuzzing executions findings
for target in "${targets[@]}"; do
    status=0
    wait "${pids[$target]}" || status=$?
    # The final statistics line, or with -fork the last progress line ("#N: cov: ...").
    executions="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$target.log" |
        grep -o '[0-9]*$' || true)"
    if [ -z "$executions" ]; then
        executions="$(grep -o '^#[0-9]*' "$logs/$target.log" | tail -n 1 | tr -d '#' || true)"
    fi
    found=0
    for artifact in "$work/$target/artifacts"/*; do
        [ -f "$artifact" ] || continue
        mkdir -p "$findings/$target"
        cp "$artifact" "$findings/$target/"
        found=$((found + 1))
    done
    if [ "$status" -eq 0 ] && [ "$found" -eq 0 ]; then
        result=ok
        where=none
    else
        result="FAILED($status)"
        where="$found in $findings/$target/ (log: $logs/$target.log)"
        failed=1
    fi
    printf '%-20s %-34s %-10s %-11s %s\n' "$target" "${regression_result[$target]}" "$result" \
        "${executions:-?}" "$where"
done
rm -rf "$TMPDIR"
echo
if [ "${#failing_regressions[@]}" -gt 0 ]; then
    echo "regression inputs that still fail (log: $logs/<target>-regressions.log):"
    printf '  %s\n' "${failing_regressions[@]}"
    echo
fi
if [ "$failed" -ne 0 ]; then
    echo "fuzzing found problems: see the findings above and the logs in $logs" >&2
    exit 1
fi
echo "no crash found in $seconds s per target"
