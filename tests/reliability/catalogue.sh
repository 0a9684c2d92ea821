#!/usr/bin/env bash
# Hostile and broken inputs for every file the programs and tools read, one
# row each: the program must end with the expected status and say the expected
# words, and must not crash, hang or trip a sanitizer.
# Usage: catalogue.sh BIN_DIR SOURCE_DIR   (BIN_DIR: a build tree)
#   RECORD=1 prints each row's actual status and last line instead of checking.
set -uo pipefail
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
ferrowin=$bin/ferrowin/ferrowin quillane=$bin/quillane/quillane
fixture=$bin/tests/detector/detector_fixture makets=$bin/tests/trainer/make_training_set
treepack=$bin/tools/treepack/treepack mktrainset=$bin/tools/mktrainset/mktrainset
slicepng=$bin/tools/slicepng/slicepng ctimport=$bin/tools/ctimport/ctimport
phantom=$bin/tools/phantom/phantom evaluate=$bin/tools/evaluate/evaluate
inputs=$src/tests/reliability/inputs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0
failures=0 rows=0

# Little-endian int32 and int16 values as bytes.
i32() { python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<%di" % (len(sys.argv)-1), *map(int, sys.argv[1:])))' "$@"; }
i16() { python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<%dh" % (len(sys.argv)-1), *map(int, sys.argv[1:])))' "$@"; }
zeros() { head -c "$1" /dev/zero; }
long_name() { printf 'n%.0s' $(seq "$1"); }

# check ROW STATUS TEXT: compares the run just made (out, rc) with the row.
check() {
  local row=$1 status=$2 text=$3
  rows=$((rows + 1))
  if [ -n "${RECORD:-}" ]; then
    printf '%-40s %3d  %s\n' "$row" "$rc" "$(printf '%s\n' "$out" | grep -v '^$' | tail -n 1)"
    return
  fi
  local why=""
  [ "$rc" -eq 124 ] && why="hung (killed by timeout)"
  [ -z "$why" ] && [ "$rc" -ge 128 ] && why="killed by signal $((rc - 128))"
  case "$out" in *AddressSanitizer*|*"runtime error"*|*LeakSanitizer*) why="sanitizer report" ;; esac
  [ -z "$why" ] && [ "$rc" -ne "$status" ] && why="exit status $rc, expected $status"
  [ -z "$why" ] && case "$out" in *"$text"*) ;; *) why="output lacks \"$text\"" ;; esac
  if [ -n "$why" ]; then
    failures=$((failures + 1))
    echo "FAIL $row: $why"; printf '%s\n' "$out" | tail -n 5 | sed 's/^/    /'
  fi
}

