#!/usr/bin/env bash
# Calibrates the demo models data/model and data/model3 again on their 10 held-out patients
# (rows 3, 8, 9, 14, 17, 25, 29, 33, 39 and 40 of their 40-patient list: phantom seeds
# 1002, 1007, ...) without training them again: the trees stay as they are, and model.json gets
# the calibration, the relations and each landmark's verdict rule measured anew (data/model's
# and data/model3's report.html too). Writes only the 10 patients it needs, as .nii (about 2 minutes on 2 cores and
# 1.2 GB of scratch space).
# Usage: data/recalibrate_demo_models.sh [SCRATCH_DIR]   (default out/demo-recalibrate)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-$root/out/demo-recalibrate}
mkdir -p "$scratch/set"
scratch=$(cd "$scratch" && pwd)
bin=$root/build

cd "$scratch"
carina=set/carina.csv
several=set/heldout.csv
echo "scan,markups" > "$carina"
echo "scan,markups" > "$several"
for row in 3 8 9 14 17 25 29 33 39 40; do
  n=$(printf "patient_%03d" $((row - 1)))
  [ -f "set/$n.landmarks.mrk.json" ] ||
    "$bin/tools/phantom/phantom" --seed $((999 + row)) --scan "set/$n.nii"
  echo "$n.nii,$n.mrk.json" >> "$carina"
  echo "$n.nii,$n.landmarks.mrk.json" >> "$several"
done
rm -rf model model3
cp -r "$root/data/model" model
cp -r "$root/data/model3" model3
"$bin/train/train" calibrate --model model --annotations "$carina"
"$bin/train/train" calibrate --model model3 --annotations "$several"
cp model/model.json model/report.html "$root/data/model/"
cp model3/model.json model3/report.html "$root/data/model3/"
echo "calibrated $root/data/model and $root/data/model3 again"
