#!/bin/sh
# reconstruct: runs the whole chain on one input, from a mesh or point cloud to one surface mesh:
#   meshcloud -> cloudorder -> slabwave pts ... -> meshweld of every output*.bobj -> OUT.
# cloudorder turns the cloud so that its longest side lies along z; meshweld turns the mesh back
# into the frame of the input, using the header of the point file as it was before the sort.
# Every step runs in a fresh temporary directory, so the chunk and output files of runs side by
# side never meet and the user's files are only read. The programs are the ones beside this
# script. The build places it, executable, as bin/reconstruct next to them.

# Exit statuses, as the programs of the suite use them: done, a step failed, the command line
# was refused before any work.
exit_success=0
exit_failed=1
exit_refused=2

usage() {
    cat <<'EOF'
usage: reconstruct [--keep-work] [--turned] [--quiet] [--strict] [--ascii] [--normals]
                   [--viewpoint X Y Z] [--threads N] [--min-piece N] [--no-fit] [-o OUT]
                   INPUT [slabwave options...]

Reconstructs a surface from INPUT and writes it as one mesh with shared
vertices, in the coordinate frame of INPUT. Coordinates far from the origin
(10000 or more on an axis, as geo-referenced clouds have) are shifted while
the cloud is worked on and added back at the end; the mesh is then written
in double precision and the shift is printed.

INPUT     .obj, .ply, .xyzn, .npts or .las (LAS 1.0 to 1.4, uncompressed;
          normals from its extra bytes when it names them): turned into a
          point file by meshcloud;
          .pts: a point file, read where it is (it is never rewritten: the
          sorted points go into the working directory) with its global shift
          INPUT.shift when there is one, or a scanner's
          text point list with normals (an optional count line, then
          x y z nx ny nz lines), read by meshcloud.
--strict  stop when meshcloud leaves any record of INPUT out (a NaN, a face
          naming a missing vertex); without it a run goes on when at most one
          record in a hundred was left out, saying how many.
-o OUT    the mesh to write, in the format its extension names: .ply (binary),
          .obj, .stl (binary) or .off; any other name is refused.
          Default: INPUT without its extension, plus .ply, beside INPUT
          (NAME.surface.ply instead when that would be INPUT itself).
--ascii   write PLY or STL as text.
--normals add a unit normal per vertex, from the faces around it (PLY, OBJ).
--turned  write the mesh in the frame of the sorted point file instead: turned
          by cloudorder so that the longest side of the input's box lies
          along z (x longest: (x, y, z) becomes (-z, y, x); y longest:
          (x, -z, y)).
--viewpoint X Y Z
          the scanner's position, in INPUT's coordinates: a cloud without
          normals gets them facing it (see Normals below).
--min-piece N
          drop closed pieces of fewer than N triangles, or with N% of fewer
          than N percent of the largest piece's triangles: the bubbles and
          specks that noise and outliers leave (default 1%; 0 keeps all);
          unless the options give surf_near_pts or surf_at_pts, the surface
          is kept near the points only (surf_near_pts: cells two levels
          above the depth the points support, at least one above the finest),
          so open scenes get no surface far from them, and open pieces below
          N go too; the part far from the points that closes a cut of a much
          larger piece is kept (mark_far t, unless the options name
          mark_far), so closed surfaces stay closed. Unless N is 0, pieces
          on which the points lie less than a tenth as densely as on the
          largest piece go as well (bubbles around outliers).
--no-fit  leave the vertices where the wavelet surface puts them. By default
          meshweld moves each one onto the plane of the points near it that
          face its way, along those points' mean normal (meshweld --fit-to
          with the sorted point file, --fit-along-points), at most two edges
          (--fit-reach 2) and never so that a triangle turns over, and says
          how many moved.
--quiet   show no progress and no note of the chosen depth and weights
          (warnings and failures still appear on standard error).
--threads N
          the threads that cloudorder, slabwave and meshweld's fit share
          their work over (default: every core this process may use); the
          mesh is the same for every N.
--keep-work
          keep the temporary working directory (its name is printed) with
          the intermediate files and the log of every step.
--help, -h
          print this text.
--version print the version of the suite.

The slabwave options follow INPUT as name value pairs (for example depth 8
wavelet daub4); reconstruct's own options may stand among them too. A name
slabwave does not know, or one without its value, is refused. reconstruct
supplies pts itself, last, so a cfg file that sets pts does not change the
cloud. stay_open t is dropped (slabwave runs without a terminal). A relative
cfg file name is taken from the current directory; slabwave's warnings about
a cfg file (a name it does not know, say) are shown.

Depth: without a depth option, reconstruct chooses the depth at which a cell
on the surface holds about 4 points, estimated from the point count and the
box (its half surface area stands for the surface), from 5 up to 13 (11 with
daub4 or a cfg file), and says which it chose; a cfg file's depth still
wins. A depth given whose cells would hold less than one point each is run
as asked, with a warning.

Progress: each step's progress goes to standard error, as one updating line
(step, pass, slab i of n, seconds) on a terminal and otherwise as one line per
phase; the run ends with the time of each step.

