#!/usr/bin/env bash
# train end to end on phantom patients: the same landmarks given as an LPS
# CSV, a RAS CSV and Slicer markups give byte-identical training sets; bad
# lists are refused with one line and nothing written; calibration finds an
# offset added to every annotation and locate then lands on the annotated
# points; with FULL=1, train runs with libfaketime hidden and starts no other
# program, and a train stopped in the middle of growth and started again gives
# the same model directory as an uninterrupted one.
# Usage: train_e2e.sh TRAIN LOCATE PHANTOM MODEL_DIR [FULL]
set -uo pipefail
train=$1 locate=$2 phantom=$3 model=$4 full=${5:-0}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/frozen_clock.sh
. "$here/../support/frozen_clock.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work" || exit 1

# Four patients; the 40 rows of a list name them through hard links (distinct
# paths of the same scan), so that a training set costs four phantoms.
mkdir scans
for p in 0 1 2 3; do
  geometry=()
  [ $p -eq 1 ] && geometry=(--geometry flip-x,permute-yxz)
  "$phantom" --seed $((600 + p)) --slices 160 --scan "scans/p$p.nii" "${geometry[@]}" >/dev/null ||
    fail "phantom $p"
done
python3 - <<'PY'
import json, os
lps = ["scan,x,y,z"]; ras = ["scan, x, y, z"]; mk = ["scan,markups"]
for row in range(40):
    p = row % 4
    name = "scans/row%02d.nii" % row
    os.link("scans/p%d.nii" % p, name)
    m = json.load(open("scans/p%d.mrk.json" % p))
    x, y, z = m["markups"][0]["controlPoints"][0]["position"]
    lps.append("%s,%.17g,%.17g,%.17g" % (name, x, y, z))
    ras.append("%s,%.17g,%.17g,%.17g" % (name, -x, -y, z))
    # A RAS markups file for half of them: its coordinate system is honoured.
    if row % 2:
        m["markups"][0]["coordinateSystem"] = "RAS"
        m["markups"][0]["controlPoints"][0]["position"] = [-x, -y, z]
    json.dump(m, open("scans/row%02d.mrk.json" % row, "w"))
    mk.append("%s,scans/row%02d.mrk.json" % (name, row))
for name, lines in (("lps.csv", lps), ("ras.csv", ras), ("markups.csv", mk)):
    open(name, "w").write("\n".join(lines) + "\n")
PY

"$train" trainset --annotations lps.csv --coords LPS --out set_lps >/dev/null 2>&1 || fail "trainset from LPS"
"$train" trainset --annotations ras.csv --coords RAS --out set_ras >/dev/null 2>&1 || fail "trainset from RAS"
"$train" trainset --annotations markups.csv --out set_markups >/dev/null 2>&1 || fail "trainset from markups"
cmp set_lps set_ras && cmp set_lps set_markups || fail "the three lists gave different training sets"
# Header (24 bytes), 40 held-out flags, 40 crops.
[ "$(stat -c %s set_lps)" -eq 81920064 ] || fail "training set of $(stat -c %s set_lps) bytes"
head -c 8 set_lps | grep -q LMCROPS1 || fail "the training set does not start with its header"
# Rows 3, 8, 9, 14, 17, 25, 29, 33, 39 and 40 are held out.
[ "$(od -An -tu1 -j24 -N40 set_lps | tr -s ' \n' ' ')" = \
  " 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 1 0 0 0 0 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 0 0 1 1 " ] ||
  fail "held-out flags: $(od -An -tu1 -j24 -N40 set_lps)"

# Bad lists: one line naming the list's line or file, status 1, nothing written.
refused() {  # refused NAME EXPECTED_TEXT TRAIN_ARGS...
  local name=$1 text=$2
  shift 2
  "$train" "$@" >out.txt 2>err.txt
  local rc=$?
  [ $rc -ne 0 ] || fail "$name: accepted"
  # Progress lines aside, one line.
  grep -Ev "^train: scan [0-9]+ of [0-9]+" err.txt >reason.txt
  [ "$(wc -l <reason.txt)" -eq 1 ] || fail "$name: not one line: $(cat err.txt)"
  grep -qF -- "$text" reason.txt || fail "$name: '$(cat reason.txt)' does not say '$text'"
}
head -n 12 lps.csv >short.csv
refused "fewer than 12" "short.csv: lists 11 scans; a model is trained from at least 12" \
  --annotations short.csv --coords LPS --out m_short
sed '3s/.*/scans\/row01.nii,0,0,99999/' lps.csv >outside.csv
refused "point outside" "outside.csv:3: " --annotations outside.csv --coords LPS --out m_out
sed '3s/,[^,]*$//' lps.csv >column.csv
refused "missing column" "column.csv:3: expected 4 columns, found 3" \
  --annotations column.csv --coords LPS --out m_col
refused "unknown system" "--coords RAI: expected LPS or RAS" \
  --annotations lps.csv --coords RAI --out m_rai
