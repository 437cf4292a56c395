#!/usr/bin/env bash
# Installs what building and testing the suite needs, where the machine lacks it (Debian).
# Usage: scripts/install_deps.sh [render|format]
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v python3 >/dev/null || need+=(python3)
# With the argument "render": what scripts/render_mesh.py needs to draw meshes, Debian's
# matplotlib (numpy comes with it).
if [ "${1:-}" = "render" ]; then
    [ "$(dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null)" = "install ok installed" ] ||
        need+=(python3-matplotlib)
fi
# With the argument "format": clang-format 14, whose style the format and format-check build
# targets keep.
if [ "${1:-}" = "format" ]; then
    command -v clang-format-14 >/dev/null || need+=(clang-format-14)
fi
if [ "${#need[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${need[*]} (install them, or run this script as root)" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
