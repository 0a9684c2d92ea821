#!/usr/bin/env bash
# Main job on the built-in demo: installs what is missing, builds, makes one
# synthetic chest CT that no tree was trained on, finds its carina with the
# committed demo trees (data/, made by data/make_demo_trees.sh) and shows it.
# With a display the slice window opens (w/s page, q quits); without one the
# slice with the landmark is written as a PNG.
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
"$bin/tools/phantom/phantom" --seed "$seed" --out "$work"
cp data/h00.bin data/h00_size.bin data/h01.bin data/h01_size.bin "$work/"
read -r tx ty tz < "$work/landmark.txt"
echo "true carina of phantom patient $seed: ($tx, $ty, $tz)"
echo

if [ -n "${DISPLAY:-}" ]; then
  echo "In the window ct_seg_image: hold w to page up to the landmark's slice (the third"
  echo "number of Landmark_Pos), s pages down, q quits."
  echo
fi
cd "$work"
"$bin/detector/ferrowin" | tee ferrowin.log
cd "$root"

found=$(sed -n 's/^Landmark_Pos: ( *\(-\{0,1\}[0-9]*\), *\(-\{0,1\}[0-9]*\), *\(-\{0,1\}[0-9]*\) )$/\1 \2 \3/p' "$work/ferrowin.log")
[ -n "$found" ] || { echo "demo: no landmark in the detector's output" >&2; exit 1; }
read -r fx fy fz <<< "$found"
echo
echo "found ($fx, $fy, $fz), true ($tx, $ty, $tz): error $(awk -v a="$fx" -v b="$fy" -v c="$fz" \
  -v x="$tx" -v y="$ty" -v z="$tz" 'BEGIN { printf "%.2f", sqrt((a-x)^2 + (b-y)^2 + (c-z)^2) }') voxels"

if grep -q "could not open" "$work/ferrowin.log"; then
  "$bin/tools/slicepng/slicepng" --volume "$work/ct_001_size.bin" "$work/ct_001.bin" \
    --landmark "$fx" "$fy" "$fz" --true "$tx" "$ty" "$tz" --out "$work/landmark.png" >/dev/null
  echo "no display: slice $fz with the landmark (red disc) and the true carina (green ring) is in $work/landmark.png"
fi