# ---------------------------------------------------------------- ferrowin
# Each row starts from a small healthy working directory and breaks one file.
mkdir "$work/detector_base" && "$fixture" "$work/detector_base" >/dev/null
detector() {  # detector ROW STATUS TEXT SETUP
  local dir=$work/d_$rows
  cp -r "$work/detector_base" "$dir"
  (cd "$dir" && eval "$4")
  out=$(cd "$dir" && env -u DISPLAY timeout 120 "$ferrowin" 2>&1); rc=$?
  check "$1" "$2" "$3"
  rm -rf "$dir"
}
leaf1='printf 1; i32 1; zeros 24; i32 1; zeros 8'   # a leaf of one entry, 41 bytes
detector "h00_size.bin missing" 1 "h00_size.bin: cannot open the tree size file" "rm h00_size.bin"
detector "h00_size.bin empty" 1 "h00_size.bin: tree size file is shorter than 4 bytes" ": > h00_size.bin"
detector "h00_size.bin 3 bytes" 1 "h00_size.bin: tree size file is shorter than 4 bytes" "truncate -s 3 h00_size.bin"
detector "h00_size.bin negative" 1 "h00_size.bin: tree length -5 is negative" "i32 -5 > h00_size.bin"
detector "h00_size.bin INT32_MAX" 1 "h00.bin: tree file holds 979 bytes, fewer than the 2147483647 its size file gives" "i32 2147483647 > h00_size.bin"
detector "h00_size.bin zero" 1 "h00.bin: tree ends at byte 0 where a node record should start" "i32 0 > h00_size.bin"
detector "h00.bin empty" 1 "h00.bin: tree file holds 0 bytes" ": > h00.bin"
detector "h00.bin split record cut" 1 "h00.bin: split record at byte 0 runs past the end of the tree (20 bytes)" "zeros 20 > h00.bin; i32 20 > h00_size.bin"
detector "h00.bin leaf count cut" 1 "h00.bin: leaf record at byte 0 runs past the end of the tree (3 bytes)" "printf 1ab > h00.bin; i32 3 > h00_size.bin"
detector "h00.bin negative leaf count" 1 "h00.bin: leaf record at byte 0 has a negative entry count (-1)" "{ printf 1; i32 -1; zeros 8; } > h00.bin; i32 13 > h00_size.bin"
detector "h00.bin huge leaf count" 1 "h00.bin: leaf record at byte 0 with 2147483647 entries runs past the end of the tree (13 bytes)" "{ printf 1; i32 2147483647; zeros 8; } > h00.bin; i32 13 > h00_size.bin"
detector "h00.bin count past its record" 1 "h00.bin: leaf record at byte 0 with 2 entries runs past the end of the tree (41 bytes)" "{ printf 1; i32 2; zeros 36; } > h00.bin; i32 41 > h00_size.bin"
detector "h00.bin right child missing" 1 "h00.bin: tree ends at byte 70 where a node record should start" "{ printf 0; zeros 28; $leaf1; } > h00.bin; i32 70 > h00_size.bin"
detector "h00.bin nesting 5000 deep" 1 "nests deeper than 4096 levels" "for k in \$(seq 5000); do printf 0; zeros 28; done > h00.bin; i32 145000 > h00_size.bin"
detector "h00.bin NaN and inf values" 0 "Landmark_Pos" "{ printf 0; zeros 24; python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack(\"<f\", float(\"nan\")))'; printf 1; i32 1; python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack(\"<3d\", float(\"nan\"), float(\"inf\"), -1e308))'; i32 5; zeros 8; $leaf1; } > h00.bin; i32 111 > h00_size.bin"
detector "h00.bin huge probe offsets" 0 "Landmark_Pos" "{ printf 0; i32 2147483647 -2147483648 2147483647 -2147483648 2147483647 -2147483648; zeros 4; $leaf1; $leaf1; } > h00.bin; i32 111 > h00_size.bin"
detector "h00.bin negative and zero counts" 0 "Landmark_Pos" "{ printf 1; i32 2; zeros 48; i32 -7 7; zeros 8; } > h00.bin; i32 69 > h00_size.bin"
detector "h00.bin trailing bytes" 0 "Landmark_Pos" "printf garbage >> h00.bin"
detector "ct_001_size.bin empty" 1 "ct_001_size.bin: size file is shorter than 12 bytes" ": > ct_001_size.bin"
detector "ct_001_size.bin 8 bytes" 1 "ct_001_size.bin: size file is shorter than 12 bytes" "i32 64 64 > ct_001_size.bin"
detector "ct_001_size.bin zero size" 1 "ct_001_size.bin: dimensions [64, 0, 48] must all be positive" "i32 64 0 48 > ct_001_size.bin"
detector "ct_001_size.bin negative size" 1 "ct_001_size.bin: dimensions [-64, 64, 48] must all be positive" "i32 -64 64 48 > ct_001_size.bin"
detector "ct_001_size.bin product past int32" 1 "ct_001_size.bin: dimensions [65536, 65536, 1] give more than 2147483647 voxels" "i32 65536 65536 1 > ct_001_size.bin"
detector "ct_001_size.bin product past int64" 1 "ct_001_size.bin: dimensions [2147483647, 2147483647, 2147483647] give more than 2147483647 voxels" "i32 2147483647 2147483647 2147483647 > ct_001_size.bin"
detector "ct_001_size.bin claims 2^31-1 voxels" 1 "ct_001.bin: voxel file holds 196608 of the 2147483647 voxels its size file gives" "i32 2147483647 1 1 > ct_001_size.bin"
detector "ct_001.bin empty" 1 "ct_001.bin: voxel file holds 0 of the 196608 voxels its size file gives" ": > ct_001.bin"
detector "ct_001.bin odd length" 1 "ct_001.bin: voxel file holds 196607 of the 196608 voxels its size file gives" "truncate -s 393215 ct_001.bin"
detector "ct_001.bin longer" 0 "Landmark_Pos" "zeros 1000 >> ct_001.bin"
detector "ct_001.bin all equal" 0 "Landmark_Pos" "zeros 393216 > ct_001.bin"

