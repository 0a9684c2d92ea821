#!/usr/bin/env bash
# How long the batch report of 10,000 synthetic results takes to become
# interactive in headless Chromium (navigation start to the first page of rows
# drawn, sorted worst first), and how long a filter and a sort then take;
# against the same page over 100 results as the baseline of the run.
# Usage: bench/report/report_interactive.sh BUILD_DIR [SCANS]   (default 10000)
set -euo pipefail
build=$(cd "$1" && pwd)
scans=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
browser_tests=$here/../../tests/locate/browser
[ -d "$browser_tests/node_modules/puppeteer-core" ] || {
  echo "run scripts/deps.sh first (npm packages of $browser_tests)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for n in 100 "$scans"; do
  "$build/tests/locate/make_report_fixture" "$work/b$n" "$n"
  start=$(date +%s.%N)
  "$build/locate/locate" report "$work/b$n" >/dev/null
  end=$(date +%s.%N)
  printf '%6d results: page written in %.2f s, %s with the thumbnails\n' "$n" \
    "$(echo "$end - $start" | bc)" "$(du -sh "$work/b$n/report" | cut -f1)"
done
NODE_PATH=$browser_tests/node_modules node "$here/report_interactive.js" "$work/b100" "$work/b$scans"
