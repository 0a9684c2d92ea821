#!/usr/bin/env bash
# A locate batch as a Slurm array in which one scan stops the process (as a library abort
# would): the task's job script starts locate again, which files that scan as failed and
# finishes the rest; the merge reports the batch with exactly that scan failed, and a scan too
# large for the task's memory grant refused by the budget Slurm sets. Exits 77
# (skipped) where no cluster can start.
# Usage: locate_array_crash.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
here=$(cd "$(dirname "$0")" && pwd)
cluster="$here/cluster.sh"
submit="$here/../../scripts/slurm/submit.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-crash.XXXXXX") || exit 1
cdir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-cluster.XXXXXX") || exit 1
failed=0
cleanup() {
    if [ "$failed" -ne 0 ]; then
        for log in "$dir"/batch/slurm-logs/*; do
            [ -r "$log" ] && { echo "--- $log"; tail -n 8 "$log"; }
        done
    fi
    "$cluster" stop "$cdir"
    rm -rf "$dir" "$cdir"
}
trap cleanup EXIT
trap 'failed=1; exit 1' INT TERM HUP
fail() {
    echo "FAIL: $*"
    failed=1
    exit 1
}
queue_empty() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }

env=$("$cluster" start "$cdir") || exit $?
eval "$env"
cd "$dir" || fail "cannot enter $dir"

mkdir scans
printf 'id,path\n' >list.csv
for i in 0 1 2 3 4; do
    "$phantom" --seed $((500 + i)) --slices 160 --scan "scans/p$i.nii" >/dev/null ||
        fail "phantom could not write scan $i"
    printf 'case-%d,scans/p%d.nii\n' "$i" "$i" >>list.csv
done

# A header promising 512 x 512 x 3000 int16 voxels: more than the task's 1.5 GB grant, so the
# budget Slurm gives locate refuses it before its (missing) voxels are looked at.
python3 - <<'PY' || fail "cannot write the big header"
import gzip, struct
h = bytearray(352)
struct.pack_into("<i", h, 0, 348)
struct.pack_into("<8h", h, 40, 3, 512, 512, 3000, 1, 1, 1, 1)
struct.pack_into("<hh", h, 70, 4, 16)
struct.pack_into("<8f", h, 76, 1, 0.8, 0.8, 1, 1, 1, 1, 1)
struct.pack_into("<f", h, 108, 352.0)
struct.pack_into("<h", h, 254, 1)
for row in range(3):
    struct.pack_into("<4f", h, 280 + 16 * row, *[(0.8, 0.8, 1.0)[row] if c == row else 0.0 for c in range(4)])
h[344:348] = b"n+1\0"
open("scans/big.nii.gz", "wb").write(gzip.compress(bytes(h) + bytes(1000)))
PY
printf 'case-9,scans/big.nii.gz\n' >>list.csv

# Two shards: the one holding p2 dies on it and is started again by its job script.
LOCATE_TEST_ABORT_SCAN=p2.nii LOCATE="$locate" "$submit" "$model" list.csv batch 2 5 >/dev/null ||
    fail "submit failed"
for _ in $(seq 1 1500); do
    queue_empty && break
    sleep 0.2
done
queue_empty || fail "the batch did not drain"
# The later merge job's log: job ids grow, file times may tie.
merge_log=$(printf '%s\n' batch/slurm-logs/merge-*.out | sort -t- -k3 -n | tail -n 1)
grep -q "6 scans: 4 done, 2 failed, 0 missing" "$merge_log" &&
    grep -q "^failed: case-2: scans/p2.nii: stopped the process while being read; not retried" \
        "$merge_log" || fail "merge: $(cat "$merge_log")"
budget=$(grep -h "^failed: case-9: " "$merge_log")
[[ $budget == *"needs about 1."*" GB to locate (512 x 512 x 3000 voxels), more than the memory budget of 1.46 GB ("* ]] ||
    fail "the Slurm grant did not set the budget: $budget"
grep -q "stopped by signal 6; starting again" batch/slurm-logs/*_*.out ||
    fail "no task was started again"
ls batch/*.inprogress >/dev/null 2>&1 && fail "marks left: $(ls batch)"
echo "OK: the scan that stopped its task failed alone; the array finished the batch; ${budget#*: }"
