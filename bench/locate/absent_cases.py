#!/usr/bin/python3
"""How often locate says "not found" where the landmark is not in the scan, and "found" where it is.

Unseen phantom patients (seeds 5000, 5001, ...) are cut along feet-head into slabs that end
30 mm and 80 mm below a landmark or start 30 mm and 80 mm above it; each slab is a negative for
every landmark outside it and a positive for every landmark at least 40 mm inside both of its
ends (landmarks nearer an end are not counted). The complete scans are positives for every
landmark. Further negatives: the abdominal CT that Debian's python3-imageio ships (stent.npz,
256 x 128 x 128, taken at 1 mm and at 2.5 mm slices; its stored zeros as they are and as air),
one axial slice through the carina, and a one-voxel scan. A scan that locate refuses as too
small counts as "not found" for every landmark (its row is failed, with the coverage reason).

Prints a Markdown table per landmark: positives found / doubtful / not found (with the found ones'
median error and those 10 mm or more off), negatives found / doubtful / not found.
Usage: bench/locate/absent_cases.py [--build DIR] [--model DIR] [--out DIR] [--patients N]
"""

import argparse
import csv
import json
import math
import os
import shutil
import subprocess
import sys

import nibabel as nib
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STENT = "/usr/lib/python3/dist-packages/imageio/resources/images/stent.npz"


def landmarks_of(markups):
    points = json.load(open(markups))["markups"][0]["controlPoints"]
    return {p["label"]: np.array(p["position"], dtype=float) for p in points}


def lps_of_index(affine_ras, ijk):
    ras = affine_ras @ np.append(np.asarray(ijk, dtype=float), 1.0)
    return np.array([-ras[0], -ras[1], ras[2]])


def save_slab(image, k0, k1, path):
    """Slices k0..k1-1 of image (its k axis along feet-head) as a NIfTI file."""
    nib.save(image.slicer[:, :, k0:k1], path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--model", default=os.path.join(ROOT, "data", "model3"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "bench-absent"))
    ap.add_argument("--patients", type=int, default=12)
    args = ap.parse_args()
    phantom = os.path.join(args.build, "tools", "phantom", "phantom")
    locate = os.path.join(args.build, "locate", "locate")
    out = os.path.abspath(args.out)
    scans = os.path.join(out, "scans")
    os.makedirs(scans, exist_ok=True)
    names = [l["name"] for l in json.load(open(os.path.join(args.model, "model.json"))).get(
        "landmarks", [])] or [json.load(open(os.path.join(args.model, "model.json")))["landmark"]]

    truth = {}  # scan id -> {landmark: LPS point or None (absent)}
    for i in range(args.patients):
        whole = os.path.join(scans, f"u{i:02d}.nii")
        if not os.path.exists(whole):
            subprocess.run([phantom, "--seed", str(5000 + i), "--scan", whole], check=True,
                           stdout=subprocess.DEVNULL)
        points = landmarks_of(whole[:-4] + ".landmarks.mrk.json")
        image = nib.load(whole)
        sz = float(image.header.get_zooms()[2])
        kz = {n: (p[2] - lps_of_index(image.affine, (0, 0, 0))[2]) / sz for n, p in points.items()}
        depth = image.shape[2]
        truth[f"u{i:02d}"] = {n: points.get(n) for n in names}
        for n in names:
            for d in (30.0, 80.0):
                for side, (k0, k1) in (("below", (0, int(math.floor(kz[n] - d / sz)))),
                                       ("above", (int(math.ceil(kz[n] + d / sz)), depth))):
                    if k1 - k0 < 1:
                        continue
                    sid = f"u{i:02d}_{n}_{side}{int(d)}"
                    path = os.path.join(scans, sid + ".nii")
                    if not os.path.exists(path):
                        save_slab(image, k0, k1, path)
                    t = {}
                    for m in names:
                        inside = k0 <= kz[m] <= k1 - 1
                        margin = min(kz[m] - k0, k1 - 1 - kz[m]) * sz
                        t[m] = None if not inside else (points[m] if margin >= 40.0 else "edge")
                    truth[sid] = t
        if i == 0:
            k = int(round(kz[names[0]]))
            save_slab(image, k, k + 1, os.path.join(scans, "one_slice.nii"))
            nib.save(image.slicer[256:257, 256:257, k:k + 1], os.path.join(scans, "one_voxel.nii"))
            truth["one_slice"] = {m: None for m in names}
            truth["one_voxel"] = {m: None for m in names}

    stent = np.load(STENT)["arr_0"]  # (z, y, x), z from feet to head assumed
    voxels = np.ascontiguousarray(np.transpose(stent, (2, 1, 0)))
    for slice_mm in (1.0, 2.5):
        for air in (False, True):
            v = np.where(voxels == 0, np.int16(-1000), voxels) if air else voxels
            affine = np.diag([-1.0, -1.0, slice_mm, 1.0])  # LPS axes in RAS terms
            sid = f"stent_{slice_mm:g}mm{'_air' if air else ''}"
            nib.save(nib.Nifti1Image(v.astype(np.int16), affine), os.path.join(scans, sid + ".nii"))
            truth[sid] = {m: None for m in names}

    listing = os.path.join(out, "list.csv")
    with open(listing, "w") as f:
        f.write("path,id\n")
        for sid in truth:
            f.write(f"{os.path.join(scans, sid)}.nii,{sid}\n")
    table = os.path.join(out, "located.csv")
    shutil.rmtree(os.path.join(out, "located"), ignore_errors=True)  # a rerun locates again
    subprocess.run([locate, "--model", args.model, "--list", listing, "--out",
                    os.path.join(out, "located"), "--csv", table, "--no-report", "--seed", "1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    counts = {n: {"pos": [0, 0, 0], "neg": [0, 0, 0], "err": [], "false": 0, "negfound": []}
              for n in names}
    order = ["found", "doubtful", "not found"]
    seen = set()
    for row in csv.DictReader(open(table)):
        sid = row["scan_id"]
        seen.add(sid)
        named = row.get("landmark") or (names[0] if len(names) == 1 else "")
        rows = [(named, row)] if named else [(n, row) for n in names]
        for n, r in rows:
            t = truth[sid].get(n)
            if isinstance(t, str):
                continue
            verdict = r["verdict"] if r["status"] == "ok" else "not found"
            c = counts[n]
            if t is None:
                c["neg"][order.index(verdict)] += 1
                if verdict == "found":
                    c["negfound"].append(sid)
            else:
                c["pos"][order.index(verdict)] += 1
                if verdict == "found":
                    e = math.dist([float(r[k]) for k in ("x_lps_mm", "y_lps_mm", "z_lps_mm")], t)
                    c["err"].append(e)
                    c["false"] += e >= 10.0
    missing = [s for s in truth if s not in seen]
    print(f"model {args.model}, {args.patients} unseen phantoms, {len(truth)} scans"
          + (f"; no row for {missing}" if missing else ""))
    print("| landmark | present: found / doubtful / not found | found: median error, >= 10 mm "
          "| absent: found / doubtful / not found |")
    print("|---|---|---|---|")
    for n in names:
        c = counts[n]
        med = f"{np.median(c['err']):.2f} mm, {c['false']}" if c["err"] else "-"
        print(f"| {n} | {' / '.join(map(str, c['pos']))} | {med} | "
              f"{' / '.join(map(str, c['neg']))} |")
    for n in names:
        if counts[n]["negfound"]:
            print(f"{n}: absent but found in {', '.join(counts[n]['negfound'])}", file=sys.stderr)


if __name__ == "__main__":
    main()
