#!/usr/bin/env bash
# train on the other two kinds of annotation list at other sizes than the test
# suite's 40: 20 scans from a CSV in RAS and 100 scans from Slicer markups files.
# Uses the patients of accuracy_vs_scans.sh (same OUT_DIR; run that first, at
# least with N = 20, whose LPS model the RAS model must equal tree for tree).
# Each model is checked to be a complete model directory and measured through
# locate on the 40 unseen test patients; the 100-scan model's errors land in
# OUT/n100/errors.csv, so accuracy_vs_scans.sh with N = 20 40 80 100 160 puts it
# in the table.
# Usage: bench/trainer/list_kinds.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(cd "${2:-$root/out/bench-trainer}" && pwd)
train=$build/train/train
locate=$build/locate/locate
[ -e "$out/train/all.csv" ] && [ -e "$out/test/list.csv" ] ||
  { echo "list_kinds.sh: $out has no patients; run accuracy_vs_scans.sh first" >&2; exit 1; }
[ "$(wc -l <"$out/train/all.csv")" -gt 100 ] ||
  { echo "list_kinds.sh: $out/train/all.csv lists fewer than 100 patients" >&2; exit 1; }

complete() {  # complete MODEL: model.json and the four tree files, nothing partial left
  local m=$1
  [ -s "$m/model.json" ] || { echo "$m: no model.json"; return 1; }
  [ ! -e "$m.partial" ] || { echo "$m.partial left behind"; return 1; }
  [ "$(find "$m" -name '*.bin' | wc -l)" -eq 4 ] ||
    { echo "$m: not four tree files"; return 1; }
}

errors() {  # errors MODEL DIR: locate the test patients, write DIR/errors.csv
  local model=$1 dir=$2
  rm -rf "$dir/located"
  "$locate" --model "$model" --list "$out/test/list.csv" --seed 1 --out "$dir/located" \
    --csv "$dir/located.csv" >/dev/null 2>"$dir/locate.err" || true
  python3 - "$out/test/list.csv" "$dir/located.csv" "$dir/errors.csv" <<'PY'
import csv, math, sys
truth = {r["scan"]: [float(r[k]) for k in "xyz"] for r in csv.DictReader(open(sys.argv[1]))}
with open(sys.argv[3], "w") as o:
    o.write("scan,error_mm\n")
    for r in csv.DictReader(open(sys.argv[2])):
        try:
            e = math.dist([float(r[k]) for k in ("x_lps_mm", "y_lps_mm", "z_lps_mm")], truth[r["scan"]])
        except (ValueError, KeyError):
            e = float("inf")
        o.write("%s,%.3f\n" % (r["scan"], e))
PY
}

summary() {  # summary DIR: errors and the training's time and memory
  python3 - "$1" <<'PY'
import csv, os, re, statistics, sys
d = sys.argv[1]
e = sorted(float(r["error_mm"]) for r in csv.DictReader(open(os.path.join(d, "errors.csv"))))
t = open(os.path.join(d, "train.err")).read()
wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", t).group(1).split(":")
minutes = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall))) / 60
rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1)) / 1024
print("%s: %d of 40 located, median %.2f mm, max %.2f mm; training %.1f min, peak %.0f MB" % (
    os.path.basename(d), sum(x != float("inf") for x in e), statistics.median(e), e[-1], minutes, rss))
PY
}

# 20 scans, x,y,z in RAS: the same training set, hence the same trees, as the LPS list.
dir=$out/n20_ras
mkdir -p "$dir"
if [ ! -e "$dir/errors.csv" ]; then
  echo "== 20 scans from a RAS list"
  python3 -c 'import sys
rows = open(sys.argv[1]).read().splitlines()
print(rows[0])
for r in rows[1:21]:
    s, x, y, z = r.split(",")
    print("%s,%r,%r,%s" % (s, -float(x), -float(y), z))' "$out/train/all.csv" >"$dir/list.csv"
  rm -rf "$dir/model" "$dir/model.partial"
  /usr/bin/time -v "$train" --annotations "$dir/list.csv" --coords RAS --out "$dir/model" \
    --landmark carina >"$dir/train.log" 2>"$dir/train.err"
  complete "$dir/model"
  errors "$dir/model" "$dir"
fi
summary "$dir"
if [ -d "$out/n20/model" ]; then
  for f in $(cd "$out/n20/model" && find . -type f ! -name model.json ! -name report.html ! -path './views/*'); do
    cmp -s "$out/n20/model/$f" "$dir/model/$f" || { echo "n20_ras: $f differs from the LPS model's"; exit 1; }
  done
  echo "n20_ras: tree files equal those of the model trained from the LPS list"
fi

# 100 scans, one markups file per scan (the patients' own, in LPS).
dir=$out/n100
mkdir -p "$dir"
if [ ! -e "$dir/errors.csv" ]; then
  echo "== 100 scans from markups files"
  awk -F, 'NR == 1 { print "scan,markups"; next } NR <= 101 { m = $1; sub(/\.nii$/, ".mrk.json", m); print $1 "," m }' \
    "$out/train/all.csv" >"$dir/list.csv"
  rm -rf "$dir/model" "$dir/model.partial"
  /usr/bin/time -v "$train" --annotations "$dir/list.csv" --out "$dir/model" \
    --landmark carina >"$dir/train.log" 2>"$dir/train.err"
  complete "$dir/model"
  errors "$dir/model" "$dir"
fi
summary "$dir"
