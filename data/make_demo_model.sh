#!/usr/bin/env bash
# Remakes the demo model data/model with the project's own tools: 40 phantom
# patients (seeds 1000..1039) written as NIfTI with their true geometry and
# their carina in LPS mm, then `train` (resampling to the 0.8 x 0.8 x 1.25 mm
# grid, both trees with fixed seeds, calibration on the 10 held-out patients).
# Takes about 15 minutes on 2 cores (most of it compressing the NIfTI files)
# and 3 GB of scratch space.
# Usage: data/make_demo_model.sh [SCRATCH_DIR]   (default out/demo-model)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-$root/out/demo-model}
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
bin=$root/build

"$root/scripts/deps.sh"
"$root/scripts/build.sh" release

cd "$scratch"
rm -rf set model model.partial
"$bin/tools/phantom/phantom" --set 40 --seed-base 1000 --scan-dir set
"$bin/train/train" --annotations set/annotations_lps.csv --coords LPS --out model \
  --landmark carina --seeds 1767225600,1767225601
rm -rf "$root/data/model"
cp -r model "$root/data/model"
echo "wrote $root/data/model"
