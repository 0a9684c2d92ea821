#!/usr/bin/env bash
# Remakes the demo trees in data/ with the project's own tools:
# 40 phantom patients (seeds 1000..1039) -> training set -> two trees grown by
# quillane in two directories started in different seconds -> treepack.
# Takes about 10 minutes on 2 cores and about 10 GB of scratch space.
# Usage: data/make_demo_trees.sh [SCRATCH_DIR]   (default out/demo-trees)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mkdir -p "${1:-$root/out/demo-trees}" && cd "${1:-$root/out/demo-trees}" && pwd)
bin=$root/build

"$root/scripts/deps.sh"
"$root/scripts/build.sh" release

cd "$scratch"
"$bin/tools/phantom/phantom" --set 40 --seed-base 1000 --out train
mkdir -p trainset
"$bin/tools/mktrainset/mktrainset" train/list.txt trainset

for tree in h00 h01; do
  rm -rf "$tree" && mkdir "$tree"
  ln -s ../trainset/voxel50_h1 "$tree/voxel50_h1"
  # The two trees differ only by their seeds: calendar seconds at each search.
  (cd "$tree" && "$bin/trainer/quillane" > quillane.log)
  sleep 1
  "$bin/tools/treepack/treepack" "$tree" "$root/data/$tree"
done
echo "wrote $root/data/h00.bin, h00_size.bin, h01.bin, h01_size.bin"