Normals: a cloud whose records carry no normals (every one zero, as the
readers write clouds without them) gets unit normals from cloudnormals after
the sort: each from the plane through its 16 nearest neighbours, facing the
--viewpoint when one is given, otherwise oriented by growing patches from
neighbour to neighbour, each new patch facing away from the box centre, or up
(INPUT's +z) when the box is flat. A cloud with normals keeps them; where
only some records lack one, those are estimated and the others orient them.

Point weights: unless the options give weights, reconstruct chooses them and
says which: area for a mesh (.obj with faces, .ply with faces), whose points
carry their triangle's area as normal length; density for a point cloud
(.xyzn, .npts, .pts, .las, .ply without faces), whose normals are directions
only.
Give weights count|area|density to choose yourself.
With wavelet daub4, reconstruct places each cell value at the centre of the
functions it averages (centred t); give centred f for the placement of the
programs run one by one. At a depth beyond what the points support it also
gives shrink 4 (wavelet coefficients of few points fade) unless the options
name shrink.
It gives manifold t too (no edge of four triangles where two dual cubes
meet), unless the options name manifold, and late_release t (streamed, both
bases: the points on the plane between two slabs keep their leaf's weight in
the first pass), unless the options name late_release.

Steps: meshcloud, cloudorder (turn and sort by z), slabwave, meshweld (joins
the output files, merging equal vertices, drops the slivers folded onto
themselves that two dual cubes draw around a corner at the iso-value, gives
each of two sheets that touch along an edge its own copy of it, and turns the
mesh back into the frame of INPUT unless --turned is given). Each
step's messages go to a log in the working directory; when a step fails, its
last lines are shown, the status is non-zero and OUT is left as it was. On
success the mesh statistics of meshweld (vertices, triangles, boundary and
non-manifold edges) are printed.

Environment: TMPDIR, the directory that holds the working directory
(default /tmp); it needs room for two copies of the point file.

The slabwave options (defaults in parentheses), from slabwave --help:
EOF
    "$here/slabwave" --help | sed '1,/^options:/d'
}

fail() {
    printf 'reconstruct: %s\n' "$*" >&2
    exit "$exit_failed"
}

# Absolute form of a path, relative ones taken from the current directory.
absolute() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
    esac
}

here=$(dirname -- "$0")
here=$(CDPATH='' cd -- "$here" && pwd) || fail "cannot find the directory of $0"
for program in meshcloud cloudorder cloudnormals slabwave meshweld; do
    [ -x "$here/$program" ] || fail "$program is missing beside reconstruct (in $here)"
done

keep_work=0
turned=0
quiet=0
strict=0
mesh_options=
# Closed pieces below this (triangles, or percent of the largest piece) are dropped by meshweld.
min_piece=1%
# 1: meshweld fits the vertices onto the sorted points.
fit=1
viewpoint=
threads=
out=
# Applies one of reconstruct's own options at the front of the arguments, setting taken to the
# number of arguments it used; taken is 0 when $1 is not one of them.
own_option() {
    taken=1
    case $1 in
    --help | -h)
        usage
        exit "$exit_success"
        ;;
    --version)
        "$here/slabwave" --version | sed 's/^slabwave/reconstruct/'
        exit "$exit_success"
        ;;
    --keep-work) keep_work=1 ;;
    --turned) turned=1 ;;
    --quiet) quiet=1 ;;
    --strict) strict=1 ;;
    --no-fit) fit=0 ;;
    --ascii | --normals) mesh_options="$mesh_options $1" ;;
    --min-piece)
        case ${2:-} in
        [0-9]* | [0-9]*%) min_piece=$2 ;;
        *)
            printf 'reconstruct: --min-piece needs a triangle count or a percentage N%%, not "%s"\n' \
                "${2:-}" >&2
            exit "$exit_refused"
            ;;
        esac
        taken=2
        ;;
    --viewpoint)
        if [ $# -lt 4 ] || ! awk 'BEGIN {
                for (i = 1; i <= 3; ++i)
                    if (ARGV[i] !~ /^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/) exit 1 }' \
            "$2" "$3" "$4"; then
            printf 'reconstruct: --viewpoint needs three numbers, x y z\n' >&2
            exit "$exit_refused"
        fi
        viewpoint="$2 $3 $4"
        taken=4
        ;;
    --threads)
        case ${2:-} in
        '' | *[!0-9]*) fail "--threads needs a whole number of threads" ;;
        esac
        threads=$2
        taken=2
        ;;
    -o)
        if [ $# -lt 2 ] || [ -z "$2" ]; then
            fail "-o needs an output file name"
        fi
        out=$2
        taken=2
        ;;
    *) taken=0 ;;
    esac
}
refuse_option() {
    printf 'reconstruct: unknown option %s\n' "$1" >&2
    usage >&2
    exit "$exit_refused"
}
while [ $# -gt 0 ]; do
    case $1 in
    --)
        shift
        break
        ;;
    esac
    own_option "$@"
    if [ "$taken" -gt 0 ]; then
        shift "$taken"
        continue
    fi
    case $1 in
    -*) refuse_option "$1" ;;
    *) break ;;
    esac
