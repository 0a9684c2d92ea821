#!/usr/bin/env bash
# train --fine-stage on a small list: the model holds the first stage's trees exactly as a
# model trained without the stage does, the second stage's four tree files in fine/ and
# fine_stage in model.json; the calibration is measured on the two-stage answer, which locate
# reports with the first stage's beside it. The list is 12 rows naming four phantoms through
# hard links, so that both trainings stay short.
# Usage: fine_stage_e2e.sh TRAIN LOCATE PHANTOM
set -uo pipefail
train=$1 locate=$2 phantom=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

mkdir scans
for p in 0 1 2 3; do
  "$phantom" --seed $((700 + p)) --slices 160 --scan "scans/p$p.nii" >/dev/null || fail "phantom $p"
done
python3 - <<'PY'
import json, os
rows = ["scan,x,y,z"]
for row in range(12):
    p = row % 4
    name = "scans/row%02d.nii" % row
    os.link("scans/p%d.nii" % p, name)
    x, y, z = json.load(open("scans/p%d.mrk.json" % p))["markups"][0]["controlPoints"][0]["position"]
    rows.append("%s,%.17g,%.17g,%.17g" % (name, x, y, z))
open("lps.csv", "w").write("\n".join(rows) + "\n")
PY

"$train" --annotations lps.csv --coords LPS --out one --seeds 11,12 >one.log 2>&1 ||
  { fail "train without the stage failed"; tail -5 one.log; }
"$train" --annotations lps.csv --coords LPS --out two --seeds 11,12 --fine-stage >two.log 2>&1 ||
  { fail "train with the stage failed"; tail -5 two.log; }
grep -q "fine stage: tree 1: growing with seed 12" two.log || fail "the fine trees were not grown"
for f in h00.bin h00_size.bin h01.bin h01_size.bin; do
  cmp -s one/$f two/$f || fail "the first stage's $f differs from the model without the stage"
  [ -s two/fine/$f ] || fail "no fine/$f"
  cmp -s two/$f two/fine/$f && fail "fine/$f is the first stage's tree"
done
[ ! -e one/fine ] || fail "a model without the stage has fine/"
python3 - <<'PY' || fail "model.json"
import json, sys
one, two = json.load(open("one/model.json")), json.load(open("two/model.json"))
assert "fine_stage" not in one, one
stage = two["fine_stage"]
assert stage == {"spacing_mm": [0.4, 0.4, 0.625], "canvas": [256, 256, 224], "trees": "fine"}, stage
# Calibrated on the held-out rows through both stages: its own numbers, not the first stage's.
assert two["calibration"]["n"] == one["calibration"]["n"] == 3
assert two["calibration"]["mean_error_lps_mm"] != one["calibration"]["mean_error_lps_mm"]
PY
"$locate" --model two --seed 4 --no-report --out out scans/p0.nii scans/p1.nii 2>err.txt ||
  { fail "locate with the two-stage model failed"; cat err.txt; }
python3 - <<'PY' || fail "located through both stages"
import json, math
for p in (0, 1):
    r = json.load(open("out/p%d.json" % p))
    truth = json.load(open("scans/p%d.mrk.json" % p))["markups"][0]["controlPoints"][0]["position"]
    print("p%d: first stage %.2f mm from the truth, both stages %.2f mm" %
          (p, math.dist(r["coarse_position_lps_mm"], truth), math.dist(r["raw_position_lps_mm"], truth)))
    # Trained on these very patients: both stages land close.
    assert math.dist(r["raw_position_lps_mm"], truth) < 5, r
PY
"$train" --annotations lps.csv --coords LPS --out bad --fine-spacing 0.4,0,0.6 >/dev/null 2>err.txt &&
  fail "a fine spacing of 0 was accepted"
grep -q -- "--fine-spacing takes three positive numbers" err.txt || fail "bad fine spacing: $(cat err.txt)"

[ $failures -eq 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
