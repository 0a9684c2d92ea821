#!/usr/bin/env bash
# One shard of a locate batch: array task I of N takes the scans whose id
# hashes to I (locate reads SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT).
# Submitted by submit.sh, which passes LOCATE, MODEL, LIST, OUT, SEED and LANDMARKS (the
# landmarks of the model to find, separated by blanks; empty: all).
#
# Memory: what a 512 x 512 x 600 scan needs with the next one read ahead (0.7 GB
# each by locate's estimate, 1.12 GB measured for the pair). locate holds each
# scan to the task's grant: a longer scan is read without reading ahead when
# only that fits, and refused with both figures when it does not fit at all
# (a 2000-slice NIfTI needs about 2.05 GB); ask for more with -- --mem=... .
#SBATCH --job-name=locate
#SBATCH --cpus-per-task=2
#SBATCH --mem=1500M
#SBATCH --requeue
set -uo pipefail
# Scans already in OUT are skipped, so a preempted or resubmitted task only
# does what is left; each result appears whole (written, then renamed).
# A scan that kills locate (a library abort, the OOM killer) leaves its mark
# of work in progress: the next run files it as failed and goes on, so locate
# is started again after a death by a signal. Each death files a scan or
# narrows down which one it was, so this ends; the bound is a safety net.
only=()
for name in ${LANDMARKS:-}; do only+=(--landmark "$name"); done
for attempt in $(seq 1 50); do
    "$LOCATE" --model "$MODEL" --list "$LIST" --out "$OUT" --seed "$SEED" "${only[@]}"
    status=$?
    [ "$status" -gt 128 ] || exit "$status"
    echo "locate: stopped by signal $((status - 128)); starting again (attempt $((attempt + 1)))" >&2
done
exit "$status"
