#!/usr/bin/env bash
# Remakes the three-landmark demo model data/model3 with the project's own tools: the 40
# phantom patients of data/model (seeds 1000..1039) written as NIfTI (.nii, quicker to write
# and read than .nii.gz) with every landmark they define as labelled markups, then `train` on
# that list: for each of carina, aortic_arch and t5_vertebra its own crops, both trees with the
# seeds of data/model, and calibration on the 10 held-out patients (again through the finished
# three-landmark model). Only model.json and the tree files are kept in data/model3.
# The carina's model is data/model itself, placed as the run's finished first landmark: trained
# from the same patients, points and seeds it is the same model, and training it again would
# only repeat data/model's 4 minutes (pass --all to train it all the same).
# Takes about 15 minutes on 2 cores and 6 GB of scratch space.
# Usage: data/make_demo_model3.sh [--all] [SCRATCH_DIR]   (default out/demo-model3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all=0
if [ "${1:-}" = "--all" ]; then all=1; shift; fi
scratch=${1:-$root/out/demo-model3}
mkdir -p "$scratch/set"
scratch=$(cd "$scratch" && pwd)
bin=$root/build

"$root/scripts/deps.sh"
"$root/scripts/build.sh" release

cd "$scratch"
rm -rf model3 model3.partial
list=set/landmarks.csv
echo "scan,markups" > "$list.tmp"
for i in $(seq 0 39); do
  n=$(printf "patient_%03d" "$i")
  [ -f "set/$n.landmarks.mrk.json" ] ||
    "$bin/tools/phantom/phantom" --seed $((1000 + i)) --scan "set/$n.nii"
  echo "$n.nii,$n.landmarks.mrk.json" >> "$list.tmp"
done
mv "$list.tmp" "$list"
if [ "$all" = 0 ]; then
  mkdir -p model3.partial
  cp -r "$root/data/model" model3.partial/carina
fi
"$bin/train/train" --annotations "$list" --out model3 --seeds 1767225600,1767225601
# Calibrated again as the three-landmark model it is: locate seeds each landmark's walkers from
# its name in such a model, and the stored calibration is measured with those seeds. The
# held-out patients are rows 3, 8, 9, 14, 17, 25, 29, 33, 39 and 40 of the list.
held=set/heldout.csv
echo "scan,markups" > "$held"
for row in 3 8 9 14 17 25 29 33 39 40; do
  n=$(printf "patient_%03d" $((row - 1)))
  echo "$n.nii,$n.landmarks.mrk.json" >> "$held"
done
"$bin/train/train" calibrate --model model3 --annotations "$held"
rm -rf "$root/data/model3"
mkdir -p "$root/data/model3"
cp model3/model.json "$root/data/model3/"
for landmark in carina aortic_arch t5_vertebra; do
  mkdir -p "$root/data/model3/$landmark"
  cp model3/$landmark/h0*.bin "$root/data/model3/$landmark/"
done
echo "wrote $root/data/model3"
