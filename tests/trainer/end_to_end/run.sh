#!/usr/bin/env bash
# Continues a small pre-seeded tree for the full 50 passes with a frozen clock
# and compares console output, variance log and node files with the goldens.
# Usage: run.sh QUILLANE MAKE_TRAINING_SET END_TO_END_DIR [OUTPUT_DIR]
set -euo pipefail
quillane=$1
make_training_set=$2
here=$3
work=${4:-$(mktemp -d)}
[ -n "${4:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
rm -f "$work"/*.info "$work"/*.parameter "$work"/variancefile.txt

cp "$here"/seed/* "$work"/
[ -f "$work/voxel50_h1" ] || "$make_training_set" "$work/voxel50_h1"
cd "$work"
# shellcheck source=../../support/frozen_clock.sh
. "$here/../../support/frozen_clock.sh"
frozen timeout 600 "$quillane" > console.txt

listing() {
  for f in $(ls *.info *.parameter | LC_ALL=C sort); do
    printf '== %s\n' "$f"; cat "$f"; printf '\n'
  done
}
listing > nodes.txt

status=0
for f in console.txt variancefile.txt nodes.txt; do
  if ! cmp -s "$f" "$here/golden/$f"; then
    echo "$f differs from the golden:"; diff <(tr '\r' '\n' < "$here/golden/$f") <(tr '\r' '\n' < "$f") | head -20
    status=1
  fi
done
exit $status
