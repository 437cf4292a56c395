#!/usr/bin/env bash
# Measures every program of the suite on generated data and prints a markdown table: wall
# time, points (records) per second and peak memory, with the time to read the point file once
# as a floor that no streaming pass can beat. Inputs come from meshgen: a sphere mesh of about
# N triangles for meshcloud, N sampled points for cloudorder and slabwave, and a binary mesh of
# about N records for meshtext. slabwave runs with both bases at each depth of
# $BENCH_DEPTHS (default "8 9 10"). cloudorder and slabwave run twice, on one thread and on
# every core the machine has. A second table shows how slabwave at depth 9 scales with the
# number of threads (1, 2, 4, 8 and every core) on $BENCH_SCALING_POINTS points (default
# 10000000; none with 0).
# Usage: scripts/benchmark.sh [--write] [points ...]   (default: 1000000 10000000 30000000)
# With --write the table also goes to BENCHMARKS.md with a description of the machine.
# The build goes to $BENCH_BUILD (default build/), the data to <build>/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
build="${BENCH_BUILD:-build}"
write=0
if [ "${1:-}" = "--write" ]; then
    write=1
    shift
fi
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000000 10000000 30000000)
read -r -a depths <<<"${BENCH_DEPTHS:-8 9 10}"
scaling_points="${BENCH_SCALING_POINTS:-10000000}"
cores=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target meshgen meshcloud cloudorder meshtext slabwave >/dev/null
bin="$PWD/$build/bin"
data="$PWD/$build/bench"
mkdir -p "$data"

# measure <command...>: runs the command in $data with its output discarded and sets
# wall (seconds) and peak (KiB of resident memory at most).
if /usr/bin/time -v true >/dev/null 2>&1; then
    measure() {
        local report="$data/time.txt"
        local start end
        start=$(date +%s.%N)
        (cd "$data" && /usr/bin/time -v -o "$report" "$@" >/dev/null)
        end=$(date +%s.%N)
        wall=$(echo "$start $end" | awk '{printf "%.3f", $2 - $1}')
        peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    }
else
    measure() {
        local line
        line=$(cd "$data" && python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
print(f"{wall:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
        )
        wall=${line% *}
        peak=${line#* }
    }
fi

row() { # program, points, wall, peak
    awk -v p="$1" -v n="$2" -v w="$3" -v m="$4" 'BEGIN {
        rate = (w > 0) ? sprintf("%.0f", n / w) : "-";
        printf "| %s | %d | %.3f s | %s | %.1f MiB |\n", p, n, w, rate, m / 1024 }'
}

table() {
echo "| program | points | wall time | points/second | peak memory |"
echo "|---|---|---|---|---|"
for n in "${sizes[@]}"; do
    "$bin/meshgen" obj sphere "$n" "$data/sphere_$n.obj" >/dev/null
    "$bin/meshgen" pts sphere "$n" "$data/cloud_$n.pts" >/dev/null
    "$bin/meshgen" bobj sphere "$((n / 4))" "$data/mesh_$n.bobj" >/dev/null
    triangles=$(grep -c '^f ' "$data/sphere_$n.obj")
    records=$(($(stat -c %s "$data/mesh_$n.bobj") / 13))

    measure cat "cloud_$n.pts"
    row "read floor (cat .pts)" "$n" "$wall" "$peak"
    measure "$bin/meshcloud" "sphere_$n.obj"
    row meshcloud "$triangles" "$wall" "$peak"
    measure "$bin/cloudorder" --threads 1 "cloud_$n.pts" "sorted_$n.pts"
    row "cloudorder, 1 thread" "$n" "$wall" "$peak"
    measure "$bin/cloudorder" --threads "$cores" "cloud_$n.pts" "sorted_$n.pts"
    row "cloudorder, $cores threads" "$n" "$wall" "$peak"
    measure "$bin/meshtext" "mesh_$n.bobj"
    row "meshtext (records)" "$records" "$wall" "$peak"
    for depth in "${depths[@]}"; do
        for wavelet in haar daub4; do
            for threads in 1 "$cores"; do
                measure "$bin/slabwave" pts "sorted_$n.pts" depth "$depth" wavelet "$wavelet" \
                    threads "$threads"
                row "slabwave $wavelet depth $depth, $threads thread$([ "$threads" = 1 ] || echo s)" \
                    "$n" "$wall" "$peak"
            done
        done
    done
    rm -f "$data"/*_"$n".* "$data"/output*.bobj "$data/time.txt"
done
}

# The scaling table: slabwave at depth 9 with each basis on 1, 2, 4, 8 and every core, the
# speed-up over one thread, and the time to read the point file once.
scaling() {
    local n=$scaling_points
    "$bin/meshgen" pts sphere "$n" "$data/cloud_$n.pts" >/dev/null
    (cd "$data" && "$bin/cloudorder" "cloud_$n.pts" >/dev/null)
    measure cat "cloud_$n.pts"
    local floor=$wall
    local counts=(1 2 4 8)
    [ "$cores" -le 8 ] || counts+=("$cores")
    local -A first=()
    echo "| threads | haar depth 9 | speed-up | daub4 depth 9 | speed-up |"
    echo "|---|---|---|---|---|"
    for threads in "${counts[@]}"; do
        local cells=""
        for wavelet in haar daub4; do
            measure "$bin/slabwave" pts "cloud_$n.pts" depth 9 wavelet "$wavelet" threads "$threads"
            [ -n "${first[$wavelet]:-}" ] || first[$wavelet]=$wall
            cells="$cells$(awk -v w="$wall" -v f="${first[$wavelet]}" 'BEGIN {
                printf " | %.3f s | %.2fx", w, (w > 0) ? f / w : 0 }')"
        done
        echo "| $threads$cells |"
    done
    echo "| read floor (cat .pts) | $floor s | | | |"
    rm -f "$data"/*_"$n".* "$data"/output*.bobj "$data/time.txt"
}

if [ "$write" -eq 1 ]; then
    result=$(table | tee /dev/stderr)
    scaled=""
    if [ "$scaling_points" -gt 0 ]; then
        scaled=$(scaling | tee /dev/stderr)
    fi
    {
        echo "# Benchmarks"
        echo
        echo "Produced by \`bash scripts/benchmark.sh --write\` (Release build, default options"
        echo "except those shown; inputs generated by meshgen; peak memory is the maximum resident"
        echo "set size). Machine: $(nproc) logical CPUs,"
        echo "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo),"
        echo "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory, $(uname -sr)."
        echo 'cloudorder and slabwave share their work over threads (`--threads N`, `threads N`);'
        echo "the rows name the count. The other programs are single-threaded. Points per second"
        echo "for meshcloud and meshtext count triangles and records."
        echo
        echo "$result"
        if [ -n "$scaled" ]; then
            echo
            echo "## Scaling with threads"
            echo
            echo "slabwave at depth 9 on $scaling_points points (a sorted sphere), by number of threads."
            echo
            echo "$scaled"
        fi
    } >BENCHMARKS.md
else
    table
    if [ "$scaling_points" -gt 0 ]; then
        echo
        scaling
    fi
fi
rmdir "$data" 2>/dev/null || true
