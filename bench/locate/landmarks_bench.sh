#!/usr/bin/env bash
# The cost of several landmarks: whole locate processes on the same phantom .nii.gz scans with a
# one-landmark model and with a model of several, in turn (so that both see the same load),
# each run in fresh output directories. Prints the median wall time per process of each, their
# ratio, and the mean time per stage from the results.
# Usage: bench/locate/landmarks_bench.sh BUILD_DIR ONE_MODEL SEVERAL_MODEL [RUNS] [SCANS]
#   defaults: data/model and data/model3, 5 runs over 3 scans of 512 x 512 x 220
set -euo pipefail
build=$(realpath "$1") one=$(realpath "${2:-data/model}") several=$(realpath "${3:-data/model3}")
runs=${4:-5} scans=${5:-3}
locate=$build/locate/locate phantom=$build/tools/phantom/phantom
work=$(mktemp -d "${TMPDIR:-/tmp}/landmarks-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for ((i = 0; i < scans; i++)); do
    "$phantom" --seed $((7000 + i)) --slices 220 --scan "scan$i.nii.gz" >/dev/null
done
declare -A times
TIMEFORMAT=%R
for ((r = 0; r < runs; r++)); do
    for model in one several; do
        dir=$one
        [ "$model" = several ] && dir=$several
        for ((i = 0; i < scans; i++)); do
            t=$( { time "$locate" --model "$dir" --seed 1 --no-report \
                --out "out_${model}_${r}_$i" "scan$i.nii.gz" >/dev/null 2>&1; } 2>&1 )
            times[$model]+="$t "
        done
    done
done
python3 - "${times[one]}" "${times[several]}" out_one_0_0/scan0.json out_several_0_0/scan0.json <<'PY'
import json, statistics, sys
one = [float(t) for t in sys.argv[1].split()]
several = [float(t) for t in sys.argv[2].split()]
n = len(json.load(open(sys.argv[4])).get("landmarks", [0]))
m1, m2 = statistics.median(one), statistics.median(several)
print("locate, whole process, .nii.gz 512 x 512 x 220, %d runs each:" % len(one))
print("  1 landmark:  median %.2f s" % m1)
print("  %d landmarks: median %.2f s" % (n, m2))
print("  ratio %.2f (%d separate runs would be %.1f)" % (m2 / m1, n, n))
for name, path in (("1 landmark", sys.argv[3]), ("%d landmarks" % n, sys.argv[4])):
    t = json.load(open(path))["times_s"]
    print("  %s: read %.2f s, resample %.2f s, detect %.2f s" % (name, t["read"], t["resample"], t["detect"]))
PY
