#!/usr/bin/env bash
# Remakes the pictures in README.md: runs the bundled example (both bases) and renders each
# reconstructed torus from the same fixed view into docs/.
# Usage: scripts/readme_pictures.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh render
bash scripts/run_example.sh "$@"
mkdir -p docs
for basis in haar daub4; do
    /usr/bin/python3 scripts/render_mesh.py "example/torus_$basis.ply" "docs/torus_$basis.png" \
        --size 480
done
