#!/usr/bin/env bash
# The project's benchmarks: builds the release flavour, then runs each
# benchmark, plain loops against the fast ones on the same data.
# Usage: [BASELINE=BUILD_DIR] scripts/bench.sh [TRAINING_SET]
#   TRAINING_SET: a voxel50_h1 file for the trainer's split search (default:
#   the generated training set of the trainer's tests).
#   BASELINE: the build directory of an earlier checkout; locate and ferrowin
#   are then also timed against that build's, on the same files in the same runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh release

# The fast kernels run the best instruction-set level of this CPU; set
# LANDMARK_CPU_TARGET=baseline|v2|v3|v4 to measure another.
echo "== kernels: ${LANDMARK_CPU_TARGET:-best level of this CPU}"
echo "== trainer: root split search, plain against fast"
args=()
[ -n "${1:-}" ] && args=(--training-set "$1")
build/bench/trainer/split_search_bench "${args[@]}"

echo "== detector: normalisation and denoising of a 512 x 512 x 220 volume, plain against fast"
build/bench/detector/detector_bench

echo "== inflating a 512 x 512 x 220 phantom .nii.gz: libdeflate against zlib, integrity checked"
scratch=$(mktemp -d)
build/tools/phantom/phantom --seed 7 --slices 220 --scan "$scratch/scan.nii.gz" >/dev/null
build/bench/imaging/inflate_bench "$scratch/scan.nii.gz" 5
rm -rf "$scratch"

echo "== what each scan format and voxel type costs locate, against the int16 .nii.gz and ferrowin"
bench/imaging/formats_bench.sh build data/model 3

echo "== locate on .nii.gz and .nii, off and on the grid, against ferrowin on the grid window; peak memory"
bench/locate/locate_vs_ferrowin.py build data/model 5 ${BASELINE:+"$BASELINE"}

echo "== locate with the three-landmark model against the one-landmark model, whole processes"
bench/locate/landmarks_bench.sh build data/model data/model3 5 3

if [ -e build/python/ctlandmark/__init__.py ]; then
  echo "== ctlandmark: locate from a NumPy array in memory against the program's resample + detect"
  PYTHONPATH=build/python /usr/bin/python3 bench/python/locate_from_array.py build data/model3 5
fi

echo "== a locate batch: one process against a Slurm array of 2 tasks (needs slurm-wlm and munge)"
bench/locate/batch_throughput.sh build data/model 20 2 1

echo "== the batch report of 10,000 synthetic results in headless Chromium, against 100"
bench/report/report_interactive.sh build 10000