# ---------------------------------------------------------------- quillane
# A continued tree: the root is split, 00 and 01 are small leaves, so no row
# starts a split search. One row breaks one node file.
mkdir "$work/trainset" && "$makets" "$work/trainset/voxel50_h1" >/dev/null
trainer() {  # trainer ROW STATUS TEXT SETUP
  local dir=$work/q_$rows
  mkdir "$dir" && ln -s "$work/trainset/voxel50_h1" "$dir/voxel50_h1"
  (cd "$dir" && echo "12 -3 5 -29 30 -14 0.512000" > 0.parameter &&
     echo "2 0.100000 0 80 80 40 1 81 80 40 " > 00.info && cp 00.info 01.info && eval "$4")
  out=$(cd "$dir" && timeout 300 "$quillane" 2>&1); rc=$?
  check "$1" "$2" "$3"
  rm -rf "$dir"
}
trainer "001.info missing under a finished split" 0 "no info file for 001.info" "echo '1 2 3 4 5 6 0.5' > 00.parameter; mv 00.info 000.info"
trainer "00.info empty" 0 "bad info file 00.info: count and variance missing or not numbers; leaf skipped" ": > 00.info"
trainer "00.info count not a number" 0 "bad info file 00.info: count and variance missing or not numbers" "echo 'two 0.1 ' > 00.info"
trainer "00.info count negative" 0 "bad info file 00.info: count -1 outside 0..20000000" "echo '-1 0.1 ' > 00.info"
trainer "00.info count past capacity" 0 "bad info file 00.info: count 20000001 outside 0..20000000" "echo '20000001 0.1 0 80 80 40 ' > 00.info"
trainer "00.info count past int32" 0 "bad info file 00.info: count" "echo '99999999999 0.1 0 80 80 40 ' > 00.info"
trainer "00.info fewer records than count" 0 "bad info file 00.info: record 1 of 2 missing or not numbers" "echo '2 0.1 0 80 80 40 ' > 00.info"
trainer "00.info record not a number" 0 "bad info file 00.info: record 0 of 1 missing or not numbers" "echo '1 0.1 0 80 x 40 ' > 00.info"
trainer "00.info image index 40" 0 "bad info file 00.info: record 0 has image index 40 outside 0..39" "echo '1 0.1 40 80 80 40 ' > 00.info"
trainer "00.info image index negative" 0 "bad info file 00.info: record 0 has image index -1 outside 0..39" "echo '1 0.1 -1 80 80 40 ' > 00.info"
trainer "00.info x outside the box" 0 "bad info file 00.info: record 0 at (5, 80, 40) lies outside the sampling box" "echo '1 0.1 0 5 80 40 ' > 00.info"
trainer "00.info z past int16" 0 "bad info file 00.info: record 0 at (80, 80, 65576) lies outside the sampling box" "echo '1 0.1 0 80 80 65576 ' > 00.info"
trainer "00.info variance NaN" 0 "bad info file 00.info: variance is not a non-negative number" "echo '1 nan 0 80 80 40 ' > 00.info"
trainer "00.info variance infinite" 0 "bad info file 00.info: variance is not a non-negative number" "echo '1 inf 0 80 80 40 ' > 00.info"
trainer "00.info variance negative" 0 "bad info file 00.info: variance is not a non-negative number" "echo '1 -0.5 0 80 80 40 ' > 00.info"
trainer "0.parameter not numbers" 0 "TOTAL: 4" "echo 'garbage' > 0.parameter"
trainer "0.parameter NaN threshold" 0 "TOTAL: 4" "echo '1 2 3 4 5 6 nan' > 0.parameter"
trainer "node names past 89 characters" 0 "is deeper than 89 levels; branch not grown" \
  "n=0; for k in \$(seq 90); do : > \$n.parameter; echo '2 0.1 0 80 80 40 1 81 80 40 ' > \${n}1.info; n=\${n}0; done"