done
if [ $# -lt 1 ]; then
    usage >&2
    exit "$exit_refused"
fi
input=$1
shift

[ -f "$input" ] || fail "input $input is not a readable file"
[ -r "$input" ] || fail "input $input is not a readable file"
input_abs=$(absolute "$input")

extension=$(printf '%s' "${input##*.}" | tr '[:upper:]' '[:lower:]')
case $input in
*/*) base=${input##*/} ;;
*) base=$input ;;
esac
case $base in
*.*) ;;
*) fail "input $input has no extension; use .obj, .ply, .xyzn, .npts, .las or .pts" ;;
esac
case $extension in
obj | ply | xyzn | npts | pts | las | laz) ;;
*) fail "input $input: unknown kind .$extension; use .obj, .ply, .xyzn, .npts, .las or .pts" ;;
esac

# --- slabwave options --------------------------------------------------------------------------
# The options after INPUT, read as slabwave reads them: a name, then its value. reconstruct's
# own options may stand where a name would; everything else must be a slabwave name with its
# value, since a name slabwave skips would be lost in its log. The point file is reconstruct's
# to choose (it goes last, after any cfg file); cfg files are named from the user's directory,
# since slabwave runs in the working directory.
slabwave_names=$("$here/slabwave" --help | sed '1,/^options:/d' | awk '/^  [a-z_]+ / { print $1 }')
is_slabwave_name() {
    for known in $slabwave_names; do
        [ "$1" = "$known" ] && return 0
    done
    return 1
}
option_count=$#
index=0
weights_given=0
trim_given=0
centred_given=0
shrink_given=0
manifold_given=0
mark_far_given=0
late_release_given=0
while [ "$index" -lt "$option_count" ]; do
    word=$1
    shift
    index=$((index + 1))
    # own_option sees only what is left of the user's words (at most the three an option takes),
    # never the pairs already collected behind them.
    case $((option_count - index)) in
    0) own_option "$word" ;;
    1) own_option "$word" "$1" ;;
    2) own_option "$word" "$1" "$2" ;;
    *) own_option "$word" "$1" "$2" "$3" ;;
    esac
    if [ "$taken" -gt 0 ]; then
        while [ "$taken" -gt 1 ]; do
            shift
            index=$((index + 1))
            taken=$((taken - 1))
        done
        continue
    fi
    case $word in
    -*) refuse_option "$word" ;;
    esac
    if ! is_slabwave_name "$word"; then
        printf 'reconstruct: unknown slabwave option %s (after INPUT come name value pairs; see --help)\n' "$word" >&2
        exit "$exit_refused"
    fi
    if [ "$index" -ge "$option_count" ]; then
        printf 'reconstruct: the option %s has no value\n' "$word" >&2
        exit "$exit_refused"
    fi
    value=$1
    shift
    index=$((index + 1))
    case $word in
    pts)
        printf 'reconstruct: the option pts is set by reconstruct; leave it out\n' >&2
        exit "$exit_refused"
        ;;
    stay_open)
        case $value in
        t | T | true | 1)
            printf 'reconstruct: stay_open %s dropped: slabwave runs in the background here, with no terminal to wait on\n' "$value" >&2
            ;;
        esac
        continue
        ;;
    cfg)
        value=$(absolute "$value")
        grep -qw weights -- "$value" 2>/dev/null && weights_given=1
        grep -qwE 'surf_near_pts|surf_at_pts' -- "$value" 2>/dev/null && trim_given=1
        grep -qw centred -- "$value" 2>/dev/null && centred_given=1
        grep -qw shrink -- "$value" 2>/dev/null && shrink_given=1
        grep -qw manifold -- "$value" 2>/dev/null && manifold_given=1
        grep -qw mark_far -- "$value" 2>/dev/null && mark_far_given=1
        grep -qw late_release -- "$value" 2>/dev/null && late_release_given=1
        ;;
    weights) weights_given=1 ;;
    surf_near_pts | surf_at_pts) trim_given=1 ;;
    centred) centred_given=1 ;;
    shrink) shrink_given=1 ;;
    manifold) manifold_given=1 ;;
    mark_far) mark_far_given=1 ;;
    late_release) late_release_given=1 ;;
    esac
    set -- "$@" "$word" "$value"
done
# --- end of slabwave options -------------------------------------------------------------------

if [ -z "$out" ]; then
    out=${input%.*}.ply
    if [ "$(absolute "$out")" = "$input_abs" ]; then
        out=${input%.*}.surface.ply
    fi
fi
out_abs=$(absolute "$out")
# meshweld writes what the name's extension says; refuse a name it would refuse before any work.
out_lower=$(printf '%s' "${out##*/}" | tr '[:upper:]' '[:lower:]')
case $out_lower in
*.ply | *.obj | *.stl | *.off) ;;
*) fail "output $out: unknown mesh format; end it in .ply, .obj, .stl or .off" ;;
esac
case $mesh_options in
*--normals*)
    case $out_lower in
    *.stl | *.off) fail "--normals: $out cannot hold vertex normals; use .ply or .obj" ;;
    esac
    ;;
