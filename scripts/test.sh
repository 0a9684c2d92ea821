#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs
# the whole suite twice, as a release build and under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

for flavour in release sanitize; do
  dir=build; [ "$flavour" = sanitize ] && dir=build-asan
  echo "== $flavour build"
  scripts/build.sh "$flavour"
  echo "== $flavour tests"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
done
echo "all tests passed"
