#!/usr/bin/env bash
# Main job on the built-in demo: install, build, make demo data, detect, show.
# The demo data is, for now, a generated volume whose intensity grows with the
# distance from one point and two small trees that lead the walkers to it.
# With a display the slice window opens (w/s page, q quits); without one the
# landmark is printed and the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release

work=out/demo
mkdir -p "$work"
read -r px py pz < <(build/tests/detector/detector_fixture "$work" 256 256 120)
echo "demo volume of 256 x 256 x 120 voxels; its trees lead to ($px, $py, $pz)"
cd "$work"
exec ../../build/detector/ferrowin
