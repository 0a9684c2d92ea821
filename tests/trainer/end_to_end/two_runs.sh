#!/usr/bin/env bash
# Two trainer runs started together in one tree directory: one grows the tree,
# the other refuses at once with one line naming the directory and exit 1,
# touching nothing; the tree ends as an undisturbed run leaves it and the lock
# file is gone. A lock file left by a killed run does not block a later run.
# Usage: two_runs.sh QUILLANE MAKE_TRAINING_SET END_TO_END_DIR
set -uo pipefail
quillane=$1
make_training_set=$2
here=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
training_set=$work/voxel50_h1
"$make_training_set" "$training_set" > /dev/null || exit 1
# shellcheck source=node_tree.sh
. "$here/node_tree.sh"

status=0
fail() { echo "FAIL: $*"; status=1; }

snapshot() { ls -lA --time-style=full-iso | grep -v ' \.quillane\.lock$'; md5sum ./*.info ./*.parameter 2>/dev/null; }

# A run that finds the tree locked (here by this shell) refuses and touches nothing.
seed_tree "$work/held"
cd "$work/held"
dir=$(pwd -P)
refusal="another quillane run is growing the tree in $dir; not started"
exec {held}> .quillane.lock
flock -n "$held" || fail "the test cannot take the lock itself"
before=$(snapshot)
frozen timeout 300 "$quillane" > "$work/refused.txt" 2>&1; rc=$?
[ $rc -eq 1 ] || fail "a run on a locked tree exited $rc"
[ "$(cat "$work/refused.txt")" = "$refusal" ] || { fail "a run on a locked tree printed:"; head -5 "$work/refused.txt"; }
[ "$(snapshot)" = "$before" ] || fail "a run on a locked tree touched the directory"
exec {held}>&-

# Two runs started together: at most one grows the tree at a time; one that
# finds the other running refuses. The tree ends as after one run.
seed_tree "$work/run"
cd "$work/run"
dir=$(pwd -P)
refusal="another quillane run is growing the tree in $dir; not started"
frozen timeout 300 "$quillane" > first.txt 2>&1 &
first=$!
frozen timeout 300 "$quillane" > second.txt 2>&1 &
second=$!
wait $first; rc_first=$?
wait $second; rc_second=$?
if [ $rc_first -eq 0 ] && [ $rc_second -eq 1 ]; then
  winner=first.txt loser=second.txt
elif [ $rc_first -eq 1 ] && [ $rc_second -eq 0 ]; then
  winner=second.txt loser=first.txt
elif [ $rc_first -eq 0 ] && [ $rc_second -eq 0 ] && cmp -s first.txt "$here/golden/console.txt"; then
  # The runs did not overlap: the second found the tree already grown.
  winner=first.txt loser=
else
  fail "expected one run to finish and one to refuse; exits $rc_first and $rc_second"
  winner=first.txt loser=second.txt
fi
if [ -n "$loser" ]; then
  [ "$(cat "$loser")" = "$refusal" ] || { fail "the refused run printed:"; head -5 "$loser"; }
  cmp -s "$winner" "$here/golden/console.txt" || fail "the finishing run's console differs from the golden"
  cmp -s variancefile.txt "$here/golden/variancefile.txt" || fail "the variance log differs from the golden"
fi
listing | cmp -s - "$here/golden/nodes.txt" || fail "the node files differ from the golden"
tree_consistent || fail "inconsistent tree"
[ ! -e .quillane.lock ] || fail "the lock file stayed after the run"

# A killed run leaves its lock file but not its lock.
seed_tree "$work/stale"
cd "$work/stale"
: > .quillane.lock
run_frozen "$quillane" || fail "a run beside a stale lock file did not complete"
listing | cmp -s - "$here/golden/nodes.txt" || fail "the run beside a stale lock file ends with other node files"
[ ! -e .quillane.lock ] || fail "the stale lock file stayed after the run"
if [ $status -eq 0 ]; then
  if [ -n "$loser" ]; then overlap="one of two runs started together refused"; else overlap="two runs started together did not overlap"; fi
  echo "a locked tree was refused; $overlap"
fi
exit $status
