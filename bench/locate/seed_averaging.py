#!/usr/bin/python3
"""Does averaging several independent walks lower the error, and for what cost?

Writes N unseen phantoms (seeds from 7000), locates each with K walker seeds through the
ctlandmark module, and compares, per landmark, the error of one walk (seed 1) with the mean and
the coordinate-wise median of the K answers and with the answer of least variance among them.
The cost of K walks is K times one search (the scan is read once).

Usage: PYTHONPATH=BUILD/python bench/locate/seed_averaging.py BUILD MODEL [N] [K]
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import ctlandmark


def truth_of(markups_path):
    with open(markups_path) as f:
        points = json.load(f)["markups"][0]["controlPoints"]
    return {p["label"]: np.array(p["position"]) for p in points}


def summary(errors):
    e = np.array(errors)
    return "%5.2f %5.2f %6.2f %3d" % (np.median(e), np.percentile(e, 90), e.max(), (e > 10).sum())


def main():
    build, model_dir = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    k = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    phantom = os.path.join(build, "tools/phantom/phantom")
    model = ctlandmark.Model(model_dir)
    ways = ["one walk", "mean of %d" % k, "median of %d" % k, "least variance of %d" % k]
    errors = {}
    with tempfile.TemporaryDirectory() as work:
        for i in range(n):
            scan = os.path.join(work, "p%d.nii.gz" % i)
            subprocess.run([phantom, "--seed", str(7000 + i), "--scan", scan], check=True,
                           stdout=subprocess.DEVNULL)
            truth = truth_of(os.path.join(work, "p%d.landmarks.mrk.json" % i))
            answers = {}
            for seed in range(1, k + 1):
                for entry in model.locate(scan, seed=seed).to_dict()["landmarks"]:
                    answers.setdefault(entry["landmark"], []).append(
                        (np.array(entry["position_lps_mm"]), entry["variance"]))
            for name, found in answers.items():
                points = np.array([p for p, _ in found])
                best = min(found, key=lambda a: a[1])[0]
                for way, point in zip(ways, [points[0], points.mean(axis=0),
                                             np.median(points, axis=0), best]):
                    errors.setdefault(name, {}).setdefault(way, []).append(
                        float(np.linalg.norm(point - truth[name])))
    print("%d unseen phantoms, %d seeds each; error in mm: median p90 max >10mm" % (n, k))
    for name, by_way in errors.items():
        for way in ways:
            print("%-12s %-20s %s" % (name, way, summary(by_way[way])))


if __name__ == "__main__":
    main()