# ---------------------------------------------------------------- treepack
tree_dir() {  # a healthy node directory: root split, two leaves
  mkdir -p "$1" && echo "12 -3 5 -29 30 -14 0.512000" > "$1/0.parameter" &&
    echo "2 0.1 0 80 80 40 1 81 80 40 " > "$1/00.info" && cp "$1/00.info" "$1/01.info"
}
pack() {  # pack ROW STATUS TEXT SETUP [OUT_BASE] (setup runs in the node directory)
  local dir=$work/t_$rows
  tree_dir "$dir/nodes" && mkdir "$dir/out"
  (cd "$dir/nodes" && eval "$4")
  out=$(cd "$dir" && timeout 60 "$treepack" nodes "${5:-out/h00}" 2>&1); rc=$?
  check "$1" "$2" "$3"
  rm -rf "$dir"
}
pack "node directory missing" 1 "treepack: nodes is not a directory" "cd .. && rm -r nodes"
pack "root files missing" 1 "node 0: the root has neither a split file nor a sample file" "rm 0.parameter 00.info 01.info"
pack "child missing" 1 "node 01: missing: its parent is split but neither" "rm 01.info"
pack "node with both files" 1 "node 00: has both a split file and a sample file" "cp 0.parameter 00.parameter"
pack "sample file empty" 1 "node 00: nodes/00.info is empty" ": > 00.info"
pack "sample count not a number" 1 "sample count \"x\" is not a whole number of 0 or more" "echo 'x 0.1 ' > 00.info"
pack "sample count negative" 1 "sample count \"-3\" is not a whole number of 0 or more" "echo '-3 0.1 ' > 00.info"
pack "sample count past the file" 1 "sample count 2000000000 exceeds what the file holds" "echo '2000000000 0.1 0 80 80 40 ' > 00.info"
pack "sample count past int32" 1 "sample count \"99999999999\" is not a whole number" "echo '99999999999 0.1 ' > 00.info"
pack "variance not a number" 1 "variance \"v\" is not a number" "echo '1 v 0 80 80 40 ' > 00.info"
pack "fewer samples than count" 1 "ends after 1 of 3 samples" "echo '3 0.1 0 80 80 40 ' > 00.info"
pack "more samples than count" 1 "holds more than its 1 samples" "echo '1 0.1 0 80 80 40 0 80 80 40 ' > 00.info"
pack "image index 20000" 1 "sample 0: image 20000 is outside 0..19999" "echo '1 0.1 20000 80 80 40 ' > 00.info"
pack "z coordinate 80" 1 "sample 0: z 80 is outside 0..79" "echo '1 0.1 0 80 80 80 ' > 00.info"
pack "split file too few fields" 1 "ends before the threshold" "echo '1 2 3 4 5 6' > 0.parameter"
pack "split file too many fields" 1 "holds more than the seven split fields" "echo '1 2 3 4 5 6 0.5 7' > 0.parameter"
pack "split offset not a number" 1 "y1 \"b\" is not a whole number" "echo '1 b 3 4 5 6 0.5' > 0.parameter"
pack "split offset out of range" 1 "z2 70000 is out of range" "echo '1 2 3 4 5 70000 0.5' > 0.parameter"
pack "split threshold NaN" 1 "threshold \"nan\" is not finite" "echo '1 2 3 4 5 6 nan' > 0.parameter"
pack "split threshold infinite" 1 "threshold \"1e39\" is not finite" "echo '1 2 3 4 5 6 1e39' > 0.parameter"
pack "split threshold not a number" 1 "threshold \"half\" is not a number" "echo '1 2 3 4 5 6 half' > 0.parameter"
pack "output directory missing" 1 "cannot create a temporary file beside out/h00.bin: No such file or directory" "rmdir ../out"
pack "output name too long" 1 "File name too long" ":" "out/$(long_name 300)"

