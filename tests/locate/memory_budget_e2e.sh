#!/usr/bin/env bash
# The memory budget of a batch: a budget too small for a scan refuses it before reading, with
# both figures, and the batch goes on; a budget that fits one scan but not two makes the next
# scan wait for its turn instead of being read ahead, with the same results as without a budget.
# Usage: memory_budget_e2e.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

"$phantom" --seed 450 --slices 160 --scan small.nii.gz >/dev/null || fail "phantom small"
"$phantom" --seed 451 --slices 700 --scan long.nii >/dev/null || fail "phantom long"
printf 'id,path\na,small.nii.gz\nb,long.nii\nc,small.nii.gz\n' >list.csv
"$locate" --model "$model" --list list.csv --seed 5 --out free --csv free.csv 2>/dev/null ||
  fail "the batch without a budget failed"

# 700 slices of NIfTI need about 640 MB, 160 about 370 MB: 600M fits the small ones one at a
# time and refuses the long one.
"$locate" --model "$model" --list list.csv --seed 5 --out tight --csv tight.csv \
  --memory-limit 600M 2>tight.err
[ $? -eq 1 ] || fail "a batch with a refused scan did not end with status 1"
grep -q "^locate: long.nii: needs about 643.0 MB to locate (512 x 512 x 700 voxels), more than the memory budget of 600.0 MB (--memory-limit)$" tight.err ||
  fail "no refusal naming both figures: $(cat tight.err)"
grep -q '^b,long.nii,failed,.*needs about' tight.csv || fail "no failed row: $(cat tight.csv)"
grep -v '^b,' free.csv | cmp -s - <(grep -v '^b,' tight.csv) ||
  fail "the scans that fit differ: $(diff free.csv tight.csv)"

# Two small scans do not fit at once: the second is read after the first, not beside it.
printf 'id,path\na,small.nii.gz\nc,small.nii.gz\n' >pair.csv
"$locate" --model "$model" --list pair.csv --seed 5 --out pair --csv pair.csv.out \
  --memory-limit 600M 2>/dev/null || fail "two scans one after the other failed"
grep -v '^b,' free.csv | cmp -s - pair.csv.out || fail "one at a time: $(cat pair.csv.out)"

"$locate" --model "$model" --list list.csv --seed 5 --out bad --memory-limit 2X 2>bad.err
[ $? -eq 2 ] && grep -q "^locate: --memory-limit 2X: expected a size" bad.err ||
  fail "a bad --memory-limit was not refused: $(cat bad.err)"

[ $failures -eq 0 ] && echo "OK: the memory budget refuses what cannot fit and nothing else"
exit $((failures > 0))
