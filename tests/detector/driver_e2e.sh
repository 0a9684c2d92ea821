#!/usr/bin/env bash
# ferrowin from start to end without a display: the whole console output of a
# run on a generated working directory with the clock frozen, and the runs that
# must stop early on broken input.
# Usage: driver_e2e.sh FERROWIN FIXTURE GOLDEN
set -uo pipefail
ferrowin=$1 fixture=$2 golden=$3

# shellcheck source=../support/frozen_clock.sh
. "$(dirname "$0")/../support/frozen_clock.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {  # run DIR: ferrowin in DIR, no display, frozen clock; sets out and rc
    (cd "$1" && unset DISPLAY && frozen timeout 120 "$ferrowin" >"$1/stdout.txt" 2>"$1/stderr.txt")
    rc=$?
    out=$(cat "$1/stdout.txt")
}

# Golden run.
mkdir "$work/golden"
read -r px py pz < <("$fixture" "$work/golden")
run "$work/golden"
[ "$rc" -eq 0 ] || fail "golden run exited with $rc"
if ! diff "$work/golden/stdout.txt" "$golden" >"$work/diff.txt"; then
    fail "golden output differs:"; cat "$work/diff.txt"
fi
# The walkers must settle next to the point the fixture's trees lead to.
read -r lx ly lz < <(printf '%s\n' "$out" | sed -n 's/^Landmark_Pos: ( *\([0-9-]*\), *\([0-9-]*\), *\([0-9-]*\) )$/\1 \2 \3/p')
for pair in "$lx $px" "$ly $py" "$lz $pz"; do
    set -- $pair
    d=$(( $1 > $2 ? $1 - $2 : $2 - $1 ))
    [ "$d" -le 3 ] || fail "landmark ($lx, $ly, $lz) is not within 3 voxels of ($px, $py, $pz)"
done

# Broken inputs: one clear line, a non-zero status, and nothing after it.
broken() {  # broken NAME EXPECTED_LAST_LINE SETUP...
    local name=$1 last=$2; shift 2
    local dir="$work/$name"
    mkdir "$dir" && "$fixture" "$dir" >/dev/null
    (cd "$dir" && eval "$*")
    run "$dir"
    [ "$rc" -ne 0 ] || fail "$name: exited with 0"
    [ "$(printf '%s\n' "$out" | tail -n 1)" = "$last" ] ||
        fail "$name: last line is '$(printf '%s\n' "$out" | tail -n 1)', expected '$last'"
    case "$out" in *Landmark_Pos*) fail "$name: detected anyway" ;; esac
}
broken missing_tree "h01.bin: cannot open the tree file" "rm h01.bin"
broken short_tree "h00.bin: tree file holds 100 bytes, fewer than the 979 its size file gives" \
    "truncate -s 100 h00.bin"
broken missing_size $'\treading size...Invalid Size Dir or Size File.' "rm ct_001_size.bin"
broken missing_voxels $'\treading voxels...Invalid Dicom Dir or Dicom File.' "rm ct_001.bin"
broken short_voxels \
    $'\treading voxels...ct_001.bin: voxel file holds 1000 of the 196608 voxels its size file gives' \
    "truncate -s 2001 ct_001.bin"
case "$(cd "$work/missing_tree" && "$ferrowin" 2>/dev/null)" in
    *"loading test volume"*) fail "missing_tree: went on to the volume" ;;
esac

[ "$failures" -eq 0 ] && echo "all driver runs as expected"
exit $((failures > 0))
