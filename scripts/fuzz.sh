#!/usr/bin/env bash
# Builds the fuzz targets with clang under ASan + UBSan and runs each for a
# bounded time from its committed seed corpus. Fails on any finding; the input
# that caused it is left in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
dir=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLANDMARK_FUZZ=ON -DLANDMARK_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
targets=()
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  # ctimport's targets exist only when its libraries do.
  if grep -q "^${name}_fuzz:" <(cmake --build "$dir" --target help | sed 's/^\.\.\. //; s/$/:/'); then
    targets+=("$name")
  fi
done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/fuzz/lsan_suppressions.txt
status=0
for name in "${targets[@]}"; do
  work=$dir/corpus/$name findings=$dir/findings/$name
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  log=$dir/findings/$name.log
  extra=()
  # GDCM's reader allocates whatever length a DICOM element claims (up to 4 GB)
  # and stops the process on a failed assertion for some malformed files; both
  # are the library's (ctimport reports the assertion as a refusal). This target
  # runs in fork mode past them, and each crash input is triaged below.
  case "$name" in *_dicom) extra=(-fork=1 -ignore_ooms=1 -ignore_crashes=1) ;; esac
  failed=0
  if (cd "$findings" && "$root/$dir/fuzz/${name}_fuzz" -max_total_time="$seconds" \
        -rss_limit_mb=2048 -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$root/$findings/" "${extra[@]}" "$root/$work" "$root/fuzz/corpus/$name") \
        >"$log" 2>&1; then
    :
  else
    failed=1
  fi
  # A crash counts unless replaying it shows a failed assertion inside GDCM.
  libraryStops=0
  for artifact in "$findings"/crash-*; do
    [ -e "$artifact" ] || continue
    if [[ "$name" == *_dicom ]] &&
       (cd "$findings" && "$root/$dir/fuzz/${name}_fuzz" "$root/$artifact" 2>&1 || true) |
         grep -q "gdcm.*Assertion"; then
      libraryStops=$((libraryStops + 1)); rm -f "$artifact"
    fi
  done
  if [[ "$name" == *_dicom ]]; then
    rm -f "$findings"/oom-*
    [ -z "$(ls "$findings")" ] && failed=0
  fi
  if [ "${failed:-0}" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p; s/^#\([0-9]*\):* .*\(DONE\|cov:\).*/\1/p' "$log" | tail -1)
    note=""
    [ "$libraryStops" -gt 0 ] && note=" ($libraryStops GDCM assertion stops skipped)"
    echo "fuzz $name: ${seconds} s, ${runs:-?} runs, no finding$note"
  else
    echo "fuzz $name: FINDING (input in $findings/, log $log)"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|invariant broken)" "$log" | head -5 || true
    status=1
  fi
done
exit $status
