#!/usr/bin/env bash
# Measures cloudnormals against Open3D's normal estimation and orientation on clouds sampled from
# meshes whose true normals are known (two meshgen shapes, two models of Debian's
# assimp-testmodels and an open terrain), and the reconstruction each set of normals gives; then cloudnormals' peak
# memory on growing clouds. Prints markdown tables.
# Usage: scripts/normals_benchmark.sh [--write] [points]   (default 200000 points per cloud)
# With --write the tables also go to NORMALS.md. The build goes to $BENCH_BUILD (default
# build/), the data to <build>/normals_bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The peer and the models come from Debian; Open3D is a Python module of the system's Python.
bash scripts/install_deps.sh normals
write=0
if [ "${1:-}" = "--write" ]; then
    write=1
    shift
fi
points="${1:-200000}"

python=/usr/bin/python3

build="${BENCH_BUILD:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
bin="$PWD/$build/bin"
data="$PWD/$build/normals_bench"
rm -rf "$data"
mkdir -p "$data"

models=/usr/share/assimp/models
"$bin/meshgen" obj sphere 200000 "$data/sphere.obj" >/dev/null
"$bin/meshgen" obj torus 200000 "$data/torus.obj" >/dev/null
assimp export "$models/Collada/duck.dae" "$data/duck.ply" >/dev/null
assimp export "$models/PLY/Wuson.ply" "$data/wuson.ply" >/dev/null
# An open scene: a terrain of gentle hills, 4 x 4 with 0.1 of relief, its triangles facing up.
"$python" - "$data/terrain.ply" <<'EOF'
import sys

import numpy as np
import open3d as o3d

n = 300
x, y = np.meshgrid(np.linspace(0.0, 4.0, n), np.linspace(0.0, 4.0, n))
z = 0.05 * np.sin(2.0 * x) * np.cos(1.5 * y) + 0.03 * np.sin(5.0 * x + 1.0)
vertices = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
i, j = np.meshgrid(np.arange(n - 1), np.arange(n - 1))
corner = (j * n + i).ravel()
triangles = np.concatenate([np.stack([corner, corner + 1, corner + n + 1], axis=1),
                            np.stack([corner, corner + n + 1, corner + n], axis=1)])
mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices),
                                 o3d.utility.Vector3iVector(triangles))
o3d.io.write_triangle_mesh(sys.argv[1], mesh)
EOF

accuracy=$("$python" scripts/normals_benchmark.py "$bin" "$data" "$points" \
    sphere="$data/sphere.obj" torus="$data/torus.obj" duck="$data/duck.ply" \
    wuson="$data/wuson.ply" terrain="$data/terrain.ply" "duck, noise 0.5=$data/duck.ply@0.5" \
    "wuson, noise 0.5=$data/wuson.ply@0.5" 2> >(grep -v 'Open3D WARNING' >&2))

# A geo-referenced LAS file without normals, in one command, against the same points at the
# origin with their true normals.
far=$("$python" scripts/normals_benchmark.py --las "$bin" "$data" "$points" "$data/duck.ply" \
    2> >(grep -v 'Open3D WARNING' >&2))

# Peak memory of cloudnormals on spheres of growing size, sorted first: the window holds the
# points within the neighbour radius in z of the one worked on.
memory="| points | seconds | peak memory (MiB) | window (points) | window share |
|---|---|---|---|---|"
for n in 1000000 4000000; do
    "$bin/meshgen" pts sphere "$n" "$data/memory.pts" >/dev/null
    (cd "$data" && "$bin/cloudorder" memory.pts >/dev/null)
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$data/time.txt" "$bin/cloudnormals" "$data/memory.pts" >"$data/memory.log"
    end=$(date +%s.%N)
    peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$data/time.txt")
    held=$(awk '/Window held at most/ { print $5 }' "$data/memory.log")
    memory="$memory
| $n | $(echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }') | $peak | $held | $(awk -v h="$held" -v n="$n" 'BEGIN { printf "%.1f%%", 100 * h / n }') |"
done
rm -f "$data/memory.pts"

report="## Estimated normals against the true ones

$points points sampled uniformly from each mesh with their triangle's normal; the same points
with zero normals go through reconstruct (cloudorder, cloudnormals, slabwave with its default
options, meshweld) in one command. Open3D 0.16's estimate_normals and
orient_normals_consistent_tangent_plane, 16 neighbours each, get the same points and their
normals are reconstructed the same way. \"within 30 deg\" counts normals within 30 degrees of
the true one, facing the same side; \"either global sign\" the same for all normals turned
when that counts more (a propagation's choice of inside and outside for the whole surface);
\"without sign\" also counts each normal facing the other way.
\"seconds\" is the estimation and orientation alone. The distance is the mean of the two mean
distances between the reconstruction and the true mesh (200000 samples on each), in 1e-3 of the
box diagonal. \"noise 0.5\" moves each point by a normal deviate of half the point spacing
(the square root of the area per point) in each coordinate. The samples are drawn with fixed
seeds; other samples of a hard case (wuson, noisy) move its rows by a few tenths.

$accuracy

## A survey's cloud: far from the origin, no normals

The duck's $points points moved to (+500000, +5000000, 0) and written as a LAS 1.2 file of point
format 0 (no normals, coordinates in steps of 1e-5), through reconstruct in one command (global
shift, LAS reader, cloudnormals), against the same points at the origin with their true normals.

$far

## Memory

cloudnormals on meshgen spheres, sorted by cloudorder first; the window is the most points held
at once.

$memory

Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)."

printf '%s\n' "$report"
if [ "$write" -eq 1 ]; then
    printf '# Normals for clouds without them\n\nWritten by scripts/normals_benchmark.sh --write.\n\n%s\n' \
        "$report" >NORMALS.md
fi
