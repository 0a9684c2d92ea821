#!/usr/bin/env bash
# Kills the trainer (SIGKILL, injected by strace at chosen system calls) while
# it continues the pre-seeded tree with a frozen clock, restarts it in the same
# directory until it completes, and requires the final node files to equal an
# uninterrupted run's byte for byte.
# Kill points: every rename and every successful unlink of the uninterrupted
# run (a node file whole but not yet in place; a split finished but the node's
# own samples not yet removed), every write to a node file or the log (a file
# created but empty), and every 50th write, console included. Every other
# cycle the first restart is killed too, at its first rename (often inside the
# finishing of the split the first kill interrupted). Then a chain of kills at
# seeded random writes in one directory.
# Usage: kill_restart.sh QUILLANE MAKE_TRAINING_SET END_TO_END_DIR [STRIDE]
#   STRIDE n keeps every n-th write and rename point (fewer under slow
#   builds); every unlink point stays.
set -uo pipefail
quillane=$1
make_training_set=$2
here=$3
stride=${4:-1}
# Injecting the kills needs ptrace; where the sandbox forbids it, say so and skip.
if ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (ptrace not permitted), so no kill can be injected"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
training_set=$work/voxel50_h1
"$make_training_set" "$training_set" > /dev/null || exit 1
# shellcheck source=node_tree.sh
. "$here/node_tree.sh"
strace_options=(-f -qq -e trace=write,rename,unlink)

fail() { echo "FAIL: $*"; [ -f console.txt ] && tail -c 600 console.txt | tr '\r' '\n'; exit 1; }

# The uninterrupted run, traced for the instants worth killing at.
seed_tree "$work/whole"
cd "$work/whole"
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 run_frozen strace "${strace_options[@]}" -o "$work/trace.txt" "$quillane" ||
  fail "the uninterrupted run failed"
listing > "$work/reference.txt"
cmp -s "$work/reference.txt" "$here/golden/nodes.txt" || fail "the uninterrupted run differs from the golden"

main_pid=$(head -1 "$work/trace.txt" | cut -d' ' -f1)
mapfile -t points < <(awk -v pid="$main_pid" -v s="$stride" '
  $1 != pid { next }
  $2 ~ /^write\(/  { w++; if ($2 !~ /^write\(1,/ || w % 50 == 0) if (n++ % s == 0) print "write:" w }
  $2 ~ /^rename\(/ { if (r++ % s == 0) print "rename:" r }
  $2 ~ /^unlink\(/ { u++; if ($NF == "0") print "unlink:" u }
' "$work/trace.txt")
[ ${#points[@]} -ge 10 ] || fail "only ${#points[@]} kill points found in the trace"

kills=0
recoveries=0

# Runs the trainer once, killed at system call $1 ("write:K"); true when it was
# killed.
run_killed() {
  local call=${1%%:*} when=${1##*:}
  # Leak checking cannot run under ptrace; the completing runs do it. The
  # subshell keeps the shell's "Killed" notice out of the test's output.
  (ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 run_frozen strace "${strace_options[@]}" -o /dev/null \
    -e inject="$call":signal=KILL:when="$when" "$quillane"; exit $?) 2> /dev/null
  [ $? -eq 137 ] && kills=$((kills + 1))
}

# Runs the trainer to the end and compares its node files with the reference.
finish_and_compare() {
  run_frozen "$quillane" || fail "restart after $1 did not complete"
  grep -q "ended session" console.txt || fail "restart after $1 did not reach the end"
  recoveries=$((recoveries + $(grep -c "finished the interrupted split" console.txt)))
  listing | cmp -s - "$work/reference.txt" || { listing | diff - "$work/reference.txt" | head; fail "node files differ after $1"; }
  tree_consistent || fail "inconsistent tree after $1"
}

cycle=0
for point in "${points[@]}"; do
  seed_tree "$work/run"
  cd "$work/run"
  before=$kills
  run_killed "$point"
  [ $kills -gt $before ] || fail "the run was not killed at $point"
  label=$point
  if [ $((cycle % 2)) -eq 1 ]; then
    run_killed rename:1
    label="$point then rename:1"
  fi
  finish_and_compare "$label"
  cycle=$((cycle + 1))
done

# One directory killed again and again at random writes, then completed.
RANDOM=2026
seed_tree "$work/chain"
cd "$work/chain"
writes=$(awk -v pid="$main_pid" '$1 == pid && $2 ~ /^write\(/' "$work/trace.txt" | wc -l)
chain=$((12 / stride + 2))
for ((k = 0; k < chain; k++)); do
  run_killed "write:$((RANDOM % writes + 1))"
done
finish_and_compare "a chain of $chain kills"

[ $recoveries -gt 0 ] || fail "no restart finished an interrupted split"
echo "survived $kills kills in $((cycle + 1)) kill-and-restart cycles; $recoveries interrupted splits finished"
