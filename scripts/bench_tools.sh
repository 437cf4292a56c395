#!/usr/bin/env bash
# Measures meshcloud, cloudorder and meshtext on generated data and prints a markdown table:
# wall time, points (records) per second and peak memory, with the time to read the point file
# once as a floor. Inputs come from meshgen: a sphere mesh of about N triangles for meshcloud,
# N sampled points for cloudorder, and a binary mesh of about N records for meshtext.
# Usage: scripts/bench_tools.sh [points ...]     (default: 1000000 10000000)
# The build goes to $BENCH_BUILD (default build/), the data to <build>/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
build="${BENCH_BUILD:-build}"
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000000 10000000)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target meshgen meshcloud cloudorder meshtext >/dev/null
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
    measure "$bin/cloudorder" "cloud_$n.pts" "sorted_$n.pts"
    row cloudorder "$n" "$wall" "$peak"
    measure "$bin/meshtext" "mesh_$n.bobj"
    row "meshtext (records)" "$records" "$wall" "$peak"
    rm -f "$data"/*_"$n".* "$data/time.txt"
done
rmdir "$data" 2>/dev/null || true