# ---------------------------------------------------------------- tools on volumes
vol() {  # vol DIR NAME DX DY DZ: a volume whose voxels count up
  (cd "$1" && i32 "$3" "$4" "$5" > "$2_size.bin" &&
     python3 -c "import struct,sys; n=$3*$4*$5; sys.stdout.buffer.write(struct.pack('<%dh' % n, *[(k*7)%2000-1000 for k in range(n)]))" > "$2.bin")
}
# mktrainset: a list of 40 small volumes.
mkset() {  # mkset ROW STATUS TEXT SETUP (run in the list's directory)
  local dir=$work/m_$rows
  mkdir -p "$dir/out" && vol "$dir" v 6 5 4
  for k in $(seq 40); do echo "v_size.bin v.bin 3 2 1"; done > "$dir/list.txt"
  (cd "$dir" && eval "$4")
  out=$(cd "$dir" && timeout 60 "$mktrainset" list.txt out 2>&1); rc=$?
  check "$1" "$2" "$3"
  rm -rf "$dir"
}
mkset "list missing" 1 "list.txt: cannot open list" "rm list.txt"
mkset "list empty" 1 "list.txt: lists 0 volumes; a training set needs exactly 40" ": > list.txt"
mkset "list of 41 volumes" 1 "lists 41 volumes" "echo 'v_size.bin v.bin 3 2 1' >> list.txt"
mkset "list line with 4 fields" 1 "list.txt:7: expected \"size_file voxel_file x y z\", found 4 fields" "sed -i '7s/ 1\$//' list.txt"
mkset "landmark not a number" 1 "list.txt:2: landmark y \"two\" is not a whole number" "sed -i '2s/ 2 / two /' list.txt"
mkset "landmark past int32" 1 "landmark x \"3000000000\" is not a whole number" "sed -i '2s/ 3 2 / 3000000000 2 /' list.txt"
mkset "landmark outside the volume" 1 "list.txt:3: landmark (3, 2, 4) lies outside the volume of 6 x 5 x 4 voxels" "sed -i '3s/ 1\$/ 4/' list.txt"
mkset "landmark negative" 1 "landmark (-1, 2, 1) lies outside" "sed -i '1s/ 3 2 / -1 2 /' list.txt"
mkset "size file missing" 1 "v_size.bin: cannot open size file: No such file or directory" "rm v_size.bin"
mkset "size file short" 1 "v_size.bin: size file is shorter than 12 bytes" "truncate -s 11 v_size.bin"
mkset "size negative" 1 "dimensions -6 x 5 x 4 are not all positive" "i32 -6 5 4 > v_size.bin"
mkset "size product past int64" 1 "dimensions 2147483647 x 2147483647 x 2147483647 hold more than 2147483647 voxels" "i32 2147483647 2147483647 2147483647 > v_size.bin"
mkset "size claims 2^31-1 voxels" 1 "v.bin: voxel file holds 240 bytes, 4294967294 needed" "i32 2147483647 1 1 > v_size.bin"
mkset "voxel file short" 1 "v.bin: voxel file holds 239 bytes, 240 needed for 6 x 5 x 4 voxels" "truncate -s 239 v.bin"
mkset "output directory missing" 1 "mktrainset: out is not a directory" "rmdir out"
mkset "path names too long" 1 "File name too long" "sed -i \"5s|^v_size.bin|$(long_name 300)/v_size.bin|\" list.txt"

# slicepng on one volume.
slice() {  # slice ROW STATUS TEXT SETUP ARGS...
  local row=$1 status=$2 text=$3 setup=$4; shift 4
  local dir=$work/s_$rows
  mkdir -p "$dir" && vol "$dir" v 8 6 4
  (cd "$dir" && eval "$setup")
  out=$(cd "$dir" && timeout 60 "$slicepng" "$@" 2>&1); rc=$?
  check "$row" "$status" "$text"
  rm -rf "$dir"
}
vs=(--volume v_size.bin v.bin)
slice "slicepng volume missing" 1 "v.bin: cannot open voxel file" "rm v.bin" "${vs[@]}" --landmark 1 1 1 --out a.png
slice "slicepng size product overflows" 1 "hold more than 2147483647 voxels" "i32 65536 65536 65536 > v_size.bin" "${vs[@]}" --landmark 1 1 1 --out a.png
slice "slicepng voxel file short" 1 "v.bin: voxel file holds 10 bytes, 384 needed" "truncate -s 10 v.bin" "${vs[@]}" --landmark 1 1 1 --out a.png
slice "slicepng slice past the volume" 1 "slice 4 lies outside the volume's slices 0..3" ":" "${vs[@]}" --landmark 1 1 1 --slice 4 --out a.png
slice "slicepng landmark slice negative" 1 "landmark slice -1 lies outside" ":" "${vs[@]}" --landmark 1 1 -1 --out a.png
slice "slicepng landmark not a number" 2 "--landmark" ":" "${vs[@]}" --landmark 1 one 1 --out a.png
slice "slicepng landmark far outside" 0 "" ":" "${vs[@]}" --landmark 2000000000 -2000000000 1 --true -2147483648 2147483647 1 --out a.png
slice "slicepng output directory missing" 1 "no/a.png" ":" "${vs[@]}" --landmark 1 1 1 --out no/a.png
slice "slicepng output name too long" 1 "File name too long" ":" "${vs[@]}" --landmark 1 1 1 --out "$(long_name 300).png"

