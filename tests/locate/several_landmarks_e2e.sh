#!/usr/bin/env bash
# locate with a model of several landmarks: one read of each scan finds them all, each landmark
# exactly as a one-landmark model of its trees finds it with that landmark's seed; --landmark
# restricts; markups, CSV rows and views per landmark; a sharded batch merges into the CSV of a
# single run; a landmark with a canvas shift. The model is made here from the demo model's trees
# under three names.
# Usage: several_landmarks_e2e.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# Three landmarks, each with the demo model's trees in its own directory.
for name in carina arch spine; do
  mkdir -p several/$name && cp "$model"/h0*.bin several/$name/
done
python3 - "$model/model.json" several/model.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
calibration = m.pop("calibration", None)
m.pop("landmark"), m.pop("accuracy", None)
m["format_version"] = 2
m["landmarks"] = [{"name": n, "trees": n} for n in ("carina", "arch", "spine")]
if calibration: m["landmarks"][0]["calibration"] = calibration
json.dump(m, open(sys.argv[2], "w"), indent=2)
PY

"$phantom" --seed 21 --scan a.nii.gz >/dev/null || fail "phantom could not write a"
"$phantom" --seed 22 --scan b.nii --slices 120 >/dev/null || fail "phantom could not write b"
printf 'a.nii.gz\nb.nii\n' > list.txt

"$locate" --model several --seed 5 --png --out all --csv all.csv a.nii.gz b.nii 2>err.txt ||
  { fail "locate failed"; cat err.txt; }
python3 - all <<'PY' || fail "results of several landmarks"
import json, sys
for scan in ("a", "b"):
    r = json.load(open("%s/%s.json" % (sys.argv[1], scan)))
    names = [l["landmark"] for l in r["landmarks"]]
    assert names == ["carina", "arch", "spine"], names
    assert r["seed"] == 5
    seeds = {l["seed"] for l in r["landmarks"]}
    assert len(seeds) == 3, seeds
    m = json.load(open("%s/%s.located.mrk.json" % (sys.argv[1], scan)))
    labels = [p["label"] for p in m["markups"][0]["controlPoints"]]
    assert len(m["markups"]) == 1 and labels == names, labels
PY
[ "$(wc -l < all.csv)" = 7 ] || fail "all.csv should hold a header and six rows"
head -n 1 all.csv | grep -q '^scan_id,scan,landmark,status,' || fail "all.csv header"
for name in carina arch spine; do
  for plane in axial coronal sagittal; do
    [ -s "all/a_${name}_$plane.png" ] || fail "no view a_${name}_$plane.png"
  done
done

# Each landmark as the one-landmark model finds it with the landmark's seed.
for scan in a.nii.gz b.nii; do
  id=${scan%%.*}
  for i in 0 1 2; do
    seed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["landmarks"][int(sys.argv[2])]["seed"])' "all/$id.json" $i)
    "$locate" --model "$model" --seed "$seed" --no-calibration --out "one_$i" "$scan" 2>/dev/null ||
      fail "one-landmark run on $scan"
    python3 - "all/$id.json" $i "one_$i/$id.json" <<'PY' || fail "$scan landmark $i differs from the one-landmark model"
import json, sys
many = json.load(open(sys.argv[1]))["landmarks"][int(sys.argv[2])]
one = json.load(open(sys.argv[3]))
for key in ("raw_position_lps_mm", "variance", "grid"):
    assert many[key] == one[key], (key, many[key], one[key])
PY
  done
done

# --landmark restricts, in the model's order; an unknown name is refused.
"$locate" --model several --seed 5 --landmark spine --landmark carina --out some a.nii.gz \
  2>/dev/null || fail "locate --landmark failed"