esac
case $mesh_options in
*--ascii*)
    case $out_lower in
    *.obj | *.off) fail "--ascii: $out is text anyway; it applies to .ply and .stl" ;;
    esac
    ;;
esac
case $out_abs in
*/) fail "output $out names a directory" ;;
esac
[ -d "$out_abs" ] && fail "output $out names a directory"
out_dir=${out_abs%/*}
[ -d "$out_dir" ] || fail "output directory of $out does not exist"
[ -w "$out_dir" ] || fail "output directory of $out is not writable"
# The same file under another spelling (./x, a linked directory) is the input all the same.
input_real=$(CDPATH='' cd -- "${input_abs%/*}" && pwd -P)/${input_abs##*/}
out_real=$(CDPATH='' cd -- "$out_dir" && pwd -P)/${out_abs##*/}
[ "$out_real" != "$input_real" ] || fail "output $out is the input itself; name another with -o"

# Point weights, unless the options name them: a mesh's points carry their triangle's area, a
# cloud's normals are directions whose share of the surface follows the local point density.
input_is_mesh() {
    case $extension in
    obj) grep -q '^[[:space:]]*f[[:space:]]' -- "$input_abs" ;;
    ply) head -c 65536 -- "$input_abs" 2>/dev/null | sed '/^end_header/q' | LC_ALL=C tr -d '\r' |
        grep -q '^element face [1-9]' ;;
    *) return 1 ;;
    esac
}
if [ "$weights_given" -eq 0 ]; then
    if input_is_mesh; then
        weights=area
    else
        weights=density
    fi
    if [ "$quiet" -eq 0 ]; then
        case $weights in
        area) printf 'reconstruct: weights area (the input is a mesh); set weights to override\n' >&2 ;;
        *) printf 'reconstruct: weights density (the input is a point cloud); set weights to override\n' >&2 ;;
        esac
    fi
    set -- "$@" weights "$weights"
fi
# Daubechies-4 cell values placed at the centre of what they average, unless the options name
# centred: closer to the true surface, most of all for clouds. Haar ignores it.
if [ "$centred_given" -eq 0 ]; then
    set -- "$@" centred t
fi
# Dual cubes triangulated so that two cubes never meet along one inner edge (no edges of four
# triangles), unless the options name manifold.
if [ "$manifold_given" -eq 0 ]; then
    set -- "$@" manifold t
fi
# A streamed run releases a slab's fine levels in the first pass only after the next slab's
# points are added, unless the options name late_release: a point on the plane between two slabs
# is read with the upper one but lies in the lower one's leaf, and weighed at the slab depth
# instead it leaves a bulge across the slabs around it. stream f ignores it.
if [ "$late_release_given" -eq 0 ]; then
    set -- "$@" late_release t
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/reconstruct.XXXXXX") || fail "cannot create a working directory"
cleanup() {
    if [ "$keep_work" -eq 1 ]; then
        printf 'reconstruct: working directory kept: %s\n' "$work" >&2
    else
        rm -rf -- "$work"
    fi
}
# A signal stops the running step at once (the shell waits for steps in the background, so the
# trap runs without waiting for the step to end), and then the working directory goes.
step_pid=
progress_pid=
stop_step() {
    if [ -n "$step_pid" ]; then
        kill -TERM "$step_pid" 2>/dev/null
        wait "$step_pid" 2>/dev/null
        step_pid=
    fi
    if [ -n "$progress_pid" ]; then
        wait "$progress_pid" 2>/dev/null
        progress_pid=
    fi
}
trap cleanup EXIT
trap 'stop_step; exit 130' INT
trap 'stop_step; exit 143' TERM
trap 'stop_step; exit 129' HUP

# --- progress ---------------------------------------------------------------------------------
# The programs' messages stay in their logs; what the user sees is a digest on standard error:
# on a terminal one line rewritten in place with the latest message, otherwise a line when a
# step or a pass starts and at each quarter of a pass's slabs. slabwave's slab lines ("surf
# slab 64/128") become "slab i of n", from the spacing of the starts of the same stage.
[ -t 2 ] && progress_terminal=1 || progress_terminal=0
# The times of the steps, for the closing line (which --quiet leaves out, and with it the clock).
run_started=
[ "$quiet" -eq 0 ] && run_started=$(date +%s)
step_times=

