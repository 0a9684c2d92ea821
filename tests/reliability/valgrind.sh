#!/usr/bin/env bash
# The end-to-end runs of both programs once under valgrind memcheck: any
# invalid read or write, use of an uninitialised value or definite leak fails.
# Usage: valgrind.sh BIN_DIR SOURCE_DIR
#   BIN_DIR: a build without -march=native (valgrind lacks some of its instructions).
set -uo pipefail
bin=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite --track-origins=yes --quiet)
status=0

# ferrowin on a small working directory, without a display, clock frozen.
mkdir "$work/d" && "$bin/tests/detector/detector_fixture" "$work/d" >/dev/null
start=$SECONDS
# shellcheck source=../support/frozen_clock.sh
. "$src/tests/support/frozen_clock.sh"
(cd "$work/d" && unset DISPLAY && frozen \
   timeout 1200 "${memcheck[@]}" --log-file=memcheck.txt "$bin/ferrowin/ferrowin" > stdout.txt 2>&1)
rc=$?
if [ $rc -ne 0 ] || ! cmp -s "$work/d/stdout.txt" "$src/tests/detector/golden_output.txt"; then
  echo "FAIL ferrowin under memcheck: status $rc"; cat "$work/d/memcheck.txt"; status=1
else
  echo "ok   ferrowin under memcheck ($((SECONDS - start)) s), output equals the golden run's"
fi

# quillane continuing the pre-seeded tree of its end-to-end test for 50 passes
# (the end-to-end script runs the wrapper in place of the program).
mkdir "$work/q"
cat > "$work/quillane-memcheck" <<WRAP
#!/usr/bin/env bash
exec ${memcheck[*]} --log-file="$work/memcheck-quillane.txt" "$bin/quillane/quillane"
WRAP
chmod +x "$work/quillane-memcheck"
start=$SECONDS
if "$src/tests/trainer/end_to_end/run.sh" "$work/quillane-memcheck" \
     "$bin/tests/trainer/make_training_set" "$src/tests/trainer/end_to_end" "$work/q"; then
  echo "ok   quillane under memcheck ($((SECONDS - start)) s), node files and logs equal the goldens"
else
  echo "FAIL quillane under memcheck ($((SECONDS - start)) s)"
  cat "$work/memcheck-quillane.txt" 2>/dev/null | head -40; status=1
fi
exit $status