refused "unstated system" "lps.csv:1: state the coordinate system" --annotations lps.csv --out m_none
sed '5s/row03/row02/' lps.csv >dup.csv
refused "duplicate scan" "dup.csv:5: scan" --annotations dup.csv --coords LPS --out m_dup
cp scans/row00.mrk.json empty.mrk.json
python3 -c 'import json; m=json.load(open("empty.mrk.json")); m["markups"][0]["controlPoints"]=[]; json.dump(m, open("empty.mrk.json","w"))'
python3 -c 'import json; m=json.load(open("empty.mrk.json")); p={"id":"1","position":[0,0,0],"positionStatus":"defined"}; m["markups"][0]["controlPoints"]=[p,dict(p,id="2")]; json.dump(m, open("two.mrk.json","w"))'
sed '2s/,.*/,empty.mrk.json/' markups.csv >empty.csv
refused "markups without a point" "empty.csv:2: " --annotations empty.csv --out m_empty
sed '2s/,.*/,two.mrk.json/' markups.csv >two.csv
refused "markups with two points" "two.csv:2: " --annotations two.csv --out m_two
# A broken scan is refused before anything is written: cut short, or a directory without DICOM.
head -c 1000000 scans/p0.nii >scans/cut.nii
sed '41s/^[^,]*,/scans\/cut.nii,/' lps.csv >cut.csv
refused "scan cut short" "cut.csv:41: scans/cut.nii: is shorter than its voxels" \
  --annotations cut.csv --coords LPS --out m_cut
mkdir -p scans/nodicom
sed '2s/^[^,]*,/scans\/nodicom,/' lps.csv >nodicom.csv
refused "not a scan" "nodicom.csv:2: scans/nodicom: holds no DICOM series" \
  --annotations nodicom.csv --coords LPS --out m_nodicom
for m in m_short m_out m_col m_rai m_none m_dup m_empty m_two m_cut m_nodicom; do
  [ ! -e "$m" ] && [ ! -e "$m.partial" ] || fail "$m: something was written"
done

# Calibration: annotations moved by (+4, -2, +3) mm; calibration measures the
# opposite offset within its standard error and locate then lands on them.
cp -r "$model" calibrated
python3 - <<'PY'
import json
rows = ["scan,x,y,z"]
for p in range(4):
    pos = json.load(open("scans/p%d.mrk.json" % p))["markups"][0]["controlPoints"][0]["position"]
    rows.append("scans/p%d.nii,%.17g,%.17g,%.17g" % (p, pos[0] + 4, pos[1] - 2, pos[2] + 3))
open("moved.csv", "w").write("\n".join(rows) + "\n")
PY
for p in 4 5 6 7 8 9; do
  "$phantom" --seed $((600 + p)) --slices 160 --scan "scans/p$p.nii" >/dev/null || fail "phantom $p"
  python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["markups"][0]["controlPoints"][0]["position"]; print("%s,%.17g,%.17g,%.17g" % (sys.argv[2], p[0] + 4, p[1] - 2, p[2] + 3))' \
    "scans/p$p.mrk.json" "scans/p$p.nii" >>moved.csv
done
"$train" calibrate --model calibrated --annotations moved.csv --coords LPS >calibrate.txt 2>&1 ||
  { fail "calibrate failed:"; cat calibrate.txt; }
python3 - <<'PY' || failures=$((failures + 1))
import json, sys
c = json.load(open("calibrated/model.json"))["calibration"]
bad = 0
for a, moved in enumerate([4, -2, 3]):
    mean, se = c["mean_error_lps_mm"][a], c["standard_error_mm"][a]
    # found - annotated: the model's own small error minus the move.
    print("axis %d: mean error %+.2f mm, standard error %.2f mm, applied %s" %
          (a, mean, se, c["applied_axes"][a]))
    if abs(mean + moved) > max(3 * se, 1.5):
        print("FAIL: axis %d: offset %.2f is not the move %+.0f" % (a, mean, -moved)); bad += 1
    if not c["applied_axes"][a]:
        print("FAIL: axis %d: a clear offset is not applied" % a); bad += 1
# The verdict rule learned beside it keeps every held-out scan found and met some slabs.
r = c.get("verdict_rule")
if (not r or r["positives"] != len(c["held_out_variance"]) or r["positives_found"] != r["positives"]
        or r["negatives"] == 0 or r["variance_found_max"] < max(c["held_out_variance"])):
    print("FAIL: verdict rule %s" % r); bad += 1
sys.exit(1 if bad else 0)
PY
"$locate" --model calibrated --list moved.csv --seed 2 --out cal --csv cal.csv 2>/dev/null ||
  fail "locate with calibration failed"
"$locate" --model calibrated --list moved.csv --seed 2 --out raw --csv raw.csv --no-calibration \
  2>/dev/null || fail "locate without calibration failed"
python3 - <<'PY' || failures=$((failures + 1))
import csv, math, sys
truth = {r["scan"]: [float(r[k]) for k in "xyz"] for r in csv.DictReader(open("moved.csv"))}
def errors(path):
    out = []
    for r in csv.DictReader(open(path)):
        f = [float(r[k]) for k in ("x_lps_mm", "y_lps_mm", "z_lps_mm")]
        out.append(math.dist(f, truth[r["scan"]]))
    return sorted(out)
