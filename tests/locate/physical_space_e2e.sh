#!/usr/bin/env bash
# locate end to end on phantom scans: one patient written under many
# geometries and as a DICOM series is found at the same physical point, near
# its true carina; the result is ferrowin's on the same grid window and seed;
# long and short scans; reruns, failures in a batch and bad input.
# Usage: physical_space_e2e.sh LOCATE FERROWIN PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 ferrowin=$2 phantom=$3 model=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/frozen_clock.sh
. "$here/../support/frozen_clock.sh"
# shellcheck source=../support/file_snapshot.sh
. "$here/../support/file_snapshot.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# One patient, eight ways of storing it.
specs=(
  "axial:"
  "flipped:flip-x,flip-z"
  "sagittal:permute-zxy"
  "coarse:slices=5"
  "anisotropic:spacing=0.6:0.7:2.5"
  "oblique:oblique=12"
  "shifted:origin=100:-50:30"
)
scans=()
for entry in "${specs[@]}"; do
  name=${entry%%:*} spec=${entry#*:}
  "$phantom" --seed 7 --scan "$name.nii" ${spec:+--geometry "$spec"} >/dev/null ||
    fail "phantom could not write $name"
  scans+=("$name.nii")
done
"$phantom" --seed 7 --dicom series >/dev/null || fail "phantom could not write the DICOM series"
scans+=(series)

"$locate" --model "$model" --seed 11 --out out --csv out.csv "${scans[@]}" 2>locate.err ||
  { fail "locate failed on the geometries:"; cat locate.err; }

# Found against true, and the found points against each other, all in mm.
python3 - "$work" <<'PY' || failures=$((failures + 1))
import json, math, sys, os
work = sys.argv[1]
names = ["axial", "flipped", "sagittal", "coarse", "anisotropic", "oblique", "shifted", "series"]
bad = 0
errors = {}
for n in names:
    truth_file = os.path.join(work, n + ".mrk.json")
    truth = json.load(open(truth_file))["markups"][0]["controlPoints"][0]["position"]
    r = json.load(open(os.path.join(work, "out", n + ".json")))
    found = r["position_lps_mm"]
    ras = r["position_ras_mm"]
    if ras != [-found[0], -found[1], found[2]]:
        print("FAIL: %s: RAS is not LPS with x and y negated" % n); bad += 1
    # Slicer's markups written beside the result hold the same point.
    m = json.load(open(os.path.join(work, "out", n + ".located.mrk.json")))["markups"][0]
    if m["coordinateSystem"] != "LPS" or m["controlPoints"][0]["position"] != found:
        print("FAIL: %s: markups do not hold the result" % n); bad += 1
    d = [f - t for f, t in zip(found, truth)]
    errors[n] = d
    e = math.sqrt(sum(x * x for x in d))
    print("%-12s found %8.2f %8.2f %8.2f  true %8.2f %8.2f %8.2f  error %5.2f mm" %
          (n, *found, *truth, e))
    if e > 12.0:
        print("FAIL: %s: %.2f mm from the true carina" % (n, e)); bad += 1
# The same patient is found at the same place relative to its carina, whatever its storage.
for a in names:
    for b in names:
        gap = math.sqrt(sum((x - y) ** 2 for x, y in zip(errors[a], errors[b])))
        if a < b and gap > 10.0:
            print("FAIL: %s and %s disagree by %.2f mm" % (a, b, gap)); bad += 1
sys.exit(1 if bad else 0)
PY

# A scan from the neck down (480 slices, three grid windows) and one of 60
# slices around the carina: the walkers still start near the anatomy.
"$phantom" --seed 21 --slices 480 --scan long.nii >/dev/null || fail "no long scan"
# The phantom centres its volume on LPS (0, 0, 0): slice k lies at z = (k - 239.5) * 1.25 mm.
carina=$(python3 -c 'import json,sys; z=json.load(open(sys.argv[1]))["markups"][0]["controlPoints"][0]["position"][2]; print(round(z / 1.25 + 239.5))' long.mrk.json)
"$phantom" --seed 21 --slices 480 --scan short.nii \
  --geometry "crop-z=$((carina - 30)):$((carina + 30))" >/dev/null || fail "no short scan"
"$locate" --model "$model" --seed 11 --out extent long.nii short.nii 2>extent.err ||
  { fail "locate failed on the long and short scans:"; cat extent.err; }
python3 - "$work" <<'PY' || failures=$((failures + 1))
import json, math, sys, os
bad = 0
for n in ["long", "short"]:
    truth = json.load(open(os.path.join(sys.argv[1], n + ".mrk.json")))["markups"][0]["controlPoints"][0]["position"]
    r = json.load(open(os.path.join(sys.argv[1], "extent", n + ".json")))
    e = math.dist(r["position_lps_mm"], truth)
    print("%-6s window from slice %4d, %3d slices: error %5.2f mm" %
          (n, r["grid"]["window_first_slice"], r["grid"]["window_slices"], e))
    if e > 12.0:
        print("FAIL: %s: %.2f mm from the true carina" % (n, e)); bad += 1
sys.exit(1 if bad else 0)
PY

# The detection is ferrowin's, bit for bit, on the grid window locate used.
"$locate" --model "$model" --seed 11 --out again --save-window window oblique.nii 2>/dev/null ||
  fail "locate --save-window failed"
cp "$model"/h0*.bin window/
expected=$(python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["grid"]["position"]; print("Landmark_Pos: ( %3d, %3d, %3d )" % tuple(p))' again/oblique.json)
got=$(cd window && unset DISPLAY && TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="1970-01-01 00:00:11" \
      "$ferrowin" | grep Landmark_Pos)
[ "$got" = "$expected" ] || fail "ferrowin found '$got' where locate found '$expected'"

# A rerun skips what is done and leaves its files alone.
# A rewrite, even of the same bytes, goes through a new file: the inode tells, not the clock.
before=$(stat -c %i out/axial.json; md5sum <out/axial.json)
"$locate" --model "$model" --seed 11 --out out axial.nii 2>rerun.err || fail "rerun failed"
grep -q "done before, skipped" rerun.err || fail "rerun did not skip: $(cat rerun.err)"
[ "$(stat -c %i out/axial.json; md5sum <out/axial.json)" = "$before" ] || fail "rerun rewrote the result"
# --redo ID locates that scan again (same seed, same result) and draws the views asked for now.
cp out/axial.json first_axial.json
"$locate" --model "$model" --seed 11 --out out --png --redo axial axial.nii 2>redo.err || fail "redo failed"
grep -q "axial ok" redo.err && [ -e out/axial_axial.png ] || fail "--redo did not redo: $(cat redo.err)"
python3 -c 'import json,sys; a,b=(json.load(open(p)) for p in sys.argv[1:]); [r.pop("times_s") for r in (a,b)]; sys.exit(a!=b)' \
  first_axial.json out/axial.json || fail "the redone result differs from the first"

# A batch goes on after a scan that fails, and says so.
printf 'id,path\nmissing,nowhere.nii\ngood,axial.nii\n' >list.csv
"$locate" --model "$model" --list list.csv --seed 3 --out batch --csv batch.csv 2>batch.err
[ $? -eq 1 ] || fail "a batch with a missing scan did not end with status 1"
grep -q "^missing,.*nowhere.nii,failed," batch.csv || fail "no failed row: $(cat batch.csv)"
grep -q "^good,.*,ok," batch.csv || fail "the good scan was not located after the failure"
grep -q "^locate: .*nowhere.nii" batch.err || fail "no reason on stderr: $(cat batch.err)"
[ ! -e batch/missing.json ] && [ -e batch/missing.failed.json ] || fail "failure filed wrongly"

# Reading the next scan ahead changes nothing: with and without it, a batch with a failure, a
# scan done before, three grid windows and an oblique scan gives the same CSV and results.
printf 'id,path\nc,sagittal.nii\n' >done.csv
printf 'id,path\na,axial.nii\nmissing,nowhere.nii\nb,long.nii\nc,sagittal.nii\nd,oblique.nii\ne,short.nii\n' >ahead.csv
for mode in ahead plain; do
  flag=; [ "$mode" = plain ] && flag=--no-read-ahead
  "$locate" --model "$model" --list done.csv --seed 5 --out "$mode" $flag 2>/dev/null ||
    fail "$mode: the first batch failed"
  "$locate" --model "$model" --list ahead.csv --seed 5 --out "$mode" --csv "$mode.csv" $flag \
    2>"$mode.err"
  [ $? -eq 1 ] || fail "$mode: a batch with a missing scan did not end with status 1"
done
cmp -s ahead.csv plain.csv || fail "the CSV differs with reading ahead: $(diff ahead.csv plain.csv)"
python3 - <<'PY' || failures=$((failures + 1))
import glob, json, os, sys
bad = 0
names = sorted(os.path.basename(p) for p in glob.glob("plain/*.json"))
if names != sorted(os.path.basename(p) for p in glob.glob("ahead/*.json")) or len(names) < 11:
    print("FAIL: reading ahead wrote other result files: %s" % names); bad += 1
for n in names:
    a, b = json.load(open("ahead/" + n)), json.load(open("plain/" + n))
    for r in (a, b):
        r.pop("times_s", None)
    if a != b:
        print("FAIL: %s differs with reading ahead" % n); bad += 1
sys.exit(1 if bad else 0)
PY

# An output directory holding another model's results is refused, untouched.
mkdir other && cp "$model"/* other/ && sed -i 's/"landmark": *"[^"]*"/"landmark": "other"/' other/model.json
snapshot batch >before.txt
"$locate" --model other --list list.csv --out batch 2>other.err
[ $? -eq 1 ] && grep -q "holds results of another model" other.err ||
  fail "another model's output directory was not refused: $(cat other.err)"
snapshot batch | diff -q - before.txt >/dev/null || fail "the refused run changed the directory"

# The user's files are never replaced: the scan's own annotations (<id>.mrk.json) are not a
# result's name, and a file named like a result that locate did not write stops that scan.
mkdir users
cp axial.mrk.json users/axial.mrk.json
echo '{"my": "notes"}' >users/axial.json
snapshot users >before.txt
"$locate" --model "$model" --seed 3 --out users axial.nii 2>users.err
[ $? -eq 1 ] && grep -q "users/axial.json: exists and was not written by locate" users.err ||
  fail "a user's file named like a result was not refused: $(cat users.err)"
snapshot users | grep -E "^axial(\.mrk)?\.json " | diff -q - <(grep -E "^axial(\.mrk)?\.json " before.txt) \
  >/dev/null || fail "the user's files were changed"
# A run that wrote its result replaces its own files on a later run, never the user's.
"$locate" --model "$model" --seed 3 --out users2 axial.nii 2>/dev/null || fail "a fresh run failed"
cp axial.mrk.json users2/axial.mrk.json
[ -e users2/axial.located.mrk.json ] || fail "no located markups"

# Arguments are checked before the output directory is made or claimed.
for bad in "--memory-limit lots" "--memory-limit 10" "--shard 3/2" "--seed x" "--landmark nothere"; do
  # shellcheck disable=SC2086
  "$locate" --model "$model" --out typo axial.nii $bad 2>typo.err
  [ $? -eq 2 ] || fail "$bad: not refused as a usage error: $(cat typo.err)"
  [ ! -e typo ] || { fail "$bad: left the output directory behind"; rm -rf typo; }
done
# The model may be named by its model.json.
"$locate" --model "$model/model.json" --seed 3 --out bymodeljson axial.nii 2>/dev/null ||
  fail "--model .../model.json was not taken as its directory"

# Bad input: one line naming the file, status 1, no result.
python3 - <<'PY'
import struct
def nifti(path, dims, pixdim, qform=1, sform=0):
    h = bytearray(352)
    struct.pack_into("<i", h, 0, 348)
    struct.pack_into("<8h", h, 40, *dims)
    struct.pack_into("<hh", h, 70, 4, 16)            # int16
    struct.pack_into("<8f", h, 76, *pixdim)
    struct.pack_into("<f", h, 108, 352.0)             # vox_offset
    struct.pack_into("<hh", h, 252, qform, sform)
    struct.pack_into("<f", h, 256 + 0, 0.0)
    h[344:348] = b"n+1\0"
    n = 1
    for d in dims[1:1 + dims[0]]:
        n *= d
    open(path, "wb").write(bytes(h) + b"\0\0" * n)
nifti("nogeometry.nii", [3, 4, 4, 4, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1, 1, 1], qform=0, sform=0)
nifti("zerospacing.nii", [3, 4, 4, 4, 1, 1, 1, 1], [1, 1, 0, 1, 1, 1, 1, 1])
nifti("nanspacing.nii", [3, 4, 4, 4, 1, 1, 1, 1], [1, 1, float("nan"), 1, 1, 1, 1, 1])
nifti("fourd.nii", [4, 4, 4, 4, 2, 1, 1, 1], [1, 1, 1, 1, 1, 1, 1, 1])
PY
for scan in nogeometry.nii zerospacing.nii nanspacing.nii fourd.nii; do
  "$locate" --model "$model" --seed 1 --out bad "$scan" 2>bad.err
  rc=$?
  id=${scan%.nii}
  [ $rc -eq 1 ] || fail "$scan: status $rc"
  grep -q "^locate: $scan: " bad.err || fail "$scan: no line naming it: $(cat bad.err)"
  [ ! -e "bad/$id.json" ] || fail "$scan: a result was written"
done
mkdir broken && cp "$model"/h0* broken/
for content in "" "{" '{"format_version": 1}'; do
  if [ -n "$content" ]; then printf '%s' "$content" >broken/model.json; fi
  "$locate" --model broken --seed 1 --out broken-out axial.nii 2>broken.err
  [ $? -eq 1 ] || fail "model.json '$content': not refused"
  [ "$(wc -l <broken.err)" -eq 1 ] && grep -q "model.json" broken.err ||
    fail "model.json '$content': $(cat broken.err)"
  [ ! -e broken-out ] || fail "model.json '$content': output directory created"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "locate end to end: all checks passed"
