#!/usr/bin/env python3
"""ctlandmark's Model.locate on a scan already in memory as a NumPy array against the locate
program's own work on the same scan once read (its resample and detect times): medians of RUNS
runs taken in turn, with the model loaded once beforehand.

Usage: PYTHONPATH=BUILD_DIR/python locate_from_array.py BUILD_DIR [MODEL_DIR] [RUNS]
The scan: phantom patient 7, 512 x 512 x 220 voxels at its own spacing (so resampled onto the
model grid), written as .nii for the program. The array is int16 in Fortran order as
ctlandmark.read_scan gives it (read in place) and, besides, a C-order copy (converted first).
The module's time is the whole call (wall), and for the Fortran array also the resample and
detect times its result reports; the program's is what it reports as resample + detect. Each
module result must equal the program's, times and scan name aside. The machine may be shared:
the runs are taken in turn, so that they share whatever load there is.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import ctlandmark

build = os.path.abspath(sys.argv[1])
model_dir = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "model3")
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
locate = os.path.join(build, "locate/locate")
phantom = os.path.join(build, "tools/phantom/phantom")


def comparable(text):
    text = re.sub(r',\n  "times_s": \{[^}]*\}', "", text)
    return re.sub(r'\n  "scan": "[^"]*",', "", text)


with tempfile.TemporaryDirectory() as scratch:
    scan = os.path.join(scratch, "p7.nii")
    subprocess.run([phantom, "--seed", "7", "--slices", "220", "--scan", scan], check=True,
                   stdout=subprocess.DEVNULL)
    model = ctlandmark.Model(model_dir)
    fortran, geometry = ctlandmark.read_scan(scan)
    c_order = np.ascontiguousarray(fortran)
    print(f"scan {fortran.shape[0]} x {fortran.shape[1]} x {fortran.shape[2]} int16, spacing "
          f"{tuple(round(s, 3) for s in geometry['spacing'])} mm; model {model_dir} "
          f"({len(model.landmarks)} landmarks); {runs} runs")
    times = {"module, Fortran int16": [], "  its resample + detect": [],
             "module, C-order int16": [], "program, resample + detect": [],
             "program, whole process": []}
    for n in range(runs):
        out = os.path.join(scratch, f"out{n}")
        start = time.monotonic()
        subprocess.run([locate, "--model", model_dir, "--out", out, "--no-report", scan],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times["program, whole process"].append(time.monotonic() - start)
        text = open(os.path.join(out, "p7.json")).read()
        t = json.loads(text)["times_s"]
        times["program, resample + detect"].append(t["resample"] + t["detect"])
        arrays = (("module, Fortran int16", fortran), ("module, C-order int16", c_order))
        for name, voxels in arrays:
            start = time.monotonic()
            result = model.locate(voxels, scan_id="p7", **geometry)
            times[name].append(time.monotonic() - start)
            if name == "module, Fortran int16":
                times["  its resample + detect"].append(result.times["resample"] +
                                                        result.times["detect"])
            if comparable(result.to_json()) != comparable(text):
                sys.exit(f"{name}: the result differs from the program's")
    median = {k: statistics.median(v) for k, v in times.items()}
    program = median["program, resample + detect"]
    for name, seconds in median.items():
        print(f"{name:<28} {seconds:7.3f} s   {seconds / program:5.2f} x the program's "
              "resample + detect")
