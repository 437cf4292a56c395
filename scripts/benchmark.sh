#!/usr/bin/env bash
# Measures every program of the suite on generated data and prints a markdown table: wall
# time, points (records) per second and peak memory, with the time to read the point file once
# as a floor that no streaming pass can beat. Inputs come from meshgen: a sphere mesh of about
# N triangles for meshcloud, N sampled points for cloudorder and slabwave, and a binary mesh of
# about N records for meshtext. slabwave runs with both bases at each depth of
# $BENCH_DEPTHS (default "8 9 10"). cloudorder and slabwave run twice, on one thread and on
# every core the machine has. A second table shows how slabwave at depth 9 scales with the
# number of threads (1, 2, 4, 8 and every core) on $BENCH_SCALING_POINTS points (default
# 10000000; none with 0), each cell the median of $BENCH_SCALING_ROUNDS rounds (default 3).
# A third part runs the in-core peers, screened Poisson of Open3D and
# of MeshLab's command-line server, on the sorted sphere clouds of $BENCH_PEER_POINTS points
# (default "1000000 10000000") at each depth of $BENCH_PEER_DEPTHS (default "8 9"), on every
# core (their default, and with passive waits) and on one, and sets the whole pipeline of the
# suite on those clouds beside them.
# Usage: scripts/benchmark.sh [--write] [--no-peers | --peers-only] [points ...]
#   (default points: 1000000 10000000 30000000)
# With --write the tables also go to BENCHMARKS.md with a description of the machine; with
# --peers-only only the peer part is run, and --write replaces just that section of the file.
# --no-peers (or BENCH_PEERS=0) leaves the peers out (--write then keeps the file's peer
# section as it is). With $BENCH_LOCK naming a file, every
# measured run holds a lock on it (flock), so that timing runs on a shared machine take turns.
# A peer run still going after $BENCH_PEER_TIMEOUT seconds (default 300) is stopped.
# The build goes to $BENCH_BUILD (default build/), the data to <build>/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
write=0
peers="${BENCH_PEERS:-1}"
peers_only=0
while [ $# -gt 0 ]; do
    case $1 in
    --write) write=1 ;;
    --no-peers) peers=0 ;;
    --peers-only) peers_only=1 ;;
    *) break ;;
    esac
    shift
done
if [ "$peers_only" -eq 1 ] && [ "$peers" = 0 ]; then
    echo "benchmark.sh: --peers-only with the peers left out leaves nothing to run" >&2
    exit 2
fi
if [ "$peers" = 0 ]; then
    bash scripts/install_deps.sh
else
    bash scripts/install_deps.sh peers
fi
build="${BENCH_BUILD:-build}"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000000 10000000 30000000)
read -r -a depths <<<"${BENCH_DEPTHS:-8 9 10}"
scaling_points="${BENCH_SCALING_POINTS:-10000000}"
scaling_rounds="${BENCH_SCALING_ROUNDS:-3}"
read -r -a peer_sizes <<<"${BENCH_PEER_POINTS:-1000000 10000000}"
read -r -a peer_depths <<<"${BENCH_PEER_DEPTHS:-8 9}"
peer_timeout="${BENCH_PEER_TIMEOUT:-300}"
cores=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# reconstruct (placed in bin/ when configuring) runs meshweld beside the others.
cmake --build "$build" -j "$(nproc)" --target meshgen meshcloud cloudorder meshtext slabwave \
    meshweld >/dev/null
bin="$PWD/$build/bin"
data="$PWD/$build/bench"
mkdir -p "$data"

# hold and release: the lock on $BENCH_LOCK around one measured run, when it names a file. The
# wait for it is not timed; the measured command does not inherit the descriptor.
hold() {
    if [ -n "${BENCH_LOCK:-}" ]; then
        exec 9>>"$BENCH_LOCK"
        flock 9
    fi
}
release() {
    if [ -n "${BENCH_LOCK:-}" ]; then
        flock -u 9
        exec 9>&-
    fi
}

# measure <command...>: runs the command in $data with its output in $data/stdout.txt and sets
# wall (seconds), peak (KiB of resident memory at most, of the command or its largest
# descendant), load (the one-minute load average as it starts) and status (its exit status; a
# failure stops the script unless $tolerate is 1).
tolerate=0
if /usr/bin/time -v true >/dev/null 2>&1; then
    measure() {
        local report="$data/time.txt"
        local start end
        hold
        load=$(cut -d ' ' -f 1 /proc/loadavg)
        start=$(date +%s.%N)
        status=0
        (cd "$data" && /usr/bin/time -v -o "$report" "$@" >"$data/stdout.txt" 9>&-) || status=$?
        end=$(date +%s.%N)
        release
        [ "$status" -eq 0 ] || [ "$tolerate" -eq 1 ] || exit "$status"
        wall=$(echo "$start $end" | awk '{printf "%.3f", $2 - $1}')
        peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    }