# Reads a step's messages on standard input, copies them into the log file and shows the digest.
show_progress() {
    awk -v name="$1" -v log_file="$2" -v terminal="$progress_terminal" '
        function now() { srand(); return srand() }
        # Shows text; a plain line only when key (empty: never) differs from the last one shown.
        function show(text, key,    seconds) {
            seconds = now() - started
            if (terminal) {
                if (text == shown && seconds == shown_seconds) return
                printf "\r%s (%d s)\033[K", text, seconds
                fflush()
                shown = text
                shown_seconds = seconds
            } else if (key != "" && key != shown_key) {
                printf "reconstruct: %s (%d s)\n", text, seconds
                fflush()
                shown_key = key
            }
        }
        BEGIN {
            started = now()
            rank["read"] = 1; rank["eval"] = 2; rank["blur"] = 3; rank["surf"] = 4
            show(name, name)
        }
        {
            print > log_file
            fflush(log_file)
        }
        /^starting (first|second) pass$/ {
            pass = $2 " pass"; best = ""
            for (k in last) { delete last[k]; delete gap[k] }
            show(name ": " pass, pass)
            next
        }
        $2 == "slab" && $1 in rank && $3 ~ /^[0-9]+\/[0-9]+$/ {
            split($3, at, "/")
            kind = $1; start = at[1] + 0; total = at[2] + 0
            if (kind in last && start > last[kind] && (!(kind in gap) || start - last[kind] < gap[kind]))
                gap[kind] = start - last[kind]
            last[kind] = start
            # The last stage of the pipeline seen so far is the one that says how far the pass is.
            if (best == "" || rank[kind] >= rank[best]) best = kind
            if (kind != best) next
            if (kind in gap) {
                slab = int(start / gap[kind]) + 1
                slabs = int(total / gap[kind])
                text = sprintf("%s slab %d of %d", kind, slab, slabs)
                key = pass " " kind " " int(4 * (slab - 1) / slabs)
            } else {
                text = kind " slab 1"
                key = ""
            }
            show(name ": " (pass == "" ? "" : pass ", ") text, key)
            next
        }
        /^TIME / { next }
        NF > 0 { show(name ": " substr($0, 1, 60), "") }
        END { if (terminal) { printf "\r\033[K"; fflush() } }
    '
}

# Runs one program from beside this script inside the working directory, its messages going to
# NAME.log there (and, unless --quiet, as progress to standard error); on failure shows the end
# of the log and stops.
step() {
    name=$1
    shift
    [ "$quiet" -eq 0 ] && step_started=$(date +%s)
    # The step runs in the background and is waited for (see stop_step).
    if [ "$quiet" -eq 1 ]; then
        (cd "$work" && exec "$here/$name" "$@") </dev/null >"$work/$name.log" 2>&1 &
        step_pid=$!
    else
        # The digest reads the messages through a named pipe, so the step's status is its own.
        mkfifo "$work/$name.messages" || fail "cannot create a pipe in $work"
        show_progress "$name" "$work/$name.log" <"$work/$name.messages" >&2 &
        progress_pid=$!
        (cd "$work" && exec "$here/$name" "$@") </dev/null >"$work/$name.messages" 2>&1 &
        step_pid=$!
    fi
    status=0
    wait "$step_pid" || status=$?
    step_pid=
    if [ -n "$progress_pid" ]; then
        wait "$progress_pid" || :
        progress_pid=
    fi
    [ "$quiet" -eq 0 ] && step_times="$step_times, $name $(($(date +%s) - step_started)) s"
    if [ "$status" -eq 0 ]; then
        return 0
    fi
    # meshcloud ends with status 1 when it left records out but wrote the rest: the caller
    # decides whether a run goes on without them.
    if [ "$step_may_leave_out" -eq 1 ] && [ "$status" -eq "$exit_failed" ] &&
        grep -q ' left out; [0-9]* points written to ' "$work/$name.log"; then
        return "$status"
    fi
    printf 'reconstruct: %s failed (status %d); its last messages:\n' "$name" "$status" >&2
    tail -n 20 "$work/$name.log" | in_user_terms "$name" >&2
    exit "$exit_failed"
}

