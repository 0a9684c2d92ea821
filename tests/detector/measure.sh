#!/usr/bin/env bash
# Wall time and peak memory of ferrowin on a generated 512 x 512 x 220 volume,
# without a display (so no viewer waits for keys). Not part of the test suite.
# Usage: tests/detector/measure.sh [BUILD_DIR] [RUNS]   (default build, 5)
set -euo pipefail
build=$(realpath "${1:-build}") runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/detector/detector_fixture" "$work" 512 512 220 >/dev/null
cd "$work"
for ((i = 1; i <= runs; ++i)); do
    env -u DISPLAY /usr/bin/time -f '%e %U %S %M' -o time.txt "$build/ferrowin/ferrowin" >/dev/null
    cat time.txt
done | sort -n | awk '
    { wall[NR] = $1; cpu[NR] = $2 + $3; rss[NR] = $4 }
    END {
        m = int((NR + 1) / 2)
        printf "runs %d, median wall %.2f s (of %.2f .. %.2f), cpu of that run %.2f s, peak RSS %.0f MB\n",
               NR, wall[m], wall[1], wall[NR], cpu[m], rss[m] / 1024
    }'