else
    measure() {
        local line
        hold
        load=$(cut -d ' ' -f 1 /proc/loadavg)
        status=0
        line=$(cd "$data" && python3 - "$@" 9>&- <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
with open("stdout.txt", "w") as out:
    code = subprocess.run(sys.argv[1:], stdout=out).returncode
wall = time.monotonic() - start
print(f"{wall:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss} {code}")
PY
        ) || status=$?
        release
        [ "$status" -eq 0 ] || exit "$status"
        read -r wall peak status <<<"$line"
        [ "$status" -eq 0 ] || [ "$tolerate" -eq 1 ] || exit "$status"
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
# speed-up over one thread, and the time to read the point file once. One thread's times vary
# from run to run on a shared or virtual machine, so every cell is the median of
# $BENCH_SCALING_ROUNDS rounds (default 3), each round running every count once, with the
# fastest and slowest run beside it; the speed-up divides the medians.
scaling() {
    local n=$scaling_points
    local rounds=$scaling_rounds
    "$bin/meshgen" pts sphere "$n" "$data/cloud_$n.pts" >/dev/null
    (cd "$data" && "$bin/cloudorder" "cloud_$n.pts" >/dev/null)
    measure cat "cloud_$n.pts"
    local floor=$wall
    local counts=(1 2 4 8)
    [ "$cores" -le 8 ] || counts+=("$cores")
    local -A times=()
    local round threads wavelet
    for ((round = 0; round < rounds; ++round)); do
        for threads in "${counts[@]}"; do
            for wavelet in haar daub4; do
                measure "$bin/slabwave" pts "cloud_$n.pts" depth 9 wavelet "$wavelet" \
                    threads "$threads"
                times[$wavelet,$threads]="${times[$wavelet,$threads]:-} $wall"
            done
        done
    done
    # median, fastest and slowest of a list of times
    spread() { tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '{t[NR] = $1} END {
        m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
        printf "%.3f %.3f %.3f", m, t[1], t[NR] }'; }
    if [ "$rounds" -gt 1 ]; then
        echo "Each cell: the median of $rounds rounds (fastest to slowest run in brackets)."
        echo
    fi
    echo "| threads | haar depth 9 | speed-up | daub4 depth 9 | speed-up |"
    echo "|---|---|---|---|---|"
    local -A first=()
    for threads in "${counts[@]}"; do
        local cells=""
        for wavelet in haar daub4; do
            local median low high
            read -r median low high <<<"$(spread "${times[$wavelet,$threads]}")"
            [ -n "${first[$wavelet]:-}" ] || first[$wavelet]=$median
            cells="$cells$(awk -v m="$median" -v lo="$low" -v hi="$high" -v f="${first[$wavelet]}" \
                -v r="$rounds" 'BEGIN {
                range = (r > 1) ? sprintf(" (%.2f-%.2f)", lo, hi) : "";
                printf " | %.3f s%s | %.2fx", m, range, (m > 0) ? f / m : 0 }')"
        done
        echo "| $threads$cells |"
    done
    echo "| read floor (cat .pts) | $floor s | | | |"
    rm -f "$data"/*_"$n".* "$data"/output*.bobj "$data/time.txt"
}

# The peers: screened Poisson of Open3D (quality.py's way of running it) and of MeshLab's
# command-line server, with the same depth and scale 1.2, unit normals and no trimming, on the
# sorted sphere clouds, on every core (as they default to, and with passive waits) and on one
# (OMP_NUM_THREADS=1 and pinned to one CPU, as their waiting threads spin otherwise). Each row has the time of the reconstruction alone, of
# the whole process (loading the points and writing the mesh included), its peak memory and the
# machine's load average just before the run. Then our whole pipeline on the same clouds, every
# core, beside each peer's every-core run.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
peer_script="$PWD/scripts/peers.py"

# The display MeshLab's server needs to start, a virtual one; sets display_pid.
start_display() {
    display_pid=
    command -v meshlabserver >/dev/null && command -v Xvfb >/dev/null || return 0
    : >"$data/display.txt"
    Xvfb -displayfd 3 -nolisten tcp 3>"$data/display.txt" >"$data/xvfb.log" 2>&1 &
    display_pid=$!
    local tries=0
    until [ -s "$data/display.txt" ] || [ "$tries" -ge 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if [ -s "$data/display.txt" ]; then
        DISPLAY=":$(head -n 1 "$data/display.txt")"
        export DISPLAY
    else
        kill "$display_pid" 2>/dev/null || true
        display_pid=
    fi
}

# peer_run <threads: all, passive or 1> <command...>: one peer run; sets cell (the row's timing
# cells), whole (the whole process's "time, memory" for the comparison) and whole_wall (its
# seconds, empty when it failed). passive is every core with OMP_WAIT_POLICY=passive: waiting
# threads sleep instead of spinning, which spares a loaded machine.
peer_run() {
    local threads=$1
    shift
    local prefix
    case $threads in
    all) prefix=(env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY) ;;
    passive) prefix=(env -u OMP_NUM_THREADS OMP_WAIT_POLICY=passive) ;;
    *) prefix=(env -u OMP_WAIT_POLICY OMP_NUM_THREADS=1 taskset -c "$one_cpu") ;;
    esac
    whole_wall=
    tolerate=1
    measure timeout "$peer_timeout" "${prefix[@]}" "$@"
    tolerate=0
    if [ "$status" -ne 0 ]; then
        local why="failed ($status)"
        [ "$status" -ne 124 ] || why="stopped after $peer_timeout s"
        cell="$why | - | - | $load"
        whole="$why"
        return
    fi
    local call
    call=$(awk '/^poisson seconds/ {print $3}' "$data/stdout.txt")
    cell=$(awk -v c="${call:--}" -v w="$wall" -v m="$peak" -v l="$load" 'BEGIN {
        printf "%s | %.3f s | %.1f MiB | %s", (c == "-") ? "-" : sprintf("%.3f s", c), w,
            m / 1024, l }')
    whole=$(awk -v w="$wall" -v m="$peak" 'BEGIN { printf "%.3f s, %.0f MiB", w, m / 1024 }')
    whole_wall=$wall
}

# peers <name> <command...>: the peer's runs on all threads, passive and one, their rows, and
# in the comparison its faster run on every core.
peers() {
    local name=$1 threads best="" best_wall=""
    shift
    for threads in all passive 1; do
        peer_run "$threads" "$@"
        peer_rows="$peer_rows| $name | $n | $depth | $threads | $cell |"$'\n'
        rm -f "$data/peer_$n.ply"
        [ "$threads" != 1 ] && [ -n "$whole_wall" ] || continue
        if [ -z "$best_wall" ] || awk -v a="$whole_wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
            best_wall=$whole_wall
            best="$whole$([ "$threads" = all ] || echo " (passive)")"
        fi
    done
    cells="$cells | ${best:-failed}"
}

peer_tables() {
    one_cpu=$("$python" -c 'import os; print(max(os.sched_getaffinity(0)))')
    start_display
    # shellcheck disable=SC2064
    trap "[ -z '$display_pid' ] || kill '$display_pid' 2>/dev/null || true" EXIT
    local peer_rows="" compare_rows="" n depth wavelet
    for n in "${peer_sizes[@]}"; do
        "$bin/meshgen" pts sphere "$n" "$data/cloud_$n.pts" >/dev/null
        measure "$bin/cloudorder" --threads "$cores" "cloud_$n.pts" "sorted_$n.pts"
        local order_wall=$wall order_peak=$peak
        if [ -n "$display_pid" ]; then
            "$python" "$peer_script" meshlab-input "$data/sorted_$n.pts" "$data/sorted_$n.ply"
        fi
        for depth in "${peer_depths[@]}"; do
            local cells=""
            for wavelet in haar daub4; do
                measure "$bin/slabwave" pts "sorted_$n.pts" depth "$depth" wavelet "$wavelet" \
                    threads "$cores"
                cells="$cells | $(awk -v a="$order_wall" -v b="$wall" -v p="$order_peak" -v q="$peak" \
                    'BEGIN { printf "%.3f s, %.0f MiB", a + b, ((p > q) ? p : q) / 1024 }')"
                rm -f "$data"/output*.bobj
            done
            for wavelet in haar daub4; do
                measure "$bin/reconstruct" --quiet --threads "$cores" -o "recon_$n.ply" \
                    "cloud_$n.pts" depth "$depth" wavelet "$wavelet"
                cells="$cells | $(awk -v w="$wall" -v m="$peak" \
                    'BEGIN { printf "%.3f s, %.0f MiB", w, m / 1024 }')"
                rm -f "$data/recon_$n.ply"
            done
            peers Open3D "$python" "$peer_script" open3d "sorted_$n.pts" "$depth" "peer_$n.ply"
            if [ -n "$display_pid" ]; then
                peers MeshLab "$python" "$peer_script" meshlab "sorted_$n.ply" "$depth" \
                    "peer_$n.ply"
            else
                cells="$cells | -"
            fi
            compare_rows="$compare_rows| $n | $depth$cells |"$'\n'
        done
        rm -f "$data"/*_"$n".* "$data"/output*.bobj
    done
    rm -f "$data/time.txt" "$data/stdout.txt" "$data/display.txt" "$data/xvfb.log"
    if [ -n "$display_pid" ]; then
        kill "$display_pid" 2>/dev/null || true
        wait "$display_pid" 2>/dev/null || true
    fi
    trap - EXIT
    local open3d_version
    open3d_version=$("$python" -c 'import open3d; print(open3d.__version__)' 2>/dev/null || echo "?")
    echo "## In-core peers"
    echo
    echo "Produced by \`bash scripts/benchmark.sh --peers-only --write\` (or with the rest of the"
    echo "file). Screened Poisson of Open3D $open3d_version (\`create_from_point_cloud_poisson\`) and of"
    echo "MeshLab's command-line server ${meshlab_version:-(not installed)} (filter \"Surface Reconstruction: Screened"
    echo "Poisson\", its own defaults otherwise), both at the same depth with \`scale\` 1.2, unit"
    echo "normals and no density trimming, on the sorted sphere clouds of the rows above. \"all\""
    echo "threads is the peer's own default (every core); passive: every core with"
    echo "\`OMP_WAIT_POLICY=passive\`, so that waiting threads sleep instead of spinning; 1 is"
    echo "\`OMP_NUM_THREADS=1\` pinned to one CPU with taskset, as their waiting threads spin"
    echo "otherwise. reconstruction: the call alone (Open3D's function; MeshLab's filter, timed by"
    echo "its output); whole process: loading the points and writing the mesh included (Open3D from"
    echo "the point file through numpy; MeshLab from a binary PLY of the same points, made"
    echo "beforehand; its server needs an X display and runs on a virtual one, Xvfb, started once"
    echo "beforehand). load: the machine's one-minute load average just before the run, as the"
    echo "machine is shared and both peers slow down sharply on all threads when other jobs hold"
    echo "cores. A run still going after $peer_timeout s is stopped."
    echo
    echo "| peer | points | depth | threads | reconstruction | whole process | peak memory | load |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$peer_rows"
    echo
    echo "### The suite's whole pipeline beside the peers"
    echo
    echo "Every core ($cores threads) for all. cloudorder + slabwave: sorting the generated cloud,"
    echo "then slabwave on it (times added, peak the larger); reconstruct: the driver end to end on"
    echo "the unsorted cloud (cloudorder reading it where it is, slabwave, meshweld with its fit,"
    echo "binary PLY out). The peers' cells are their whole process on every core, the faster of"
    echo "their all and passive runs. Each cell: wall time, peak memory."
    echo
    echo "| points | depth | cloudorder + slabwave haar | cloudorder + slabwave daub4 | reconstruct haar | reconstruct daub4 | Open3D | MeshLab |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$compare_rows"
}
meshlab_version=$(dpkg-query -W -f='${Version}' meshlab 2>/dev/null | sed 's/+.*//' || true)

if [ "$peers_only" -eq 1 ]; then
    section=$(peer_tables | tee /dev/stderr)
    if [ "$write" -eq 1 ]; then
        # The section replaces the one the file has (it is the last), or is added at its end.
        kept=$(awk '/^## In-core peers$/ {exit} {print}' BENCHMARKS.md)
        printf '%s\n\n%s\n' "$kept" "$section" >BENCHMARKS.md.new
        mv BENCHMARKS.md.new BENCHMARKS.md
    fi
elif [ "$write" -eq 1 ]; then
    result=$(table | tee /dev/stderr)
    scaled=""
    if [ "$scaling_points" -gt 0 ]; then
        scaled=$(scaling | tee /dev/stderr)
    fi
    section=""
    if [ "$peers" != 0 ]; then
        section=$(peer_tables | tee /dev/stderr)
    elif [ -f BENCHMARKS.md ]; then
        # Without the peers, the file keeps the peer section it has (it is the last).
        section=$(awk '/^## In-core peers$/ {found = 1} found {print}' BENCHMARKS.md)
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
        if [ -n "$section" ]; then
            echo
            echo "$section"
        fi
    } >BENCHMARKS.md.new
    mv BENCHMARKS.md.new BENCHMARKS.md
else
    table
    if [ "$scaling_points" -gt 0 ]; then
        echo
        scaling
    fi
    if [ "$peers" != 0 ]; then
        echo
        peer_tables
    fi
fi
rmdir "$data" 2>/dev/null || true