# ctimport.
ct() {  # ct ROW STATUS TEXT SETUP ARGS...   (ctimport is absent without its libraries)
  [ -x "$ctimport" ] || return 0
  local row=$1 status=$2 text=$3 setup=$4; shift 4
  local dir=$work/c_$rows
  mkdir -p "$dir" && cp "$src"/fuzz/corpus/ctimport_nifti/int16_sform.nii "$dir/scan.nii"
  (cd "$dir" && eval "$setup")
  out=$(cd "$dir" && timeout 60 "$ctimport" "$@" 2>&1); rc=$?
  check "$row" "$status" "$text"
  rm -rf "$dir"
}
ct "ctimport input missing" 1 "none.nii: cannot open the file" ":" none.nii out
ct "ctimport NIfTI empty" 1 "scan.nii: not a readable NIfTI-1 file" ": > scan.nii" scan.nii out
ct "ctimport NIfTI header cut" 1 "scan.nii: not a readable NIfTI-1 file" "truncate -s 200 scan.nii" scan.nii out
ct "ctimport NIfTI data cut" 1 "scan.nii: the voxel data is cut short (20 of 24 bytes)" "truncate -s 372 scan.nii" scan.nii out
ct "ctimport NIfTI claims 2^31 voxels" 1 "scan.nii: the voxel data is cut short" "cp $src/fuzz/regression/ctimport_nifti/short_file_claims_2g_voxels scan.nii" scan.nii out
ct "ctimport NIfTI text" 1 "scan.nii: not a readable NIfTI-1 file" "echo 'not an image' > scan.nii" scan.nii out
ct "ctimport DICOM garbage" 1 "junk.dcm: neither a DICOM image nor a NIfTI-1 file" "head -c 3000 /dev/urandom > junk.dcm" junk.dcm out
ct "ctimport DICOM that stops GDCM" 1 "dicom_meta_assertion.dcm: the DICOM library gave up on malformed data" "cp $inputs/dicom_meta_assertion.dcm ." dicom_meta_assertion.dcm out
ct "ctimport output is a file" 1 "out: not a directory" ": > out" scan.nii out
ct "ctimport output name too long" 1 "File name too long" ":" --name "$(long_name 300)" scan.nii out

