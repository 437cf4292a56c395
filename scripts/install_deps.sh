#!/usr/bin/env bash
# Installs what building and testing the suite needs, where the machine lacks it (Debian).
# Usage: scripts/install_deps.sh [render] [format] [fuzz] [quality] [normals] [peers]
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v python3 >/dev/null || need+=(python3)
installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}
for extra in "$@"; do
    case $extra in
    # What scripts/render_mesh.py needs to draw meshes: Debian's matplotlib (numpy comes with it).
    render) installed python3-matplotlib || need+=(python3-matplotlib) ;;
    # clang-format 14, whose style the format and format-check build targets keep.
    format) command -v clang-format-14 >/dev/null || need+=(clang-format-14) ;;
    # What scripts/fuzz.sh builds with: clang and its libFuzzer and sanitizer runtimes.
    fuzz)
        command -v clang++ >/dev/null || command -v clang++-14 >/dev/null || need+=(clang)
        installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
        ;;
    # What scripts/quality.sh measures with: numpy and scipy, screened Poisson of Open3D as the
    # peer, the duck of the test models and the assimp command that converts it, GNU time.
    quality)
        for package in python3-numpy python3-scipy python3-open3d assimp-utils assimp-testmodels \
            time; do
            installed "$package" || need+=("$package")
        done
        ;;
    # What scripts/normals_benchmark.sh measures with: normal estimation of Open3D as the peer,
    # models of the test models and the assimp command that converts them, GNU time.
    normals)
        for package in python3-open3d assimp-utils assimp-testmodels time; do
            installed "$package" || need+=("$package")
        done
        ;;
    # What scripts/benchmark.sh runs as the in-core peers: screened Poisson of Open3D and of
    # MeshLab's command-line server, the virtual X display that server needs, GNU time.
    peers)
        for package in python3-open3d meshlab xvfb time; do
            installed "$package" || need+=("$package")
        done
        ;;
    *)
        echo "usage: scripts/install_deps.sh [render] [format] [fuzz] [quality] [normals] [peers]" >&2
        exit 2
        ;;
    esac
done
if [ "${#need[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (install them, or run this script as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
