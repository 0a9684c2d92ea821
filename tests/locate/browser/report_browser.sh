#!/usr/bin/env bash
# The batch report in headless Chromium: a synthetic batch of good, flagged,
# failed and several-landmark results, its page written by `locate report`,
# then rows, images, sorting, filtering, reasons and a screenshot checked.
# Usage: report_browser.sh LOCATE MAKE_REPORT_FIXTURE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
locate=$1 fixture=$2
[ -d "$here/node_modules/puppeteer-core" ] || {
  echo "FAIL: $here/node_modules is missing: run scripts/deps.sh (npm ci there)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" "$work/batch" 120 || { echo "FAIL: the fixture was not written"; exit 1; }
ls -l "$work/batch" >"$work/before.txt"
page=$("$locate" report "$work/batch") || { echo "FAIL: locate report failed"; exit 1; }
[ "$page" = "$work/batch/report/index.html" ] || { echo "FAIL: report at '$page'"; exit 1; }
ls -l "$work/batch" | diff -q - "$work/before.txt" >/dev/null ||
  { echo "FAIL: writing the report changed the results"; exit 1; }

# A directory that is not there: one line, non-zero, nothing written.
"$locate" report "$work/nowhere" 2>"$work/err.txt" && { echo "FAIL: no error"; exit 1; }
[ "$(wc -l <"$work/err.txt")" -eq 1 ] && grep -q "nowhere" "$work/err.txt" ||
  { echo "FAIL: the error was: $(cat "$work/err.txt")"; exit 1; }
[ ! -e "$work/nowhere" ] || { echo "FAIL: it created the missing directory"; exit 1; }

node "$here/report_browser_test.js" "$work/batch" "$work/shot.png"