# locate on scans broken against their own headers: each row is one failed scan, one line
# naming the file and the fault, exit status 1, quickly and without a large allocation.
locate=$bin/locate/locate model=$src/data/model
hostile_dicom=$src/tests/reliability/hostile_dicom.py
mkdir -p "$work/locate_base"
"$phantom" --seed 3 --slices 16 --scan "$work/locate_base/scan.nii.gz" >/dev/null
gzip -dc "$work/locate_base/scan.nii.gz" > "$work/locate_base/scan.nii"
# at OFFSET BYTES: overwrites bytes of FILE at OFFSET (negative: from the end).
at() { python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2]), 0 if int(sys.argv[2]) >= 0 else 2); f.write(bytes.fromhex(sys.argv[3]))' "$@"; }
f32() { python3 -c 'import struct,sys; sys.stdout.write(struct.pack("<f", float(sys.argv[1])).hex())' "$1"; }
loc() {  # loc ROW STATUS TEXT SETUP ARGS...   (run in a directory holding scan.nii and scan.nii.gz)
  local row=$1 status=$2 text=$3 setup=$4; shift 4
  local dir=$work/l_$rows
  mkdir -p "$dir" && cp "$work"/locate_base/scan.nii* "$dir"
  (cd "$dir" && eval "$setup")
  out=$(cd "$dir" && timeout 60 "$locate" --model "$model" --seed 1 --out o "$@" 2>&1); rc=$?
  check "$row" "$status" "$text"
  rm -rf "$dir"
}
gzsize='$(stat -c %s scan.nii.gz)'
loc "locate .nii.gz cut in its header" 1 "scan.nii.gz: is cut short" "truncate -s 100 scan.nii.gz" scan.nii.gz
loc "locate .nii.gz cut at 1 MB" 1 "scan.nii.gz: is cut short: its compressed data ends after" "truncate -s 1000000 scan.nii.gz" scan.nii.gz
loc "locate .nii.gz cut in the middle" 1 "missing)" "truncate -s \$(($gzsize / 2)) scan.nii.gz" scan.nii.gz
loc "locate .nii.gz cut in its trailer" 1 "scan.nii.gz: is cut short" "truncate -s \$(($gzsize - 3)) scan.nii.gz" scan.nii.gz
loc "locate .nii.gz wrong CRC" 1 "scan.nii.gz: fails its CRC-32 check" "at scan.nii.gz -8 00000000" scan.nii.gz
loc "locate .nii.gz wrong length" 1 "scan.nii.gz: fails its length check" "at scan.nii.gz -4 01000000" scan.nii.gz
loc "locate .nii.gz garbage after" 1 "not gzip data follow the compressed data" "printf 'PK junk' >> scan.nii.gz" scan.nii.gz
loc "locate .nii.gz short stream" 1 "holds fewer voxels than its header promises" "head -c 3000000 scan.nii | gzip > scan.nii.gz" scan.nii.gz
loc "locate .nii.gz claims 32767 slices" 1 "more than its" "at scan.nii 46 ff7f; gzip -c scan.nii > scan.nii.gz" scan.nii.gz
loc "locate .nii cut" 1 "scan.nii: is shorter than its voxels" "truncate -s 5000000 scan.nii" scan.nii
loc "locate .nii claims 32767^3 voxels" 1 "scan.nii: " "at scan.nii 42 ff7fff7fff7f" scan.nii
loc "locate .nii zero spacing" 1 "scan.nii: has a voxel spacing that is zero" "at scan.nii 80 \$(f32 0)" scan.nii
loc "locate .nii NaN spacing" 1 "scan.nii: has a voxel spacing that is zero, negative or not a number" "at scan.nii 84 \$(f32 nan)" scan.nii
nrrd='printf "NRRD0004\ntype: short\ndimension: 3\nsizes: 64 64 16\nspacings: 1 1 1\nencoding: %s\nendian: little\n%s\n"'
loc "locate NRRD data short" 1 "a.nrrd: holds 1000 bytes of voxel data where its header needs 131072" "{ $nrrd raw ''; head -c 1000 /dev/zero; } > a.nrrd" a.nrrd
loc "locate NRRD gzip data cut" 1 "a.nrrd: has compressed voxel data that ends early" "{ $nrrd gzip ''; head -c 131072 /dev/urandom | gzip | head -c 5000; } > a.nrrd" a.nrrd
loc "locate NRRD detached data short" 1 "holds 10 bytes of voxel data in" "{ $nrrd raw 'data file: a.raw'; } > a.nhdr; head -c 10 /dev/zero > a.raw" a.nhdr
loc "locate NRRD sizes absurd" 1 "a.nrrd:" "{ $nrrd raw '' | sed 's/sizes: .*/sizes: 65535 65535 65535/'; head -c 100 /dev/zero; } > a.nrrd" a.nrrd
mha='printf "ObjectType = Image\nNDims = 3\nDimSize = 64 64 16\nElementType = MET_SHORT\nElementSpacing = 1 1 1\nElementDataFile = %s\n"'
loc "locate MetaImage data short" 1 "a.mha: holds 1000 bytes of voxel data where its header needs 131072" "{ $mha LOCAL; head -c 1000 /dev/zero; } > a.mha" a.mha
loc "locate MetaImage data file missing" 1 "a.mhd: names a data file that cannot be read" "$mha a.raw > a.mhd" a.mhd
loc "locate MetaImage compressed data cut" 1 "a.mha: has compressed voxel data that ends early" "{ printf 'CompressedData = True\n'; $mha LOCAL; head -c 131072 /dev/urandom | python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read())[:4000])'; } > a.mha" a.mha
dcm() { python3 "$hostile_dicom" "$@"; }
loc "locate DICOM 65535 x 65535, pixel data 0xFFFFFFF0" 1 "d/h.dcm has element (7FE0,0010) at byte" "mkdir d; dcm d/h.dcm --rows 65535 --columns 65535 --pixels 64 --pixel-length 4294967280" d
loc "locate DICOM name length past the end" 1 "d/s1.dcm has element (0010,0010) at byte" "mkdir d; dcm d/s0.dcm; dcm d/s1.dcm --z 1 --name-length 60000" d
loc "locate DICOM slice cut" 1 "d/s1.dcm has element (7FE0,0010)" "mkdir d; for z in 0 1 2; do dcm d/s\$z.dcm --z \$z; done; truncate -s -3 d/s1.dcm" d
loc "locate DICOM pixel data short" 1 "d/s0.dcm has 10 bytes of pixel data where its 4 x 4 x 1 pixels need 32" "mkdir d; dcm d/s0.dcm --pixels 10" d
loc "locate DICOM 5000 columns" 1 "d/s0.dcm has 2 x 5000 pixels; a CT image has 1 to 4096 per side" "mkdir d; dcm d/s0.dcm --rows 2 --columns 5000" d
loc "locate DICOM 20000 frames" 1 "d/s0.dcm has 20000 frames, more than 10000" "mkdir d; dcm d/s0.dcm --rows 1 --columns 1 --frames 20000" d
loc "locate DICOM series mixing sizes" 1 "d: holds 2 DICOM series" "mkdir d; dcm d/s0.dcm; dcm d/s1.dcm --z 1 --rows 8 --columns 8; dcm d/s2.dcm --z 2" d
loc "locate DICOM zero spacing" 1 "d/s0.dcm has a pixel spacing that is zero, negative or not a number (0\\0)" "mkdir d; for z in 0 1; do dcm d/s\$z.dcm --z \$z --spacing '0\\0'; done" d
loc "locate DICOM NaN spacing" 1 "d/s0.dcm has a pixel spacing that is zero, negative or not a number (nan\\nan)" "mkdir d; for z in 0 1; do dcm d/s\$z.dcm --z \$z --spacing 'nan\\nan'; done" d
loc "locate DICOM beside a stray text file" 1 "d: covers 2.8 mm from right to left" "mkdir d; for z in 0 1 2; do dcm d/s\$z.dcm --z \$z; done; printf '2SM\\nSS\\v' > d/notes.txt" d
loc "locate DICOM that stops GDCM" 1 "of unknown value representation" "mkdir d; cp $inputs/dicom_meta_assertion.dcm d/" d
loc "locate list naming a FIFO" 1 "f.nii: is neither a regular file nor a directory" "mkfifo f.nii; echo f.nii > list.txt" --list list.txt
loc "locate directory loop" 1 "d: holds no DICOM series" "mkdir d; ln -s ../d d/loop" d

