#!/usr/bin/env bash
# A locate batch as a Slurm array on a private one-node cluster, submitted
# with the users' own job scripts: one task is cancelled while it runs, the
# batch is resubmitted, and the merged CSV equals a single-process run over
# the same list byte for byte, with every scan present once. Exits 77
# (skipped) where no cluster can start.
# Usage: locate_array.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
here=$(cd "$(dirname "$0")" && pwd)
cluster="$here/cluster.sh"
submit="$here/../../scripts/slurm/submit.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-locate.XXXXXX") || exit 1
# The cluster's own directory: munged, running as its own user, must reach it.
cdir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-cluster.XXXXXX") || exit 1
failed=0
cleanup() {
    if [ "$failed" -ne 0 ]; then
        for log in "$dir"/batch/slurm-logs/*; do
            [ -r "$log" ] && { echo "--- $log"; tail -n 5 "$log"; }
        done
    fi
    "$cluster" stop "$cdir"
    [ "$failed" -ne 0 ] && cp -r "$dir" /tmp/slurm-last-failure; rm -rf "$dir" "$cdir"
}
trap cleanup EXIT
trap 'failed=1; exit 1' INT TERM HUP
fail() {
    echo "FAIL: $*"
    failed=1
    exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 5; i++)); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
queue_empty() { [ -z "$(squeue -h -o %i 2>/dev/null)" ]; }

env=$("$cluster" start "$cdir") || exit $?
eval "$env"
cd "$dir" || fail "cannot enter $dir"

# Small phantom scans in a few geometries.
mkdir scans
specs=("" "flip-x" "permute-yxz" "slices=2.5" "" "flip-y,flip-z" "" "origin=10:20:-30")
printf 'id,path\n' >list.csv
for i in "${!specs[@]}"; do
    spec=${specs[$i]}
    "$phantom" --seed $((300 + i)) --slices 160 --scan "scans/p$i.nii" ${spec:+--geometry "$spec"} \
        >/dev/null || fail "phantom could not write scan $i"
    printf 'case-%02d,scans/p%d.nii\n' "$i" "$i" >>list.csv
done

started=$SECONDS
"$locate" --model "$model" --list list.csv --seed 5 --out single --csv single.csv 2>/dev/null ||
    fail "the single-process run failed"
single=$((SECONDS - started))

# The array: four shards; the first task that runs is cancelled midway.
ids=$(LOCATE="$locate" "$submit" "$model" list.csv batch 4 5) || fail "submit failed: $ids"
array=$(echo "$ids" | sed -n 's/^array job \([0-9]*\).*/\1/p')
[ -n "$array" ] || fail "no array job id in: $ids"
running() { squeue -h -j "$array" -t RUNNING -o %i 2>/dev/null | head -n 1 | grep -q .; }
wait_for 60 running || fail "no task of $array ever ran"
victim=$(squeue -h -j "$array" -t RUNNING -o %i | head -n 1)
scancel "$victim" || fail "scancel $victim failed"
wait_for 300 queue_empty || fail "the first submission did not drain"

# Resubmitted: only what is missing is done, and the merge succeeds.
LOCATE="$locate" "$submit" "$model" list.csv batch 4 5 >/dev/null || fail "resubmit failed"
wait_for 300 queue_empty || fail "the second submission did not drain"
# The later merge job's log: job ids grow, file times may tie.
merge_log=$(printf '%s\n' batch/slurm-logs/merge-*.out | sort -t- -k3 -n | tail -n 1)
grep -q "8 scans: 8 done, 0 failed, 0 missing" "$merge_log" ||
    fail "merge: $(cat "$merge_log")"
cmp batch/results.csv single.csv || {
    diff batch/results.csv single.csv
    fail "the merged CSV differs from the single-process run"
}
dups=$(cut -d, -f1 batch/results.csv | sort | uniq -d)
[ -z "$dups" ] || fail "scans present twice: $dups"
[ "$(($(wc -l <batch/results.csv) - 1))" -eq 8 ] || fail "not every scan is in the CSV"
echo "OK: single process ${single} s; array with a cancelled task, resubmitted: CSV identical"