# The steps name the files of the working directory: input.EXT is the user's input (a link to
# it), and points.pts the points made from it: meshcloud's, which cloudorder turns and sorts by z
# in place, or, for a point file, cloudorder's turned and sorted output of the input itself, a
# copy in the working directory that the user's file never becomes. Every step after the sort
# reads (cloudnormals also rewrites) points.pts as sorted. Rewrites a step's messages on standard
# input to name the input instead, or what points.pts holds for that step, and says what the
# record numbers of the sorted file count.
in_user_terms() {
    case $1 in
    meshcloud | cloudorder)
        if [ "$input_is_point_file" -eq 1 ]; then
            # cloudorder's input is input.pts; points.pts is only ever its output.
            points_name="the sorted copy of $input in $work"
        else
            points_name="the points of $input"
        fi
        sorted=0
        ;;
    *)
        points_name="the points of $input as sorted by z"
        sorted=1
        ;;
    esac
    kept=
    [ "$keep_work" -eq 1 ] && kept=" (kept as $work/points.pts)"
    link_name="input.$extension" points_name=$points_name user_input=$input kept=$kept \
        sorted=$sorted awk '
        # One scan from the left, the earliest name first (the first listed where two start
        # together), so that no name is looked for again inside what replaced another.
        BEGIN {
            n = 0
            from[++n] = "shift file points.pts.shift"; to[n] = "shift file of " ENVIRON["points_name"]
            from[++n] = "point file points.pts"; to[n] = ENVIRON["points_name"]
            from[++n] = "points.pts"; to[n] = ENVIRON["points_name"]
            from[++n] = "input.stream.pts"; to[n] = ENVIRON["points_name"]
            from[++n] = ENVIRON["link_name"]; to[n] = ENVIRON["user_input"]
            from[++n] = "input.pts"; to[n] = ENVIRON["points_name"]
        }
        function rewrite(text,    done, best, first, at, i) {
            done = ""
            for (;;) {
                best = 0
                for (i = 1; i <= n; ++i) {
                    at = index(text, from[i])
                    if (at > 0 && (best == 0 || at < first)) {
                        best = i
                        first = at
                    }
                }
                if (best == 0) return done text
                done = done substr(text, 1, first - 1) to[best]
                text = substr(text, first + length(from[best]))
            }
        }
        {
            print rewrite($0)
            # Record numbers of the sorted points (not of a mesh file meshweld reads).
            if (ENVIRON["sorted"] == 1 && index($0, "points.pts") > 0 && $0 ~ /record [0-9]/)
                numbered = 1
        }
        END {
            if (numbered)
                printf "reconstruct: the record numbers count the points in the order sorted by z%s, not in the order of %s\n", ENVIRON["kept"], ENVIRON["user_input"]
        }'
}

# A .pts input that is a point stream file (its size is the header's 28 bytes and 24 for each
# record the header counts) is read where it is, through a link; any other goes to meshcloud,
# which reads a scanner's text point list and names what it cannot read.
is_point_stream_file() {
    size=$(wc -c <"$1") || return 1
    count=$(od -A n -t d4 -j 24 -N 4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$count" ] && [ "$count" -ge 0 ] && [ "$size" -eq $((28 + 24 * count)) ]
}
step_may_leave_out=0
meshcloud_status=0
input_is_point_file=0
# The point file as it was before the sort: the input itself for a point file, else meshcloud's.
unsorted=points.pts
ln -s -- "$input_abs" "$work/input.$extension" || fail "cannot link $input into $work"
if [ "$extension" = pts ] && is_point_stream_file "$input_abs"; then
    input_is_point_file=1
    unsorted=input.pts
    # cloudorder reads the input's global shift, if any, beside it through a link of its own (and
    # checks that it belongs), writing it turned beside its output.
    if [ -f "$input_abs.shift" ]; then
        ln -s -- "$input_abs.shift" "$work/input.pts.shift" ||
            fail "cannot link $input.shift into $work"
    fi
else
    step_may_leave_out=1
    step meshcloud "input.$extension" || meshcloud_status=$?
    step_may_leave_out=0
    # meshcloud writes its point file beside its input; take the one file it made.
    made=
    for candidate in "$work"/*pts; do
        if [ ! -f "$candidate" ] || [ "$candidate" = "$work/input.$extension" ]; then
            continue
        fi
        [ -n "$made" ] && fail "meshcloud wrote more than one point file in $work"
        made=$candidate
    done
    [ -n "$made" ] || fail "meshcloud wrote no point file for $input"
    if [ "$made" != "$work/points.pts" ]; then
        mv -- "$made" "$work/points.pts"
        if [ -f "$made.shift" ]; then
            mv -- "$made.shift" "$work/points.pts.shift"
        fi
    fi
fi

# --- records left out ----------------------------------------------------------------------
# A few unusable records (a NaN, a face naming a missing vertex) do not stop the run: at most
# one in a hundred, unless --strict. meshcloud's last line counts them.
if [ "$meshcloud_status" -ne 0 ]; then
    left_line=$(grep ' left out; [0-9]* points written to ' "$work/meshcloud.log" | tail -n 1)
    left_out=$(printf '%s\n' "$left_line" | sed 's/.*: \([0-9]*\) records* left out; .*/\1/')
    kept=$(printf '%s\n' "$left_line" | sed 's/.* left out; \([0-9]*\) points written .*/\1/')
    if [ "$strict" -eq 1 ] || [ $((left_out * 100)) -gt $((left_out + kept)) ]; then
        if [ "$strict" -eq 1 ]; then
            why="--strict asks for every record"
        else
            why="more than one in a hundred"
        fi
        printf 'reconstruct: meshcloud left out %s of the %s records of %s (%s); its first messages:\n' \
            "$left_out" "$((left_out + kept))" "$input" "$why" >&2
        head -n 10 "$work/meshcloud.log" | in_user_terms meshcloud >&2
        exit "$exit_failed"
    fi
    printf 'reconstruct: warning: meshcloud left out %s of the %s records of %s, going on without them (--strict stops here); the first:\n' \
        "$left_out" "$((left_out + kept))" "$input" >&2
    grep -v ' left out; [0-9]* points written to ' "$work/meshcloud.log" | grep 'skipped' |
        head -n 3 | in_user_terms meshcloud >&2
fi

# --- depth -------------------------------------------------------------------------------------
# The depth the points support: the one at which a cell on the surface holds about
# points_per_cell points. The box's half surface area stands for the surface (a sphere's is 3
# where the sphere has 3.14, a thin slab's is its face); slabwave's cube is 1.2 times the
# longest side of the box, split into 2^depth cells along each side with either basis.
points_per_cell=4
user_depth=
user_wavelet=
has_cfg=0
expect=
for word in "$@"; do
    case $expect in
    depth) user_depth=$word ;;
    wavelet) user_wavelet=$word ;;
    esac
    if [ -n "$expect" ]; then
        expect=
        continue
    fi
    case $word in
    depth | wavelet) expect=$word ;;
    cfg)
        has_cfg=1
        expect=cfg
        ;;
    esac