# phantom and evaluate arguments and lists.
run_in() {  # run_in ROW STATUS TEXT SETUP COMMAND...
  local row=$1 status=$2 text=$3 setup=$4; shift 4
  local dir=$work/p_$rows
  mkdir -p "$dir" && (cd "$dir" && eval "$setup")
  out=$(cd "$dir" && timeout 60 "$@" 2>&1); rc=$?
  check "$row" "$status" "$text"
  rm -rf "$dir"
}
run_in "phantom seed negative" 2 "--seed needs a number from 0 to 4294967295" ":" "$phantom" --seed -1 --out o
run_in "phantom seed past 32 bits" 2 "--seed needs a number from 0 to 4294967295" ":" "$phantom" --seed 4294967296 --out o
run_in "phantom slices 0" 2 "--slices" ":" "$phantom" --seed 1 --slices 0 --out o
run_in "phantom slices huge" 2 "--slices" ":" "$phantom" --seed 1 --slices 99999999999999999999 --out o
run_in "phantom output is a file" 1 "o" ": > o" "$phantom" --seed 1 --slices 16 --out o
run_in "evaluate list missing" 1 "list.txt: cannot open list" ":" "$evaluate" list.txt
run_in "evaluate list empty" 1 "list.txt lists no volumes" ": > list.txt" "$evaluate" list.txt
run_in "evaluate list bad line" 1 "list.txt:1: landmark z \"nan\" is not a whole number" "echo 'a b 1 2 nan' > list.txt" "$evaluate" list.txt

echo "$rows rows, $failures failed"
[ "$failures" -eq 0 ]
