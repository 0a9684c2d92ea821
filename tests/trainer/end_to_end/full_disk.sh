#!/usr/bin/env bash
# Runs the trainer on the pre-seeded tree under file-size limits (ulimit -f) so
# that writing a split file, a sample file or the variance log fails with
# EFBIG. The run must stop with a message naming the file, a non-zero status
# and a consistent tree on disk; a later run without the limit must end with
# the same node files as an undisturbed run.
# Usage: full_disk.sh QUILLANE MAKE_TRAINING_SET END_TO_END_DIR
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
# limit in KiB | the line that names the file (an extended regular
# expression: temporaries end in six characters unique to the writer).
# Messages start on a line of their own.
cases=(
  "0|cannot write 00\\.parameter\\.tmp-[A-Za-z0-9]{6}: File too large"
  "1|cannot write 000\\.info\\.tmp-[A-Za-z0-9]{6}: File too large"
  "4|cannot write variancefile\\.txt: File too large"
)
for c in "${cases[@]}"; do
  limit=${c%%|*}
  message=${c#*|}
  seed_tree "$work/run"
  cd "$work/run"
  # Only the trainer runs under the limit; its console goes through a pipe.
  # SIGXFSZ is ignored so that the preloaded clock library survives a failed
  # write of its own; the trainer ignores it too.
  (trap '' XFSZ; ulimit -f "$limit"; TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="2026-01-01 00:00:00" \
    exec timeout 300 "$quillane") | cat > console.txt
  rc=${PIPESTATUS[0]}
  out=$(tr '\r' '\n' < console.txt)
  if [ "$rc" -ne 1 ] || ! grep -qxE "$message" <<< "$out" ||
     [ "$(tail -1 <<< "$out")" != "training stopped; the node files on disk are whole and a later run continues from them" ]; then
    echo "limit $limit KiB: exit $rc, expected \"$message\"; output ends:"; tail -5 <<< "$out"; status=1
  fi
  tree_consistent || { echo "limit $limit KiB left an inconsistent tree"; status=1; }
  run_frozen "$quillane" || { echo "limit $limit KiB: the run with space failed"; status=1; }
  listing | cmp -s - "$here/golden/nodes.txt" ||
    { echo "limit $limit KiB: the run with space ends with other node files"; status=1; }
done
exit $status
