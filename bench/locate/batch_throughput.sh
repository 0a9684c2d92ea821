#!/usr/bin/env bash
# Scans per minute of a locate batch on this machine: one process over the
# whole list, then the same list as a Slurm array of TASKS shards on a private
# one-node cluster (each task given CPUS_PER_TASK CPUs), timed from submission
# until the merge has written its CSV. Prints the mean time per scan of each
# stage (read, resample, detect) from the single run's results, and checks the
# two CSVs are equal. With BASELINE=BUILD_DIR of an earlier build, that build's
# locate runs the same list in one process first, and its CSV must equal the
# single run's.
#
# Usage: [BASELINE=DIR] bench/locate/batch_throughput.sh BUILD_DIR MODEL_DIR [SCANS] [TASKS] [CPUS_PER_TASK]
#   defaults: 20 scans of 512 x 512 x 220 written as .nii.gz, 2 tasks, 1 CPU each
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1") model=$(realpath "$2")
scans=${3:-20} tasks=${4:-2} cpus=${5:-1}
locate=$build/locate/locate phantom=$build/tools/phantom/phantom
cluster=$here/../../tests/slurm/cluster.sh submit=$here/../../scripts/slurm/submit.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/batch-bench.XXXXXX")
cdir=$(mktemp -d "${TMPDIR:-/tmp}/batch-cluster.XXXXXX")
trap '"$cluster" stop "$cdir" >/dev/null 2>&1; rm -rf "$work" "$cdir"' EXIT
cd "$work"

echo "writing $scans phantom scans of 512 x 512 x 220 as .nii.gz"
specs=("" "flip-x" "spacing=0.7:0.7:2.5" "flip-y,flip-z" "slices=1.5")
mkdir scans
printf 'id,path\n' >list.csv
for ((i = 0; i < scans; i++)); do
    spec=${specs[$((i % ${#specs[@]}))]}
    "$phantom" --seed $((7000 + i)) --slices 220 --scan "scans/p$i.nii.gz" \
        ${spec:+--geometry "$spec"} >/dev/null
    printf 'p%03d,scans/p%d.nii.gz\n' "$i" "$i" >>list.csv
done

if [ -n "${BASELINE:-}" ]; then
    start=$(date +%s.%N)
    "$(realpath "$BASELINE")/locate/locate" --model "$model" --list list.csv --seed 3 \
        --out before --csv before.csv 2>/dev/null
    before=$(echo "$(date +%s.%N) - $start" | bc)
    printf 'before (%s): one process: %d scans in %.1f s, %.1f scans/min\n' "$BASELINE" \
        "$scans" "$before" "$(echo "60 * $scans / $before" | bc -l)"
fi

start=$(date +%s.%N)
"$locate" --model "$model" --list list.csv --seed 3 --out single --csv single.csv 2>/dev/null
single=$(echo "$(date +%s.%N) - $start" | bc)
if [ -n "${BASELINE:-}" ]; then
    printf 'one process %.2fx as fast as before\n' "$(echo "$before / $single" | bc -l)"
    cmp -s before.csv single.csv && echo "CSV equals the earlier build's" ||
        { echo "CSV differs from the earlier build's"; exit 1; }
fi
python3 - "$single" "$scans" single <<'EOF'
import glob, json, sys
secs, n, out = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rs = [json.load(open(p)) for p in glob.glob(out + "/*.json") if not p.endswith(".mrk.json")
      and "failed" not in p and "locate-model" not in p]
t = {k: sum(r["times_s"][k] for r in rs) / len(rs) for k in rs[0]["times_s"]}
print("one process: %d scans in %.1f s, %.1f scans/min; per scan %s" %
      (n, secs, 60 * n / secs, ", ".join("%s %.2f s" % kv for kv in t.items())))
EOF

if ! env_lines=$("$cluster" start "$cdir" 2>&1); then
    echo "no Slurm cluster: $env_lines"
    exit 0
fi
eval "$env_lines"
start=$(date +%s.%N)
LOCATE="$locate" "$submit" "$model" list.csv batch "$tasks" 3 -- --cpus-per-task="$cpus" >/dev/null
while [ -n "$(squeue -h -o %i)" ]; do sleep 0.5; done
array=$(echo "$(date +%s.%N) - $start" | bc)
printf 'array of %d tasks with %d CPU(s) each: %d scans in %.1f s, %.1f scans/min\n' \
    "$tasks" "$cpus" "$scans" "$array" "$(echo "60 * $scans / $array" | bc -l)"
cmp -s batch/results.csv single.csv && echo "merged CSV equals the single run's" ||
    { echo "merged CSV differs from the single run's"; exit 1; }
