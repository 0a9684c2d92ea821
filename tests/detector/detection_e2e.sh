#!/usr/bin/env bash
# detectLandmark with the seed of a frozen clock finds what ferrowin finds on
# that clock, on the fixture and on the fixture with its volume shifted.
# Usage: detection_e2e.sh FERROWIN FIXTURE DETECTION_CHECK
set -uo pipefail
ferrowin=$1 fixture=$2 check=$3

# shellcheck source=../support/frozen_clock.sh
. "$(dirname "$0")/../support/frozen_clock.sh"
seed=1767225600  # 2026-01-01 00:00:00 UTC, the frozen clock's seed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

compare() {  # compare DIR
    local dir=$1 from_ferrowin from_core
    from_ferrowin=$(cd "$dir" && unset DISPLAY && frozen timeout 120 "$ferrowin" 2>/dev/null |
        grep '^Landmark_Pos:')
    from_core=$("$check" "$dir" "$seed" | grep '^Landmark_Pos:')
    [ -n "$from_ferrowin" ] || fail "$dir: ferrowin printed no landmark"
    [ "$from_ferrowin" = "$from_core" ] ||
        fail "$dir: ferrowin '$from_ferrowin', detectLandmark '$from_core'"
}

mkdir "$work/plain"
"$fixture" "$work/plain" >/dev/null
compare "$work/plain"
# Other voxels: the raw values rotated by one voxel change every step after normalising.
mkdir "$work/shifted"
"$fixture" "$work/shifted" >/dev/null
(cd "$work/shifted" && { tail -c 2 ct_001.bin; head -c -2 ct_001.bin; } >v && mv v ct_001.bin)
compare "$work/shifted"

[ "$failures" -eq 0 ] && echo "detection e2e: all passed"
exit $((failures > 0))