cal, raw = errors("cal.csv"), errors("raw.csv")
print("median error with calibration %.2f mm, without %.2f mm" % (cal[len(cal) // 2], raw[len(raw) // 2]))
ok = cal[len(cal) // 2] < 4.5 and cal[len(cal) // 2] < raw[len(raw) // 2] - 1.5
if not ok:
    print("FAIL: calibration does not bring locate onto the annotated points")
sys.exit(0 if ok else 1)
PY

# Resume: a run killed in the middle of growing tree 0, started again, gives
# the model directory of an uninterrupted run (the clock frozen for model.json's date).
if [ "$full" = 1 ]; then
  # The uninterrupted run where libfaketime cannot be found, under strace: train itself must be
  # the only program executed. Hiding the library needs a mount namespace (made as an ordinary
  # user through a user namespace, or as root directly); where neither can be made (a chroot,
  # most containers) the weaker check runs: no libfaketime mapped into the running train.
  # Without ptrace, the check on started programs is skipped. Either way the model is grown, so
  # the checks after this one still run.
  libdir=$(dirname "$faketime_lib")
  hider=()
  if unshare -rm true 2>/dev/null; then hider=(unshare -rm)
  elif unshare -m true 2>/dev/null; then hider=(unshare -m)
  else echo "SKIP: hiding libfaketime: no mount namespace can be made here; its maps are checked instead"
  fi
  hidden() {
    if [ ${#hider[@]} -gt 0 ]; then
      "${hider[@]}" sh -c 'mount -t tmpfs none "$1" && shift && exec "$@"' sh "$libdir" "$@"
    else
      env -u LD_PRELOAD "$@"
    fi
  }
  if [ ${#hider[@]} -gt 0 ]; then
    hidden sh -c '! ls "$1"/libfaketime* 2>/dev/null' sh "$libdir" ||
      fail "the namespace does not hide libfaketime"
  fi
  tracer=()
  if strace -f -o /dev/null true 2>/dev/null; then
    tracer=(strace -f --seccomp-bpf -e trace=execve,execveat -o exec.trace)
  else
    echo "SKIP: the programs train starts: strace cannot trace here (ptrace not permitted)"
  fi
  hidden "${tracer[@]}" "$train" --annotations lps.csv --coords LPS --out whole --seeds 11,12 \
    >whole.log 2>&1 &
  runner=$!
  # The weaker check: while train runs, no process of the run has libfaketime mapped.
  mapped=0
  while kill -0 "$runner" 2>/dev/null; do
    pids=$runner
    for _ in 1 2 3 4; do pids="$runner $(for p in $pids; do pgrep -P "$p"; done)"; done
    for pid in $pids; do
      grep -q libfaketime "/proc/$pid/maps" 2>/dev/null && mapped=1
    done
    sleep 0.5
  done
  wait "$runner" || { fail "uninterrupted train without libfaketime failed"; tail -5 whole.log; }
  [ $mapped -eq 0 ] || fail "train ran with libfaketime mapped"
  if [ ${#tracer[@]} -gt 0 ]; then
    [ "$(grep -c 'execve' exec.trace)" -eq 1 ] ||
      fail "train started other programs: $(grep execve exec.trace | head -5)"
  fi
  # In a session of its own, so that the trainer it runs is killed with it.
  python3 -c 'import subprocess, sys
p = subprocess.Popen(sys.argv[1:], start_new_session=True, stdout=open("first.log", "w"),
                     stderr=open("first.err", "w"))
print(p.pid)' env TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="2026-01-01 00:00:00" \
    "$train" --annotations lps.csv --coords LPS --out resumed --seeds 11,12 >train.pid
  for _ in $(seq 600); do
    grep -q "tree 0 pass 5 of" first.err 2>/dev/null && break
    sleep 0.5
  done
  grep -q "tree 0 pass 5 of" first.err || fail "the first run never reached pass 5"
  kill -KILL -- "-$(cat train.pid)" 2>/dev/null
  sleep 1
  [ ! -e resumed ] && [ -d resumed.partial ] || fail "the killed run left no partial model"
  frozen "$train" --annotations lps.csv --coords LPS --out resumed --seeds 11,12 >second.log 2>&1 ||
    { fail "the resumed train failed"; tail -5 second.log; }
  grep -q "resuming the stopped run" second.log || fail "the second run did not resume"
  # The unfrozen run's date aside, the same model; the report page states
  # each run's own training time.
  sed -i 's/"date": "[^"]*"/"date": ""/' whole/model.json resumed/model.json
  diff -r -x report.html whole resumed >/dev/null ||
    fail "the resumed model differs from the uninterrupted one"
  grep -q "<h3>Worst held-out scan</h3>" whole/report.html && grep -q "data:image/jpeg;base64," whole/report.html ||
    fail "the model's report.html lacks the worst held-out scan's views"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "train end to end: all checks passed"