done
deepest_choice=13
if [ "$user_wavelet" = daub4 ] || { [ -z "$user_wavelet" ] && [ "$has_cfg" -eq 1 ]; }; then
    deepest_choice=11
fi
# Prints "count sides-of-the-box points-per-cell-at-depth-0" from the point file's header, or
# nothing when the header is too short or the box is degenerate.
header_density=$(
    {
        od -A n -t f4 -N 24 "$work/$unsorted"
        od -A n -t d4 -j 24 -N 4 "$work/$unsorted"
    } 2>/dev/null | awk '
        { for (i = 1; i <= NF; ++i) value[n++] = $i }
        END {
            if (n != 7) exit
            a = value[3] - value[0]; b = value[4] - value[1]; c = value[5] - value[2]
            longest = a; if (b > longest) longest = b; if (c > longest) longest = c
            half_area = a * b + b * c + c * a
            if (!(half_area > 0) || value[6] <= 0) exit
            printf "%d %.3g x %.3g x %.3g %.9g\n", value[6], a, b, c, value[6] * (1.2 * longest) ^ 2 / half_area
        }'
)
depth_option=
if [ -n "$header_density" ]; then
    read -r point_count side_a times_b side_b times_c side_c density <<EOF
$header_density
EOF
    box_sides="$side_a $times_b $side_b $times_c $side_c"
    supported=$(awk -v density="$density" -v per_cell="$points_per_cell" 'BEGIN {
        depth = 0
        while (density / 4 ^ (depth + 1) >= per_cell) ++depth
        print depth }')
    cells_at() {
        awk -v density="$density" -v depth="$1" 'BEGIN { printf "%.2g", density / 4 ^ depth }'
    }
    if [ -z "$user_depth" ]; then
        chosen=$supported
        [ "$chosen" -lt 5 ] && chosen=5
        [ "$chosen" -gt "$deepest_choice" ] && chosen=$deepest_choice
        depth_option="depth $chosen"
        if [ "$quiet" -eq 0 ]; then
            unless_cfg=
            [ "$has_cfg" -eq 1 ] && unless_cfg=' unless a cfg file sets one'
            printf 'reconstruct: depth %d chosen from %s points in a %s box (about %s points per surface cell); set depth N to override%s\n' \
                "$chosen" "$point_count" "$box_sides" "$(cells_at "$chosen")" "$unless_cfg" >&2
        fi
    else
        case $user_depth in
        *[!0-9]* | '') ;;
        *)
            if awk -v density="$density" -v depth="$user_depth" 'BEGIN { exit !(density / 4 ^ depth < 1) }'; then
                printf 'reconstruct: warning: depth %s is beyond what %s points support (about %s points per surface cell; depth %d has about %s): expect holes and bumps\n' \
                    "$user_depth" "$point_count" "$(cells_at "$user_depth")" "$supported" "$(cells_at "$supported")" >&2
            fi
            ;;
        esac
    fi
fi

# No surface far from the points (open scenes): only where cells two levels above the depth the
# points support (at least one above the finest) around it hold points, so the test follows the
# sampling whatever the depth. The pieces this cuts off are dropped by meshweld, open or not.
trim_option=
if [ "$trim_given" -eq 0 ]; then
    trim_levels=2
    run_depth=${chosen:-$user_depth}
    support_depth=${supported:-}
    case $run_depth in *[!0-9]* | '') run_depth= ;; esac
    case $support_depth in *[!0-9]* | '') run_depth= ;; esac
    if [ -n "$run_depth" ]; then
        trim_levels=$((2 + run_depth - support_depth))
    fi
    [ "$trim_levels" -lt 1 ] && trim_levels=1
    [ "$trim_levels" -gt 8 ] && trim_levels=8
    trim_option="surf_near_pts $trim_levels"
    # The dual cubes this leaves out are written too, tagged: meshweld keeps those that close a
    # cut of a much larger piece (a closed surface whose bulge reached past the points' reach)
    # and drops the others.
    [ "$mark_far_given" -eq 0 ] && trim_option="$trim_option mark_far t"
    mesh_options="$mesh_options --open-pieces"
fi

