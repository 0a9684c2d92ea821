#!/usr/bin/env bash
# Main job on the built-in demo: installs what is missing, builds, writes one
# synthetic chest CT that the models never saw as a compressed NIfTI stored the
# way scanners often store it (axes flipped, 0.7 x 0.7 x 2.5 mm voxels), finds
# its carina, the top of its aortic arch and the centre of its vertebral body at
# the carina's height with the committed three-landmark model (data/model3)
# through locate, from one read of the scan, and prints each landmark in
# millimetres beside the true one. With a display the slices of the grid window
# the carina was found in open in the viewer (w/s page, q quits); PNG views
# through every landmark are written either way.
# Ends with a small batch (the patient, another one, and a copy cut short) with the
# carina-only model and prints its report's path.
# Usage: scripts/demo.sh [SEED]   (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seed=${1:-7}

scripts/deps.sh
scripts/build.sh release
bin=$root/build

work=$root/out/demo
rm -rf "$work"
mkdir -p "$work"
scan=$work/patient.nii.gz
"$bin/tools/phantom/phantom" --seed "$seed" --scan "$scan" \
  --geometry "flip-x,flip-y,spacing=0.7:0.7:2.5" >/dev/null
echo "scan: $scan (phantom patient $seed, axes flipped, 0.7 x 0.7 x 2.5 mm voxels)"

"$bin/locate/locate" --model data/model3 --png --seed 1 --out "$work/result" \
  --save-window "$work/window" "$scan"
echo
python3 - "$work/result/patient.json" "$work/patient.landmarks.mrk.json" <<'PY'
import json, math, sys
r = json.load(open(sys.argv[1]))
truth = {p["label"]: p["position"]
         for p in json.load(open(sys.argv[2]))["markups"][0]["controlPoints"]}
for l in r["landmarks"]:
    f, t = l["position_lps_mm"], truth[l["landmark"]]
    print("%-12s found (LPS mm): %8.2f %8.2f %8.2f   voxel %s of the scan" %
          (l["landmark"], *f, " ".join("%.1f" % v for v in l["voxel_index"])))
    print("%-12s true  (LPS mm): %8.2f %8.2f %8.2f   error %.2f mm, walker variance %.1f" %
          ("", *t, math.dist(f, t), l["variance"]))
print("all %d landmarks from one read of the scan in %.2f s" %
      (len(r["landmarks"]), r["times_s"]["total"]))
PY
echo "result: $work/result/patient.json; open $work/result/patient.located.mrk.json over the scan in 3D Slicer"
echo "views:  $work/result/patient_<landmark>_axial.png, _coronal.png, _sagittal.png"

# A small batch and its report: the patient, another patient, and a copy of the
# patient cut short as an interrupted transfer leaves it (a failed scan, with its reason).
echo
mkdir -p "$work/batch_scans"
cp "$scan" "$work/batch_scans/patient.nii.gz"
"$bin/tools/phantom/phantom" --seed "$((seed + 1))" --scan "$work/batch_scans/neighbour.nii.gz" \
  >/dev/null
head -c 2000000 "$scan" >"$work/batch_scans/cut_short.nii.gz"
"$bin/locate/locate" --model data/model --seed 1 --out "$work/batch" \
  "$work/batch_scans/patient.nii.gz" "$work/batch_scans/neighbour.nii.gz" \
  "$work/batch_scans/cut_short.nii.gz" 2>/dev/null || true
echo "batch report (3 scans, one failed): $work/batch/report/index.html"

if [ -n "${DISPLAY:-}" ]; then
  echo
  echo "The detector's window shows the grid window the carina was found in: hold w to page"
  echo "up to the landmark's slice (the third number of Landmark_Pos), s pages down, q quits."
  echo "Its walkers are seeded from the clock, so its position may differ from locate's by a"
  echo "voxel or two."
  cp data/model3/carina/h0*.bin "$work/window/"
  (cd "$work/window" && "$bin/ferrowin/ferrowin")
fi
