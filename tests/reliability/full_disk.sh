#!/usr/bin/env bash
# Writes that fail: every tool that writes runs with a file-size limit
# (ulimit -f, SIGXFSZ ignored so that a write fails with EFBIG instead of
# killing the program). Each must name the file and the reason, end with a
# non-zero status, and leave the files of an earlier good run as they were.
# Usage: full_disk.sh BIN_DIR SOURCE_DIR
set -uo pipefail
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
treepack=$bin/tools/treepack/treepack mktrainset=$bin/tools/mktrainset/mktrainset
slicepng=$bin/tools/slicepng/slicepng ctimport=$bin/tools/ctimport/ctimport
phantom=$bin/tools/phantom/phantom
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0
failures=0

# limited ROW BLOCKS DIR FILES -- COMMAND...: runs COMMAND in DIR with files
# limited to BLOCKS KiB and checks the outcome; FILES (space separated) are
# the earlier run's outputs, which must come through unchanged.
limited() {
  local row=$1 blocks=$2 dir=$3 files=$4; shift 5
  local before after
  before=$(cd "$dir" && ls -A | LC_ALL=C sort; cd "$dir" && cat $files | md5sum)
  out=$(cd "$dir" && trap '' XFSZ && ulimit -f "$blocks" && timeout 600 "$@" 2>&1); rc=$?
  after=$(cd "$dir" && ls -A | LC_ALL=C sort; cd "$dir" && cat $files | md5sum)
  local why=""
  [ "$rc" -eq 0 ] && why="exit status 0"
  [ "$rc" -ge 124 ] && why="exit status $rc (killed or hung)"
  case "$out" in *"File too large"*) ;; *) why="${why:+$why; }no reason (File too large) given" ;; esac
  case "$out" in *AddressSanitizer*|*"runtime error"*) why="sanitizer report" ;; esac
  [ "$before" = "$after" ] || why="${why:+$why; }the directory changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
  if [ -n "$why" ]; then
    failures=$((failures + 1)); echo "FAIL $row: $why"; printf '%s\n' "$out" | tail -n 4 | sed 's/^/    /'
  else
    echo "ok   $row: $(printf '%s\n' "$out" | grep 'File too large' | head -n 1)"
  fi
}
i32() { python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<%di" % (len(sys.argv)-1), *map(int, sys.argv[1:])))' "$@"; }

# treepack: an earlier tree file and size file stay.
mkdir -p "$work/t/nodes" "$work/t/out"
(cd "$work/t/nodes" && echo "12 -3 5 -29 30 -14 0.512000" > 0.parameter &&
   echo "2 0.1 0 80 80 40 1 81 80 40 " > 00.info && cp 00.info 01.info)
"$treepack" "$work/t/nodes" "$work/t/out/h00" >/dev/null && echo "1 2 3 4 5 6 0.5" > "$work/t/nodes/0.parameter"
limited "treepack" 0 "$work/t" "out/h00.bin out/h00_size.bin" -- "$treepack" nodes out/h00

# phantom: an earlier patient stays.
"$phantom" --seed 1 --slices 16 --out "$work/p" >/dev/null
limited "phantom" 100 "$work/p" "ct_001.bin ct_001_size.bin landmark.txt" -- "$phantom" --seed 2 --slices 16 --out .

# slicepng: an earlier picture stays.
"$slicepng" --volume "$work/p/ct_001_size.bin" "$work/p/ct_001.bin" --landmark 256 256 8 --out "$work/p/s.png" >/dev/null
limited "slicepng" 0 "$work/p" "s.png" -- "$slicepng" --volume ct_001_size.bin ct_001.bin --landmark 250 250 8 --out s.png

# mktrainset: an earlier training set stays.
mkdir -p "$work/m/out"
(cd "$work/m" && i32 6 5 4 > v_size.bin && head -c 240 /dev/urandom > v.bin &&
   for k in $(seq 40); do echo "v_size.bin v.bin 3 2 1"; done > list.txt)
"$mktrainset" "$work/m/list.txt" "$work/m/out" >/dev/null
limited "mktrainset" 1000 "$work/m" "out/voxel50_h1" -- "$mktrainset" list.txt out

# ctimport: an earlier import stays.
if [ -x "$ctimport" ]; then
  mkdir -p "$work/c" && cp "$src/fuzz/corpus/ctimport_nifti/int16_sform.nii" "$work/c/a.nii" &&
    cp "$src/fuzz/corpus/ctimport_nifti/uint8_4d_unoriented.nii" "$work/c/b.nii"
  "$ctimport" "$work/c/a.nii" "$work/c/out" >/dev/null
  limited "ctimport" 0 "$work/c" "out/ct_001.bin out/ct_001_size.bin" -- "$ctimport" b.nii out
fi

# quillane's node files and variance log under file-size limits are tested
# with the trainer (tests/trainer/end_to_end/full_disk.sh).

[ "$failures" -eq 0 ]