# Beyond the depth the points support, the finest wavelet coefficients rest on a few points and
# are mostly noise: shrink fades them (fewer non-manifold edges), unless the options name shrink.
shrink_option=
if [ "$shrink_given" -eq 0 ]; then
    beyond_depth=${chosen:-$user_depth}
    case "$beyond_depth:${supported:-}" in
    *[!0-9:]* | :* | *:) ;;
    *) [ "$beyond_depth" -gt "$supported" ] && shrink_option="shrink 4" ;;
    esac
fi

# --- normals -----------------------------------------------------------------------------------
# cloudorder writes points.pts turned and sorted; the unsorted header, kept as frame.pts, is what
# tells cloudnormals how to turn the viewpoint and up as cloudorder turns the cloud, and meshweld
# the turn to undo (the box decides it, the records are not needed).
dd if="$work/$unsorted" of="$work/frame.pts" bs=28 count=1 2>/dev/null ||
    fail "cannot copy the header of the point file into $work"

# The thread count, when given, goes to the programs that share out their work (meshweld too).
thread_option=
cloudorder_threads=
if [ -n "$threads" ]; then
    thread_option="threads $threads"
    cloudorder_threads="--threads $threads"
fi
# The sorted points go to points.pts: from the input, which is only read, or in place.
sorted_output=
[ "$unsorted" != points.pts ] && sorted_output=points.pts
# shellcheck disable=SC2086
step cloudorder $cloudorder_threads "$unsorted" $sorted_output

# A cloud without normals gets them here, on the sorted file; one with normals is left alone.
viewpoint_option=
[ -n "$viewpoint" ] && viewpoint_option="--viewpoint $viewpoint"
# shellcheck disable=SC2086
step cloudnormals --if-missing --frame-of frame.pts $viewpoint_option points.pts
if grep -q '^Normals complete$' "$work/cloudnormals.log"; then
    if [ "$quiet" -eq 0 ]; then
        which='the cloud carries no normals'
        grep -q ' points kept the normals they carry$' "$work/cloudnormals.log" &&
            which='some points carry no normals'
        if [ -n "$viewpoint" ]; then
            printf 'reconstruct: %s; estimated them, facing the viewpoint %s\n' "$which" \
                "$viewpoint" >&2
        else
            printf 'reconstruct: %s; estimated and oriented them over neighbours (give --viewpoint X Y Z to face a scanner)\n' \
                "$which" >&2
        fi
    fi
elif [ -n "$viewpoint" ]; then
    printf 'reconstruct: warning: --viewpoint is not used: the cloud carries normals\n' >&2
fi
# shellcheck disable=SC2086
step slabwave $depth_option $thread_option $trim_option $shrink_option "$@" pts points.pts
# slabwave skips what it does not know in a cfg file, with a warning that would stay in its log.
grep -q '^warning: ' "$work/slabwave.log" &&
    grep '^warning: ' "$work/slabwave.log" | head -n 10 | sed 's/^/reconstruct: slabwave /' |
    in_user_terms slabwave >&2

# The output files in the order they were written: output00, output01, ..., output99,
# output100, ... (a name sort would put output100 before output11).
set --
number=0
has_surface=0
while :; do
    name=$(printf 'output%02d.bobj' "$number")
    [ -f "$work/$name" ] || break
    [ -s "$work/$name" ] && has_surface=1
    set -- "$@" "$name"
    number=$((number + 1))
done
[ $# -gt 0 ] || fail "slabwave wrote no mesh file (see the options, e.g. to_file)"
[ "$has_surface" -eq 1 ] || fail "slabwave found no surface in $input (no points, or none usable)"

# The global shift of the sorted file (points.pts.shift, when meshcloud chose one) is added
# back, so the mesh comes out in the user's coordinates.
mesh_options="$mesh_options --min-piece $min_piece --cancel-folds --far-patches --split-edges"
# Pieces the points hardly touch (bubbles around outliers, as large as small surfaces) go too,
# unless every piece is to stay.
# (any spelling of zero: no digit but 0).
case $min_piece in
*[1-9]*) mesh_options="$mesh_options --sparse-pieces points.pts" ;;
esac
[ "$turned" -eq 0 ] && mesh_options="$mesh_options --frame-of frame.pts"
# The sorted file is in the frame of the mesh as slabwave wrote it, before any turn or shift.
# Along the points' normal, a bulge between sparse heavy points (a mesh's large triangles) is
# pressed flat rather than folded, so the reach can be two edges.
[ "$fit" -eq 1 ] && mesh_options="$mesh_options --fit-to points.pts --fit-along-points --fit-reach 2"
[ -n "$threads" ] && mesh_options="$mesh_options --threads $threads"
# shellcheck disable=SC2086
step meshweld $mesh_options --shift-of points.pts -o "$out_abs" -- "$@"
sed 's/^vertices fitted to points[.]pts:/vertices fitted to the points:/' "$work/meshweld.log"
if [ "$quiet" -eq 0 ]; then
    printf 'reconstruct: finished in %d s (%s)\n' "$(($(date +%s) - run_started))" \
        "${step_times#, }" >&2
fi
