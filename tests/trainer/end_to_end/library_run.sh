#!/usr/bin/env bash
# The library call grows the pre-seeded tree of run.sh exactly as the trainer
# program does with its clock frozen at the same seed, without any clock
# tricks: the same variance log, node files and console text (the program's
# own loading and closing lines aside). A run cancelled after a few passes
# and continued gives the same tree again.
# Usage: library_run.sh GROW_FROM_CROPS MAKE_TRAINING_SET END_TO_END_DIR
set -euo pipefail
grow=$1 make_training_set=$2 here=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_training_set" "$work/voxel50_h1"
# 2026-01-01 00:00:00 UTC, the frozen clock of run.sh.
seed=1767225600
listing() {
  (cd "$1" && for f in $(ls *.info *.parameter | LC_ALL=C sort); do
    printf '== %s\n' "$f"; cat "$f"; printf '\n'
  done)
}
status=0
mkdir "$work/whole"
cp "$here"/seed/* "$work/whole/"
"$grow" "$work/voxel50_h1" "$work/whole" $seed "$work/whole.log" >/dev/null
cmp -s "$work/whole/variancefile.txt" "$here/golden/variancefile.txt" ||
  { echo "variance log differs from the program's"; status=1; }
cmp -s <(listing "$work/whole") "$here/golden/nodes.txt" ||
  { echo "node files differ from the program's"; status=1; }
# The program's console without its 42 loading lines and closing lines.
cmp -s <(cat "$work/whole.log"; echo) <(tail -n +43 "$here/golden/console.txt" | head -n -2) ||
  { echo "console text differs from the program's"; status=1; }
[ ! -e "$work/whole/.quillane.lock" ] || { echo "lock file left behind"; status=1; }

mkdir "$work/resumed"
cp "$here"/seed/* "$work/resumed/"
rc=0
"$grow" "$work/voxel50_h1" "$work/resumed" $seed "$work/first.log" 3 >"$work/first.txt" || rc=$?
[ $rc -eq 3 ] || { echo "cancelled run ended with $rc: $(cat "$work/first.txt")"; status=1; }
grep -q "^passes 3 " "$work/first.txt" || { echo "not cancelled after pass 3: $(cat "$work/first.txt")"; status=1; }
"$grow" "$work/voxel50_h1" "$work/resumed" $seed "$work/second.log" >/dev/null ||
  { echo "continued run failed"; status=1; }
cmp -s <(listing "$work/resumed") "$here/golden/nodes.txt" ||
  { echo "cancelled and continued tree differs"; status=1; }
exit $status
