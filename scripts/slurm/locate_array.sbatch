#!/usr/bin/env bash
# One shard of a locate batch: array task I of N takes the scans whose id
# hashes to I (locate reads SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT).
# Submitted by submit.sh, which passes LOCATE, MODEL, LIST, OUT and SEED.
#SBATCH --job-name=locate
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --requeue
set -euo pipefail
# Scans already in OUT are skipped, so a preempted or resubmitted task only
# does what is left; each result appears whole (written, then renamed).
exec "$LOCATE" --model "$MODEL" --list "$LIST" --out "$OUT" --seed "$SEED"
