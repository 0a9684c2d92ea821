#!/usr/bin/env bash
# Accuracy of train's models against the number of annotated training scans.
# Phantom patients with seeds 1000, 1001, ... train models on the first N rows
# of one list (N = 20, 40, 80, 160 by default); each model is measured through
# locate on the same 40 unseen patients (seeds 5000..5039), stored in four
# geometries (as made; flipped and permuted axes; 2.5 mm slices; oblique), ten
# patients each. Training time and peak memory come from /usr/bin/time.
# With each model the leaves and depth of its two trees (growth stops where a
# leaf is coherent enough, not at the pass count). Writes OUT/results.csv and
# OUT/accuracy.svg and prints a Markdown table with the machine. A rerun keeps
# the scans and the models already made.
# LANDMARK=NAME (default carina) trains and measures another of the phantom's landmarks
# (aortic_arch, t5_vertebra; models OUT/nN-NAME); FINE_STAGE=1 trains with train's
# --fine-stage (models OUT/nN[-NAME]-fine), so that one run of each measures the second stage
# against the same patients. The table then names the landmark and the stages, and gives each
# model's locate time per scan (the mean of the results' total time).
# Usage: [LANDMARK=NAME] [FINE_STAGE=1] bench/trainer/accuracy_vs_scans.sh [BUILD_DIR] [OUT_DIR] [N ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/out/bench-trainer}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20 40 80 160)
mkdir -p "$out"
out=$(cd "$out" && pwd)
phantom=$build/tools/phantom/phantom
train=$build/train/train
locate=$build/locate/locate
landmark=${LANDMARK:-carina}
fine=${FINE_STAGE:-0}
# Model directories and lists: the carina's as before; another landmark's and the fine stage's
# with a suffix.
suffix=
[ "$landmark" = carina ] || suffix=-$landmark
lists=$suffix
[ "$fine" = 1 ] && suffix=$suffix-fine
max=0
for n in "${sizes[@]}"; do [ "$n" -gt "$max" ] && max=$n; done

# Patients as uncompressed NIfTI with their markups; lists of LPS points.
patient() {  # patient SEED FILE [GEOMETRY]
  [ -e "$2" ] && return 0
  local g=()
  [ -n "${3:-}" ] && g=(--geometry "$3")
  "$phantom" --seed "$1" --scan "$2" "${g[@]}" >/dev/null
}
point() {  # point FILE: "FILE,x,y,z" from FILE's markups (the carina's, or the landmark's)
  if [ "$landmark" = carina ]; then
    python3 -c 'import json,sys; f=sys.argv[1]; p=json.load(open(f[:-4]+".mrk.json"))["markups"][0]["controlPoints"][0]["position"]; print("%s,%.17g,%.17g,%.17g" % (f, *p))' "$1"
  else
    python3 -c 'import json,sys; f=sys.argv[1]; p=[c["position"] for c in json.load(open(f[:-4]+".landmarks.mrk.json"))["markups"][0]["controlPoints"] if c["label"] == sys.argv[2]][0]; print("%s,%.17g,%.17g,%.17g" % (f, *p))' "$1" "$landmark"
  fi
}
mkdir -p "$out/train" "$out/test"
echo "== $max training patients and 40 test patients"
echo "scan,x,y,z" >"$out/train/all$lists.csv.tmp"
for ((i = 0; i < max; i++)); do
  f=$out/train/p$(printf %03d $i).nii
  patient $((1000 + i)) "$f"
  point "$f" >>"$out/train/all$lists.csv.tmp"
done
mv "$out/train/all$lists.csv.tmp" "$out/train/all$lists.csv"
geometries=("" "flip-x,permute-yxz" "slices=2.5" "oblique=8")
echo "scan,x,y,z" >"$out/test/list$lists.csv.tmp"
for ((i = 0; i < 40; i++)); do
  f=$out/test/t$(printf %02d $i).nii
  patient $((5000 + i)) "$f" "${geometries[$((i % 4))]}"
  point "$f" >>"$out/test/list$lists.csv.tmp"
done
mv "$out/test/list$lists.csv.tmp" "$out/test/list$lists.csv"
fineArgs=()
[ "$fine" = 1 ] && fineArgs=(--fine-stage)

