#!/usr/bin/env bash
# Builds the suite (Release, into build/) and runs the main job on the bundled example: a
# generated torus mesh in example/ is reconstructed with `reconstruct`, once with each basis,
# into one welded mesh per basis. With --steps the same job runs program by program instead
# (meshcloud, cloudorder, slabwave, meshtext), printing each command line and its messages.
# Usage: scripts/run_example.sh [--steps] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
steps=0
if [ "${1:-}" = "--steps" ]; then
    steps=1
    shift
fi
bash scripts/install_deps.sh
build="${1:-build}"
bin="$PWD/$build/bin"
example="$PWD/example"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target meshgen meshcloud cloudorder slabwave meshtext meshweld cloudnormals

# Runs one program inside example/ (cloudorder writes its chunk files to the working directory,
# slabwave its output files), after printing the command line.
step() {
    local program="$1"
    shift
    echo
    echo "== $program $*"
    (cd "$example" && "$bin/$program" "$@")
}

rm -rf "$example"
mkdir -p "$example"
step meshgen obj torus 20000 torus.obj

if [ "$steps" -eq 1 ]; then
    step meshcloud torus.obj
    step cloudorder torus.pts
    step slabwave pts torus.pts
    for mesh in "$example"/output*.bobj; do
        step meshtext "$(basename "$mesh")"
    done
    echo
    echo "result: example/output00.bobj.obj (and one .obj per further output file)"
    exit 0
fi

step reconstruct -o torus_haar.ply torus.obj depth 7
step reconstruct -o torus_daub4.ply torus.obj depth 7 wavelet daub4
echo
echo "result: example/torus_haar.ply and example/torus_daub4.ply (binary PLY, one welded mesh each)"
