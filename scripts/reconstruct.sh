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
usage: reconstruct [--keep-work] [--turned] [-o OUT] INPUT [slabwave options...]

Reconstructs a surface from INPUT and writes it as one mesh with shared
vertices, in the coordinate frame of INPUT.

INPUT     .obj, .ply, .xyzn or .npts: turned into a point file by meshcloud;
          .pts: a point file, copied first (the given file is never rewritten).
-o OUT    the mesh to write; binary PLY, or OBJ text when OUT ends in .obj.
          Default: INPUT without its extension, plus .ply, beside INPUT
          (NAME.surface.ply instead when that would be INPUT itself).
--turned  write the mesh in the frame of the sorted point file instead: turned
          by cloudorder so that the longest side of the input's box lies
          along z (x longest: (x, y, z) becomes (-z, y, x); y longest:
          (x, -z, y)).
--keep-work
          keep the temporary working directory (its name is printed) with
          the intermediate files and the log of every step.
--help, -h
          print this text.
--version print the version of the suite.

The slabwave options follow INPUT as name value pairs (for example depth 8
wavelet daub4); reconstruct supplies pts itself. A relative cfg file name is
taken from the current directory.

Steps: meshcloud, cloudorder (turn and sort by z), slabwave, meshweld (joins
the output files, merging equal vertices, and turns the mesh back into the
frame of INPUT unless --turned is given). Each step's messages go to a log in
the working directory; when a step fails, its last lines are shown, the status
is non-zero and OUT is left as it was. On success the mesh statistics of
meshweld (vertices, triangles, boundary and non-manifold edges) are printed.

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
for program in meshcloud cloudorder slabwave meshweld; do
    [ -x "$here/$program" ] || fail "$program is missing beside reconstruct (in $here)"
done

keep_work=0
turned=0
out=
while [ $# -gt 0 ]; do
    case $1 in
    --help | -h)
        usage
        exit "$exit_success"
        ;;
    --version)
        "$here/slabwave" --version | sed 's/^slabwave/reconstruct/'
        exit "$exit_success"
        ;;
    --keep-work)
        keep_work=1
        shift
        ;;
    --turned)
        turned=1
        shift
        ;;
    -o)
        if [ $# -lt 2 ] || [ -z "$2" ]; then
            fail "-o needs an output file name"
        fi
        out=$2
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*)
        printf 'reconstruct: unknown option %s\n' "$1" >&2
        usage >&2
        exit "$exit_refused"
        ;;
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
*) fail "input $input has no extension; use .obj, .ply, .xyzn, .npts or .pts" ;;
esac
case $extension in
obj | ply | xyzn | npts | pts) ;;
*) fail "input $input: unknown kind .$extension; use .obj, .ply, .xyzn, .npts or .pts" ;;
esac

if [ -z "$out" ]; then
    out=${input%.*}.ply
    if [ "$(absolute "$out")" = "$input_abs" ]; then
        out=${input%.*}.surface.ply
    fi
fi
out_abs=$(absolute "$out")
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

# The slabwave options: the point file is reconstruct's to choose, and cfg files are named
# from the user's directory, since slabwave runs in the working directory.
option_count=$#
index=0
expect_cfg=0
while [ "$index" -lt "$option_count" ]; do
    word=$1
    shift
    index=$((index + 1))
    if [ "$expect_cfg" -eq 1 ]; then
        word=$(absolute "$word")
        expect_cfg=0
    elif [ "$word" = pts ]; then
        fail "the option pts is set by reconstruct; leave it out"
    elif [ "$word" = cfg ]; then
        expect_cfg=1
    fi
    set -- "$@" "$word"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/reconstruct.XXXXXX") || fail "cannot create a working directory"
cleanup() {
    if [ "$keep_work" -eq 1 ]; then
        printf 'reconstruct: working directory kept: %s\n' "$work" >&2
    else
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs one program from beside this script inside the working directory, its messages going to
# NAME.log there; on failure shows the end of the log and stops.
step() {
    name=$1
    shift
    if (cd "$work" && "$here/$name" "$@") >"$work/$name.log" 2>&1; then
        return 0
    else
        status=$?
    fi
    printf 'reconstruct: %s failed (status %d); its last messages:\n' "$name" "$status" >&2
    tail -n 20 "$work/$name.log" >&2
    exit "$exit_failed"
}

if [ "$extension" = pts ]; then
    cp -- "$input_abs" "$work/points.pts" || fail "cannot copy $input into $work"
else
    ln -s -- "$input_abs" "$work/input.$extension" || fail "cannot link $input into $work"
    step meshcloud "input.$extension"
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
    [ "$made" = "$work/points.pts" ] || mv -- "$made" "$work/points.pts"
fi

# cloudorder sorts points.pts in place; its unsorted header, kept as frame.pts, is what tells
# meshweld the turn to undo (the box decides it, the records are not needed).
if [ "$turned" -eq 0 ]; then
    dd if="$work/points.pts" of="$work/frame.pts" bs=28 count=1 2>/dev/null ||
        fail "cannot copy the header of the point file into $work"
fi
step cloudorder points.pts
step slabwave pts points.pts "$@"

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

if [ "$turned" -eq 0 ]; then
    step meshweld --frame-of frame.pts -o "$out_abs" -- "$@"
else
    step meshweld -o "$out_abs" -- "$@"
fi
cat "$work/meshweld.log"
