# Sourced by the end-to-end scripts: run a program with the calendar and
# monotonic clocks frozen at 2026-01-01 00:00:00 UTC, so that seeds repeat.
#
# libfaketime is preloaded directly rather than through the `faketime`
# wrapper: the wrapper keeps a named semaphore per process id in /dev/shm,
# leaves it behind when it is killed, and then refuses to start ("sem_open:
# File exists") once a later process gets the same id.

faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_lib" ] || { echo "libfaketime not found (Debian package faketime)"; exit 1; }
# libfaketime is preloaded ahead of a sanitizer runtime; let ASan accept that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# frozen COMMAND [ARG...]: runs COMMAND (and whatever it starts) on the frozen clock.
frozen() {
  TZ=UTC LD_PRELOAD="$faketime_lib${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="2026-01-01 00:00:00" "$@"
}
