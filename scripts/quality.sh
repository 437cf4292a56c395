#!/usr/bin/env bash
# Surface accuracy of reconstruct on test shapes, side by side with screened Poisson of Open3D
# on the same points at the same depth: distances to the true surface, boundary and
# non-manifold edges, components, wall time and peak memory (scripts/quality.py does the work).
# Usage: scripts/quality.sh [--write] [--quick] [quality.py options ...]
#   --write   also write the tables to QUALITY.md
#   --quick   smaller clouds, two shapes: for trying changes
#   e.g. --depths "8" --shapes duck --no-poisson
#        --variant "before=--min-piece 0 weights count surf_near_pts 0"
#        --variant "no fit=--no-fit"   (reconstruct without its fit onto the points)
#        --seed 7   (other clouds and distance samples; each row still the same alone or not)
# The build goes to $QUALITY_BUILD (default build/), the data to <build>/quality/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh quality
build="${QUALITY_BUILD:-build}"
case $build in
/*) ;;
*) build="$PWD/$build" ;;
esac
write=0
arguments=()
for argument in "$@"; do
    if [ "$argument" = --write ]; then
        write=1
    else
        arguments+=("$argument")
    fi
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# Every program, since reconstruct runs the ones beside it.
cmake --build "$build" -j 8 >/dev/null
data="$build/quality"
rm -rf "$data"
mkdir -p "$data"
# Open3D's own Python modules are Debian's: run them with Debian's interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

result=$("$python" scripts/quality.py --bin "$build/bin" --work "$data" "${arguments[@]+"${arguments[@]}"}" | tee /dev/stderr)
if [ "$write" -eq 1 ]; then
    {
        echo "# Surface quality"
        echo
        echo "Produced by \`bash scripts/quality.sh --write${arguments[*]+ ${arguments[*]}}\`. Each true surface is"
        echo "reconstructed from its clouds by \`reconstruct\` (its own choice of options, both bases)"
        echo "and by screened Poisson of Open3D $("$python" -c 'import open3d; print(open3d.__version__)' 2>/dev/null)"
        echo "(\`create_from_point_cloud_poisson\`, same depth, \`scale\` 1.2, unit normals, no density"
        echo "trimming, one thread: \`OMP_NUM_THREADS=1\` and pinned to one CPU with taskset, as its"
        echo "waiting threads otherwise spin for minutes on a loaded machine)."
        echo
        echo "- mean, p95, max: distance between the reconstruction and the true surface, in units of"
        echo "  1e-3 of the true surface's bounding-box diagonal; mean is the average of both"
        echo "  directions (reconstruction to truth, truth to reconstruction), p95 and max are over the"
        echo "  samples of both directions together (uniform samples by area, exact point-to-mesh"
        echo "  distances)."
        echo "- boundary, non-manifold: edges of one or more than two triangles; components: connected"
        echo "  pieces. Every true surface is one closed component except the height field (open)."
        echo "- time: wall seconds of the whole \`reconstruct\` (meshcloud, cloudorder, slabwave, meshweld,"
        echo "  text input included) and of Poisson's reconstruction call alone (one thread); peak: the"
        echo "  largest resident set of any process of the run in MiB (for Poisson it includes the"
        echo "  Python interpreter and Open3D). The machine is shared with other jobs, so times are noisy."
        echo "- random draws: each cloud and each set of distance samples has a generator of its own,"
        echo "  seeded from \`--seed\` (default 12345) and the shape, cloud, depth and method it is"
        echo "  drawn for, so a row is the same whether run alone or among others."
        echo "- clouds: mesh = the points meshcloud makes of the true mesh (one per triangle, area"
        echo "  normals; Poisson gets them with unit normals); uniform = uniform samples, unit normals;"
        echo "  half-dense = the half of lower x ten times denser; noisy = Gaussian noise of 0.001"
        echo "  diagonals on positions and of 0.1 on each normal component; outliers = 3 % of the count"
        echo "  added uniformly in the box with random normals."
        echo "- shapes: height field = 100 m by 100 m terrain with +-1.5 m relief (open); bunched"
        echo "  sphere and torus = meshgen's meshes with their vertices slid along the surface so that"
        echo "  triangle areas differ about 100 and 30 times; thin lens = meshgen's sphere flattened to"
        echo "  1/25 of its width; duck = the Collada duck of Debian's assimp-testmodels converted with"
        echo "  \`assimp export duck.dae duck.ply -ptv -jiv -tri\`, welded, subdivided 3 times."
        echo "Machine: $(nproc) logical CPUs, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)."
        echo
        echo "$result"
    } >QUALITY.md
fi