python3 - <<'PY' || fail "--landmark spine --landmark carina"
import json
some = json.load(open("some/a.json"))["landmarks"]
every = json.load(open("all/a.json"))["landmarks"]
assert [l["landmark"] for l in some] == ["carina", "spine"]
assert some[0] == every[0] and some[1] == every[2]
PY
"$locate" --model several --landmark trachea --out none a.nii.gz 2>err.txt
[ $? = 2 ] && grep -q 'no landmark "trachea"' err.txt || fail "unknown --landmark not refused"

# A batch in two shards merges into the single run's CSV, byte for byte.
"$locate" --model several --list list.txt --csv single.csv --out single --no-report 2>/dev/null ||
  fail "single batch"
for shard in 0/2 1/2; do
  "$locate" --model several --list list.txt --shard $shard --out sharded --no-report 2>/dev/null ||
    fail "shard $shard"
done
"$locate" merge sharded --list list.txt --no-report >/dev/null || fail "merge"
cmp -s single.csv sharded/results.csv || fail "merged CSV differs from the single run's"

# A landmark whose walkers start away from the canvas centre: its canvas, moved 50 voxels
# toward the back of the patient, is placed on the patient's body, not on the field of view: the
# scan padded with 100 rows of air behind the patient (on the grid's spacing, with an even width,
# so no voxel is interpolated) gives the same answer, and where the moved and the centred canvas
# settle on the same point they hold it 50 rows apart.
mkdir -p shifted/spine centred/spine && cp "$model"/h0*.bin shifted/spine/ &&
  cp "$model"/h0*.bin centred/spine/
python3 - several/model.json shifted/model.json centred/model.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["landmarks"] = [{"name": "spine", "trees": "spine", "walker_start_voxels": [0, 50]}]
json.dump(m, open(sys.argv[2], "w"), indent=2)
m["landmarks"] = [{"name": "spine", "trees": "spine"}]
json.dump(m, open(sys.argv[3], "w"), indent=2)
PY
"$phantom" --seed 25 --scan c.nii --slices 100 --geometry spacing=0.8:0.8:1.25 >/dev/null ||
  fail "phantom could not write c"
python3 - c.nii c_padded.nii 100 <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
rows = int(sys.argv[3])
header = bytearray(data[:352])
dim = list(struct.unpack("<8h", header[40:56]))
nx, ny, nz = dim[1], dim[2], dim[3]
dim[2] = ny + rows
header[40:56] = struct.pack("<8h", *dim)
plane, air = nx * ny * 2, struct.pack("<h", -1000) * (nx * rows)
out = [bytes(header)]
for z in range(nz):
    out += [data[352 + z * plane:352 + (z + 1) * plane], air]
open(sys.argv[2], "wb").write(b"".join(out))
PY
"$locate" --model shifted --seed 5 --out moved c.nii c_padded.nii 2>/dev/null ||
  fail "locate with a shifted canvas"
"$locate" --model centred --seed 5 --out unmoved c.nii 2>/dev/null || fail "locate, centred canvas"
python3 - moved/c.json moved/c_padded.json unmoved/c.json <<'PY' ||
import json, sys
moved, padded, centred = (json.load(open(p))["landmarks"][0] for p in sys.argv[1:])
assert moved["grid"]["canvas_shift"] == [0, 50], moved["grid"]
for key in ("variance", "voxel_index_rounded"):
    assert moved[key] == padded[key], (key, moved[key], padded[key])
assert moved["grid"]["position"] == padded["grid"]["position"]
# The scan's spacing is 0.8 stored as float32: 100 of its rows reach 1e-6 mm past 80 mm.
for a, b in zip(moved["raw_position_lps_mm"], padded["raw_position_lps_mm"]):
    assert abs(a - b) < 1e-5, (moved["raw_position_lps_mm"], padded["raw_position_lps_mm"])
if moved["raw_position_lps_mm"] == centred["raw_position_lps_mm"]:
    assert moved["grid"]["position"][1] == centred["grid"]["position"][1] - 50, (moved, centred)
PY
  fail "a shifted canvas moved with the air around the patient"

[ "$failures" = 0 ] && echo "several landmarks: all checks passed"
exit $((failures > 0))
