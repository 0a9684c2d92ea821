#!/usr/bin/env bash
# A missing or short training set stops the trainer with one line and a
# non-zero status before the variance log or any node file is touched.
# Usage: errors.sh QUILLANE
set -uo pipefail
quillane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "12 -3 5 -29 30 -14 0.512000" > 0.parameter
status=0

check() {  # expected-output-line
  local out rc
  out=$(timeout 60 "$quillane"); rc=$?
  if [ $rc -ne 1 ] || [ "$out" != "$(printf 'initialized Q QL QR F DIR...\n%s' "$1")" ]; then
    echo "unexpected exit $rc or output:"; echo "$out"; status=1
  fi
  if [ -e variancefile.txt ] || [ "$(cat 0.parameter)" != "12 -3 5 -29 30 -14 0.512000" ] ||
     [ "$(ls | LC_ALL=C sort | tr '\n' ' ')" != "$2" ]; then
    echo "the run touched the working directory: $(ls)"; status=1
  fi
}

check "cannot open the training set file voxel50_h1" "0.parameter "
head -c 81919999 /dev/zero > voxel50_h1
check "training set file voxel50_h1 is too short: 81919999 bytes instead of 81920000" \
  "0.parameter voxel50_h1 "
exit $status
