#!/usr/bin/env bash
# A batch whose scan stops the process: reruns finish the batch with that scan failed (and not
# read again) and the others' results equal a clean run's, with and without reading ahead;
# locate merge lists the scan as failed even before a rerun; a run stopped by SIGTERM leaves no
# mark, so its scan is read again rather than blamed.
# Usage: crash_isolation_e2e.sh LOCATE PHANTOM MODEL_DIR
set -uo pipefail
locate=$1 phantom=$2 model=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

printf 'id,path\n' >list.csv
for i in 0 1 2 3; do
  "$phantom" --seed $((400 + i)) --slices 160 --scan "s$i.nii" >/dev/null || fail "phantom $i"
  printf '%s,s%d.nii\n' "$(echo abcd | cut -c$((i + 1)))" "$i" >>list.csv
done
"$locate" --model "$model" --list list.csv --seed 5 --out clean --csv clean.csv 2>/dev/null ||
  fail "the clean batch failed"

reason="b,s1.nii,failed,,,,,,,,,,,,,s1.nii: stopped the process while being read; not retried,,,,"
for mode in ahead plain; do
  flag=; [ "$mode" = plain ] && flag=--no-read-ahead
  runs=0
  while [ $runs -lt 6 ]; do
    LOCATE_TEST_ABORT_SCAN=s1.nii "$locate" --model "$model" --list list.csv --seed 5 \
      --out "$mode" --csv "$mode.csv" $flag 2>>"$mode.err"
    status=$? runs=$((runs + 1))
    if [ $runs -eq 1 ] && [ "$mode" = plain ]; then
      # Before any rerun: merge names the scan that stopped the run as failed.
      "$locate" merge plain --list list.csv >merge-early.txt
      grep -q "1 failed, 2 missing" merge-early.txt &&
        grep -q "^failed: b: s1.nii: stopped the process" merge-early.txt ||
        fail "merge after the crash: $(cat merge-early.txt)"
    fi
    [ $status -gt 128 ] || break
  done
  [ $status -eq 1 ] || fail "$mode: the last run ended with status $status"
  # Without reading ahead the scan is alone when it stops the run: one rerun. Read ahead beside
  # another scan, both are read again alone first: at most two.
  max=2; [ "$mode" = ahead ] && max=3
  [ $runs -ge 2 ] && [ $runs -le $max ] || fail "$mode: $runs runs to finish the batch"
  grep -qxF "$reason" "$mode.csv" || fail "$mode: no failed row for s1: $(cat "$mode.csv")"
  grep -v '^b,' clean.csv | cmp -s - <(grep -v '^b,' "$mode.csv") ||
    fail "$mode: the other scans differ from a clean run: $(diff clean.csv "$mode.csv")"
  ls "$mode"/*.inprogress >/dev/null 2>&1 && fail "$mode: marks left: $(ls "$mode")"
  # Not read again: a further run (the scan would still abort) ends as the last one did.
  LOCATE_TEST_ABORT_SCAN=s1.nii "$locate" --model "$model" --list list.csv --seed 5 \
    --out "$mode" --csv again.csv $flag 2>/dev/null
  [ $? -eq 1 ] && cmp -s again.csv "$mode.csv" || fail "$mode: a further rerun differs"
  "$locate" merge "$mode" --list list.csv >merge.txt
  grep -q "4 scans: 3 done, 1 failed, 0 missing" merge.txt &&
    grep -q "^failed: b: s1.nii: stopped the process while being read; not retried" merge.txt ||
    fail "$mode: merge: $(cat merge.txt)"
  cmp -s "$mode/results.csv" "$mode.csv" || fail "$mode: merged CSV differs from the batch's"
done

# SIGTERM (scancel, preemption): the scan in progress is not blamed, a rerun does it.
"$locate" --model "$model" --list list.csv --seed 5 --out term 2>/dev/null &
pid=$!
for _ in $(seq 1 600); do
  ls term/*.inprogress >/dev/null 2>&1 && break
  sleep 0.05
done
kill -TERM $pid
wait $pid
ls term/*.inprogress >/dev/null 2>&1 && fail "SIGTERM left marks: $(ls term)"
"$locate" --model "$model" --list list.csv --seed 5 --out term --csv term.csv 2>/dev/null ||
  fail "the rerun after SIGTERM failed"
cmp -s term.csv clean.csv || fail "after SIGTERM: $(diff clean.csv term.csv)"

[ $failures -eq 0 ] && echo "OK: a scan that stops the process costs its own row"
exit $((failures > 0))