for n in "${sizes[@]}"; do
  dir=$out/n$n$suffix
  mkdir -p "$dir"
  if [ ! -e "$dir/errors.csv" ]; then
    echo "== N = $n: training"
    head -n $((n + 1)) "$out/train/all$lists.csv" >"$dir/list.csv"
    rm -rf "$dir/model" "$dir/model.partial"
    /usr/bin/time -v "$train" --annotations "$dir/list.csv" --coords LPS --out "$dir/model" \
      --landmark "$landmark" "${fineArgs[@]}" >"$dir/train.log" 2>"$dir/train.err"
    echo "== N = $n: locating the 40 test patients"
    rm -rf "$dir/located"
    "$locate" --model "$dir/model" --list "$out/test/list$lists.csv" --seed 1 --out "$dir/located" \
      --csv "$dir/located.csv" >/dev/null 2>"$dir/locate.err" || true
    python3 - "$out/test/list$lists.csv" "$dir/located.csv" "$dir/errors.csv" <<'PY'
import csv, math, sys
truth = {r["scan"]: [float(r[k]) for k in "xyz"] for r in csv.DictReader(open(sys.argv[1]))}
rows = []
for r in csv.DictReader(open(sys.argv[2])):
    scan = r["scan"]
    try:
        f = [float(r[k]) for k in ("x_lps_mm", "y_lps_mm", "z_lps_mm")]
        rows.append((scan, math.dist(f, truth[scan])))
    except (ValueError, KeyError):
        rows.append((scan, float("inf")))
with open(sys.argv[3], "w") as o:
    o.write("scan,error_mm\n")
    for s, e in rows:
        o.write("%s,%.3f\n" % (s, e))
PY
  fi
done

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs, $(free -g | awk '/^Mem:/{print $2}') GB, load average $(cut -d' ' -f1 /proc/loadavg) at the end"
python3 - "$out" "$machine" "$suffix" "$landmark" "$fine" "${sizes[@]}" <<'PY'
import csv, glob, json, os, re, statistics, sys
out, machine, suffix, landmark, fine = sys.argv[1:6]
sizes = [int(n) for n in sys.argv[6:]]
import struct

def tree_shape(path):
    """Leaves and greatest depth of a tree file (preorder records: a leaf is
    flag '1', an int32 count N and 28 N + 8 bytes; a split 29 bytes)."""
    b = open(path, "rb").read()
    pos, leaves, deepest, pending = 0, 0, 0, [0]
    while pending:
        depth = pending.pop()
        if b[pos] == 0x31:
            pos += 13 + 28 * struct.unpack_from("<i", b, pos + 1)[0]
            leaves += 1
            deepest = max(deepest, depth)
        else:
            pos += 29
            pending += [depth + 1, depth + 1]
    return leaves, deepest

rows = []
for n in sizes:
    d = os.path.join(out, "n%d%s" % (n, suffix))
    if not os.path.exists(os.path.join(d, "errors.csv")):
        continue
    e = sorted(float(r["error_mm"]) for r in csv.DictReader(open(os.path.join(d, "errors.csv"))))
    t = open(os.path.join(d, "train.err")).read()
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", t).group(1).split(":")
    seconds = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall)))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1)) / 1024
    # CPU time too: on a machine shared with other work it compares runs better than the wall.
    cpu = sum(float(re.search(r"%s time \(seconds\): (\S+)" % k, t).group(1)) for k in ("User", "System"))
    p90 = e[min(len(e) - 1, int(round(0.9 * (len(e) - 1))))]
    shape = [tree_shape(os.path.join(d, "model", "h0%d.bin" % t)) for t in (0, 1)]
    # locate's own time per scan (read, resample, detect), from the result files.
    totals = [json.load(open(p))["times_s"]["total"]
              for p in glob.glob(os.path.join(d, "located", "*.json"))
              if not p.endswith(".mrk.json") and "times_s" in json.load(open(p))]
    rows.append(dict(n=n, located=sum(x != float("inf") for x in e), median=statistics.median(e),
                     p90=p90, max=e[-1], over10=sum(x > 10 for x in e), minutes=seconds / 60,
                     peak_mb=rss, leaves="%d, %d" % (shape[0][0], shape[1][0]),
                     depth="%d, %d" % (shape[0][1], shape[1][1]),
                     locate_s=statistics.mean(totals) if totals else float("nan"),
                     cpu_minutes=cpu / 60))
