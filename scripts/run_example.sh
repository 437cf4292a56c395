#!/usr/bin/env bash
# Builds the suite (Release, into build/) and runs the main job on the bundled example:
# a generated torus mesh in example/ goes through meshcloud and cloudorder and, when the
# reconstruction program is built, through slabwave and meshtext.
# Usage: scripts/run_example.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
build="${1:-build}"
bin="$PWD/$build/bin"
example="$PWD/example"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target meshgen meshcloud cloudorder meshtext
# The reconstruction program is optional here: the file steps run without it.
cmake --build "$build" -j "$(nproc)" --target slabwave >/dev/null 2>&1 ||
    echo "note: slabwave did not build; its steps are skipped" >&2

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
step meshcloud torus.obj
step cloudorder torus.pts
result="$example/torus.pts"

if [ -x "$bin/slabwave" ]; then
    if step slabwave pts torus.pts; then
        for mesh in "$example"/output*.bobj; do
            [ -e "$mesh" ] || continue
            step meshtext "$(basename "$mesh")"
            result="$mesh.obj"
        done
    else
        echo "note: slabwave failed; the sorted point file is the result" >&2
    fi
fi

echo
echo "result: ${result#"$PWD"/}"
