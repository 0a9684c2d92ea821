#!/usr/bin/env bash
# ferrowin's slice viewer in a real window on a virtual X server: pages with
# w and s, checks the prompts and that the screen shows the landmark's slice
# with its red disc, quits with q; then closes a second window with the
# window's close request instead of q. Skips (status 77) only when Xvfb cannot
# start.
# Usage: viewer_e2e.sh FERROWIN FIXTURE VIEWER_CHECK CLOSE_WINDOW
set -uo pipefail
ferrowin=$1 fixture=$2 check=$3 closer=$4

skip() { echo "SKIP: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
for tool in xdotool import; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Qt and fontconfig keep allocations until exit that are not ours to free.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
export XDG_RUNTIME_DIR=$work

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb cannot start: $(tail -n 1 "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# until SECONDS COMMAND...: retries COMMAND every 0.1 s; false after SECONDS.
until_ok() {
    local limit=$(($1 * 10)); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}
window_of() { xdotool search --name '^ct_seg_image$' 2>/dev/null | head -n 1; }
prompt_is() { [ "$(tail -c "${#1}" "$out")" = "$1" ]; }
prompt() { printf '\rpress w/s/q, z = %d ' "$1"; }
exited() { ! kill -0 "$viewer" 2>/dev/null; }

start_viewer() {  # start_viewer DIR: runs ferrowin there; sets out, viewer, window
    out=$1/stdout.txt
    (cd "$1" && exec timeout 120 "$ferrowin" >"$out" 2>"$1/stderr.txt") &
    viewer=$!
    pids+=($viewer)
    window=""
    until_ok 60 grep -q '^Landmark_Pos' "$out" && until_ok 20 prompt_is "$(prompt 0)" &&
        window=$(until_ok 20 window_of && window_of)
    [ -n "$window" ] || { fail "no window in $1"; cat "$1/stderr.txt"; return 1; }
}
finish_viewer() {  # finish_viewer NAME: the run must end by itself with status 0
    until_ok 20 exited || fail "$1: ferrowin still runs"
    wait "$viewer"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "$1: exit status $rc"
}
keys() { xdotool key --window "$window" --delay 20 "$@" 2>/dev/null; }

# Keys w, s, q. Slices of 128 x 96 are shown unscaled, so the screen must hold
# an exact copy of the marked slice.
mkdir "$work/keys" && "$fixture" "$work/keys" 128 96 40 >/dev/null
if start_viewer "$work/keys"; then
    read -r x y z < <(sed -n 's/^Landmark_Pos: ( *\([0-9-]*\), *\([0-9-]*\), *\([0-9-]*\) )$/\1 \2 \3/p' "$out")
    expected=$(prompt 0)
    for ((i = 1; i <= z; ++i)); do keys w; expected+=$(prompt "$i"); done
    if until_ok 20 prompt_is "$(prompt "$z")"; then
        sleep 0.5  # let the server draw the last slice
        import -window root -depth 8 "$work/shot.ppm"
        "$check" "$work/keys" "$work/shot.ppm" "$x" "$y" "$z" | tail -n 1 ||
            fail "slice $z with the disc at ($x, $y) is not on the screen"
    else
        fail "no prompt for slice $z"
    fi
    keys s && expected+=$(prompt $((z - 1)))
    until_ok 20 prompt_is "$(prompt $((z - 1)))" || fail "s did not go back to slice $((z - 1))"
    keys q
    finish_viewer keys
    [ "$(sed -n '$p' "$out")" = "$expected" ] || fail "prompts differ: $(sed -n '$p' "$out" | cat -A)"
fi

# Closed with the window's close request: the viewer ends, status 0.
mkdir "$work/close" && "$fixture" "$work/close" 128 96 40 >/dev/null
if start_viewer "$work/close"; then
    "$closer" "$window"
    finish_viewer close
fi

[ "$failures" -eq 0 ] && echo "viewer runs as expected"
exit $((failures > 0))