name = "results%s.csv" % suffix
with open(os.path.join(out, name), "w") as f:
    f.write("n,landmark,stages,located,median_mm,p90_mm,max_mm,over_10_mm,train_minutes,peak_mb,leaves,depth,locate_s_per_scan,train_cpu_minutes\n")
    for r in rows:
        f.write(("%(n)d," + landmark + "," + ("2" if fine == "1" else "1") + ",%(located)d,%(median).2f,%(p90).2f,%(max).2f,%(over10)d,%(minutes).1f,%(peak_mb).0f,\"%(leaves)s\",\"%(depth)s\",%(locate_s).2f,%(cpu_minutes).1f\n") % r)
print("Measured on %s.\n" % machine)
print("| landmark | stages | training scans | located | median mm | p90 mm | max mm | over 10 mm | training time (CPU) | locate per scan | peak memory | leaves (trees 0, 1) | depth |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for r in rows:
    print(("| " + landmark + " | " + ("2" if fine == "1" else "1") + " | %(n)d | %(located)d of 40 | %(median).2f | %(p90).2f | %(max).2f | %(over10)d | %(minutes).1f min (%(cpu_minutes).1f) | %(locate_s).2f s | %(peak_mb).0f MB | %(leaves)s | %(depth)s |") % r)

# The plot: errors against N (log scale), time and memory beside.
W, H, L, R, T, B = 720, 360, 60, 300, 30, 50
def svg_line(points, colour):
    return '<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' % (
        colour, " ".join("%.1f,%.1f" % p for p in points))
import math
if rows:
    ns = [r["n"] for r in rows]
    lo, hi = math.log(min(ns)), math.log(max(ns))
    xs = lambda n: L + (0 if hi == lo else (math.log(n) - lo) / (hi - lo)) * (W - L - R)
    # A gross miss would flatten the other lines: the axis stops at twice the
    # largest 90th percentile and a maximum beyond it is written at the top.
    top = max(1.0, max(min(r["max"], 1e9) for r in rows))
    top = min(top, 2 * max(r["p90"] for r in rows))
    ys = lambda v: H - B - min(v, top) / top * (H - T - B)
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (W, H),
             '<rect width="100%" height="100%" fill="white"/>',
             '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (L, H - B, W - R, H - B),
             '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' % (L, T, L, H - B),
             '<text x="%d" y="%d">error (mm) through locate, 40 unseen patients</text>' % (L, T - 10)]
    for k in range(5):
        v = top * k / 4
        parts.append('<text x="%d" y="%.1f" text-anchor="end">%.1f</text>' % (L - 5, ys(v) + 4, v))
    for n in ns:
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (xs(n), H - B + 18, n))
    parts.append('<text x="%d" y="%d" text-anchor="middle">annotated training scans</text>' % ((L + W - R) / 2, H - 12))
    for r in rows:
        if r["max"] > top:
            parts.append('<text x="%.1f" y="%d" text-anchor="end" fill="#d62728">max %.1f, off the axis</text>' % (
                xs(r["n"]) - 6, T + 12, r["max"]))
    for key, colour in (("median", "#1f77b4"), ("p90", "#ff7f0e"), ("max", "#d62728")):
        parts.append(svg_line([(xs(r["n"]), ys(r[key])) for r in rows], colour))
    for i, (key, colour) in enumerate((("median", "#1f77b4"), ("p90", "#ff7f0e"), ("max", "#d62728"))):
        parts.append('<text x="%d" y="%d" fill="%s">%s</text>' % (W - R + 20, T + 20 + 18 * i, colour, key))
    y = T + 90
    parts.append('<text x="%d" y="%d">N: training time, peak memory</text>' % (W - R + 20, y))
    for r in rows:
        y += 18
        parts.append('<text x="%d" y="%d">%d: %.1f min, %.0f MB</text>' % (W - R + 20, y, r["n"], r["minutes"], r["peak_mb"]))
    parts.append("</svg>")
    open(os.path.join(out, "accuracy%s.svg" % suffix), "w").write("\n".join(parts) + "\n")
PY
