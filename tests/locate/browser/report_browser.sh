#!/usr/bin/env bash
# The batch report in headless Chromium: a synthetic batch of good, flagged,
# failed and several-landmark results and a list naming two scans without any,
# its page written by `locate report`, then rows, images, sorting, filtering,
# reasons, the missing scans and a screenshot checked.
# Usage: report_browser.sh LOCATE MAKE_REPORT_FIXTURE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
locate=$1 fixture=$2
[ -d "$here/node_modules/puppeteer-core" ] || {
  echo "FAIL: $here/node_modules is missing: run scripts/deps.sh (npm ci there)"; exit 1; }
# shellcheck source=../../support/file_snapshot.sh
. "$here/../../support/file_snapshot.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" "$work/batch" 120 || { echo "FAIL: the fixture was not written"; exit 1; }
# The results' directories dated a day back, as when the fixture and the report are written in
# different minutes: the check below compares contents, so their times must not matter.
touch -d '-1 day' "$work/batch" "$work/batch"/*/ 2>/dev/null
snapshot "$work/batch" report/index.html >"$work/before.txt"
# The batch's list: every scan of the fixture and two that left nothing behind.
for f in "$work"/batch/*.json; do
  n=${f##*/}
  case $n in locate-model.json|*.mrk.json) continue ;; esac
  n=${n%.json}
  echo "scans/${n%.failed}.nii.gz"
done >"$work/list.txt"
printf 'scans/zz_never_run.nii.gz\nscans/aa_cut_short.nii.gz\n' >>"$work/list.txt"
export REPORT_MISSING="zz_never_run aa_cut_short"
page=$("$locate" report --list "$work/list.txt" "$work/batch") ||
  { echo "FAIL: locate report failed"; exit 1; }
[ "$page" = "$work/batch/report/index.html" ] || { echo "FAIL: report at '$page'"; exit 1; }
snapshot "$work/batch" report/index.html | diff -q - "$work/before.txt" >/dev/null ||
  { echo "FAIL: writing the report changed the results"; exit 1; }

# A directory that is not there: one line, non-zero, nothing written.
"$locate" report "$work/nowhere" 2>"$work/err.txt" && { echo "FAIL: no error"; exit 1; }
[ "$(wc -l <"$work/err.txt")" -eq 1 ] && grep -q "nowhere" "$work/err.txt" ||
  { echo "FAIL: the error was: $(cat "$work/err.txt")"; exit 1; }
[ ! -e "$work/nowhere" ] || { echo "FAIL: it created the missing directory"; exit 1; }

node "$here/report_browser_test.js" "$work/batch" "$work/shot.png"
