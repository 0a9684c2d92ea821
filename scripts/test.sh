#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs
# the whole suite twice, as a release build and under ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh --tests

for flavour in release sanitize; do
  dir=build; [ "$flavour" = sanitize ] && dir=build-asan
  echo "== $flavour build"
  scripts/build.sh "$flavour"
  echo "== $flavour tests"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
done
echo "== fuzzing (clang, ASan + UBSan, 30 s per target)"
scripts/fuzz.sh 30

echo "== valgrind memcheck of both programs' end-to-end runs"
# A build of its own with debug information; the kernels pick their level from
# the CPU valgrind presents, which lacks the instructions valgrind cannot run.
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-valgrind -j "$(nproc)" --target ferrowin quillane detector_fixture make_training_set
tests/reliability/valgrind.sh build-valgrind .

echo "all tests passed"
