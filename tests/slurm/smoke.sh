#!/usr/bin/env bash
# A private one-node Slurm cluster runs an array job to the end and cancels one
# running task of another array. Exits 77 (skipped) where no cluster can start.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cluster="$here/cluster.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-smoke.XXXXXX") || exit 1
failed=0
cleanup() {
    if [ "$failed" -ne 0 ]; then
        for log in slurmctld.log slurmd.log munge/munged.log; do
            [ -r "$dir/$log" ] && { echo "--- $log (last lines)"; tail -n 15 "$dir/$log"; }
        done
    fi
    "$cluster" stop "$dir"
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'failed=1; exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*"
    failed=1
    exit 1
}

started=$SECONDS
env=$("$cluster" start "$dir") || exit $?
eval "$env"
echo "cluster up in $((SECONDS - started)) s"
out="$dir/out"
mkdir "$out"
cd "$out" || fail "cannot enter $out"

# waits up to 30 s for a command to succeed
wait_for() {
    local i
    for ((i = 0; i < 150; i++)); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
job_state() { scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1; }
state_is() { [ "$(job_state "$1")" = "$2" ]; }

# An array of three tiny tasks, waited for to the end.
# shellcheck disable=SC2016 # the task expands its own variables
timeout 60 sbatch --wait --quiet --array=1-3 --output="$out/done_%a.log" \
    --wrap 'echo "task $SLURM_ARRAY_TASK_ID" > "task_$SLURM_ARRAY_TASK_ID.txt"' ||
    fail "array job did not complete"
for t in 1 2 3; do
    [ "$(cat "task_$t.txt" 2>/dev/null)" = "task $t" ] || fail "task $t wrote no task_$t.txt"
done

# A second array of long tasks: cancel the first once it runs; the second
# must not be cancelled with it. The end marker is written only if the sleep
# itself ran out: the cluster signals a task's processes one by one, so the
# shell may outlive its killed sleep for a moment and must not take that for
# the end of the task.
# shellcheck disable=SC2016
job=$(sbatch --parsable --array=0-1 --output="$out/long_%a.log" \
    --wrap 'touch "started_$SLURM_ARRAY_TASK_ID"; sleep 300 && touch "finished_$SLURM_ARRAY_TASK_ID"') ||
    fail "sbatch of the second array failed"
job=${job%%;*}
wait_for state_is "${job}_0" RUNNING || fail "task ${job}_0 never ran (state $(job_state "${job}_0"))"
wait_for test -e started_0 || fail "task ${job}_0 runs but did not start its script"
scancel "${job}_0" || fail "scancel ${job}_0 failed"
wait_for state_is "${job}_0" CANCELLED || fail "task ${job}_0 not cancelled (state $(job_state "${job}_0"))"
other=$(job_state "${job}_1")
case "$other" in
PENDING | RUNNING) ;;
*) fail "task ${job}_1 is $other after cancelling ${job}_0 alone" ;;
esac
scancel "$job" || fail "scancel $job failed"
wait_for state_is "${job}_1" CANCELLED || fail "task ${job}_1 not cancelled (state $(job_state "${job}_1"))"
if [ -e finished_0 ] || [ -e finished_1 ]; then
    fail "a cancelled task ran to its end"
fi

echo "OK: array of 3 completed, running task cancelled ($((SECONDS - started)) s in all)"
