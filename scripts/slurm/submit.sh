#!/usr/bin/env bash
# Submits a locate batch to Slurm: an array of TASKS shards, then a merge job
# that runs once the whole array has ended (however its tasks ended).
#
#   scripts/slurm/submit.sh MODEL_DIR LIST OUT_DIR TASKS [SEED] [-- SBATCH_ARGS...]
#
# Run it again with the same arguments to finish a batch that was cut short:
# every task skips the scans whose results are already in OUT_DIR.
# LOCATE names the locate program (default: build/locate/locate of this
# checkout); LANDMARKS="carina aortic_arch" finds only those of a model of several
# landmarks (default: all). Prints the array's and the merge's job ids.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
    echo "usage: $0 MODEL_DIR LIST OUT_DIR TASKS [SEED] [-- SBATCH_ARGS...]" >&2
    exit 2
}
[ $# -ge 4 ] || usage
model=$(realpath "$1") list=$(realpath "$2") out=$(realpath -m "$3") tasks=$4
shift 4
seed=1
if [ $# -gt 0 ] && [ "$1" != "--" ]; then seed=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
[[ $tasks =~ ^[1-9][0-9]*$ ]] || { echo "TASKS must be a positive integer" >&2; exit 2; }
[[ $seed =~ ^[0-9]+$ ]] || { echo "SEED must be a non-negative integer" >&2; exit 2; }
locate=$(realpath "${LOCATE:-$here/../../build/locate/locate}")
[ -x "$locate" ] || { echo "locate not found at $locate (set LOCATE)" >&2; exit 2; }
[ -f "$model/model.json" ] || { echo "$model holds no model.json" >&2; exit 2; }
[ -r "$list" ] || { echo "cannot read the list $list" >&2; exit 2; }
mkdir -p "$out/slurm-logs"

export LOCATE="$locate" MODEL="$model" LIST="$list" OUT="$out" SEED="$seed"
export LANDMARKS="${LANDMARKS:-}"
array=$(sbatch --parsable --array="0-$((tasks - 1))" --export=ALL \
    --output="$out/slurm-logs/%A_%a.out" "$@" "$here/locate_array.sbatch")
array=${array%%;*}
merge=$(sbatch --parsable --dependency="afterany:$array" --export=ALL \
    --output="$out/slurm-logs/merge-%j.out" "$@" "$here/locate_merge.sbatch")
merge=${merge%%;*}
echo "array job $array ($tasks tasks), merge job $merge"
echo "results: $out/results.csv once job $merge has ended (see $out/slurm-logs)"
