#!/usr/bin/env bash
# locate with a model whose landmarks have a fine second stage: the first stage runs exactly as
# without it (same variance, window and answer, kept as coarse_position_lps_mm), the second
# answers from around it, and a model without the stage writes no trace of it. The tiny models
# are made here from the demo model's trees, standing in for the fine stage's trees too; one of
# several landmarks with the stage leaves the others as they were.
# Usage: fine_stage_e2e.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# The demo model with a fine stage at half its spacing, its trees copied into fine/.
cp -r "$model" plain
mkdir -p fine/fine && cp "$model"/h0*.bin fine/ && cp "$model"/h0*.bin fine/fine/
# Two landmarks of the list format, only the first with the stage.
for name in carina arch; do
  mkdir -p several/$name && cp "$model"/h0*.bin several/$name/
done
mkdir -p several/carina/fine && cp "$model"/h0*.bin several/carina/fine/
python3 - "$model/model.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
stage = {"spacing_mm": [s / 2 for s in m["grid"]["spacing_mm"]], "canvas": [256, 256, 224],
         "trees": "fine"}
json.dump(dict(m, fine_stage=stage), open("fine/model.json", "w"), indent=2)
calibration = m.pop("calibration", None)
m.pop("landmark"), m.pop("accuracy", None)
m["format_version"] = 2
m["landmarks"] = [{"name": "carina", "trees": "carina", "fine_stage": stage},
                  {"name": "arch", "trees": "arch"}]
json.dump(m, open("several/model.json", "w"), indent=2)
m["landmarks"][0].pop("fine_stage")
json.dump(m, open("several_plain.json", "w"), indent=2)
PY
mkdir -p several_plain/carina several_plain/arch
cp several/carina/h0*.bin several_plain/carina/ && cp several/arch/h0*.bin several_plain/arch/
cp several_plain.json several_plain/model.json

"$phantom" --seed 31 --scan a.nii >/dev/null || fail "phantom could not write a"
"$phantom" --seed 32 --scan b.nii --geometry flip-x,permute-yxz >/dev/null ||
  fail "phantom could not write b"
for m in plain fine several several_plain; do
  "$locate" --model $m --seed 3 --no-report --out out_$m --csv $m.csv a.nii b.nii 2>err_$m.txt ||
    { fail "locate with $m failed"; cat err_$m.txt; }
done

python3 - <<'PY' || fail "the fine stage's results"
import json, math, sys
bad = 0
def check(ok, what):
    global bad
    if not ok:
        print("FAIL:", what); bad += 1
for scan in ("a", "b"):
    plain = json.load(open("out_plain/%s.json" % scan))
    fine = json.load(open("out_fine/%s.json" % scan))
    truth = json.load(open("%s.mrk.json" % scan))["markups"][0]["controlPoints"][0]["position"]
    check("coarse_position_lps_mm" not in plain, "%s: a model without the stage names one" % scan)
    check(fine.get("coarse_position_lps_mm") == plain["raw_position_lps_mm"],
          "%s: the first stage's answer is not the plain model's" % scan)
    for key in ("variance", "seed", "grid", "verdict"):
        check(fine[key] == plain[key], "%s: %s differs: %s, %s" % (scan, key, fine[key], plain[key]))
    moved = math.dist(fine["raw_position_lps_mm"], plain["raw_position_lps_mm"])
    # The coarse trees walked on a canvas of half the spacing settle somewhere near: what matters
    # here is that they ran there, around the first stage's answer.
    check(0 < moved < 60, "%s: the second stage moved the answer by %.2f mm" % (scan, moved))
    print("%s: first stage %.2f mm from the truth, second %.2f mm away from it" %
          (scan, math.dist(plain["raw_position_lps_mm"], truth), moved))
    check(fine["position_lps_mm"] == fine["raw_position_lps_mm"] or fine["calibration_applied"],
          "%s: position" % scan)
    # Several landmarks: the stage's landmark as the one-landmark model with the stage finds it
    # with its own seed; the other exactly as without any stage.
    several = {l["landmark"]: l for l in json.load(open("out_several/%s.json" % scan))["landmarks"]}
    plain2 = {l["landmark"]: l for l in json.load(open("out_several_plain/%s.json" % scan))["landmarks"]}
    check(several["arch"] == plain2["arch"], "%s: the landmark without the stage changed" % scan)
    check(several["carina"]["coarse_position_lps_mm"] == plain2["carina"]["raw_position_lps_mm"],
          "%s: several: the first stage's answer" % scan)
    check("coarse_position_lps_mm" not in plain2["carina"], "%s: several: no stage" % scan)
sys.exit(1 if bad else 0)
PY
# The CSV of a model without the stage holds the same columns.
[ "$(head -n 1 plain.csv)" = "$(head -n 1 fine.csv)" ] || fail "the CSV header changed"

# A model whose stage's trees are missing is refused, naming the file.
cp -r fine broken && rm broken/fine/h01.bin
"$locate" --model broken --out out_broken a.nii >/dev/null 2>err.txt && fail "a model without its fine trees ran"
grep -q "broken/fine/h01.bin: is missing or empty" err.txt || fail "the missing tree file: $(cat err.txt)"

[ $failures -eq 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
