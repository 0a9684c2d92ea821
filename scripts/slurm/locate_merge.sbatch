#!/usr/bin/env bash
# Collects a locate batch into OUT/results.csv and prints what is done,
# failed and missing; fails while anything is missing or failed.
#SBATCH --job-name=locate-merge
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
set -euo pipefail
exec "$LOCATE" merge "$OUT" --list "$LIST"
