#!/usr/bin/env python3
"""locate on a compressed NIfTI against ferrowin on the raw files of the same
grid window, whole processes, median of RUNS runs taken in turn; and locate's
peak memory on a scan of 512 x 512 x 600.

Usage: locate_vs_ferrowin.py BUILD_DIR MODEL_DIR [RUNS]
One phantom patient of 512 x 512 x 220 at its own spacing, written as .nii.gz
and as .nii (to show what decompression costs), and the same patient at the
model grid's spacing as .nii.gz. Besides the whole-process times, the medians
of locate's own stage times (read, resample, detect) from its results.
"""
import json, os, resource, statistics, subprocess, sys, tempfile, time

build, model = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
phantom = os.path.join(build, "tools/phantom/phantom")
locate = os.path.join(build, "locate/locate")
ferrowin = os.path.join(build, "ferrowin/ferrowin")
env = dict(os.environ)
env.pop("DISPLAY", None)


def timed(cmd, cwd=None):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def peak_mb(cmd):
    """Peak resident memory of one run, from a fresh child's own accounting."""
    out = subprocess.run([sys.executable, "-c",
                          "import resource, subprocess, sys\n"
                          "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL,"
                          " stderr=subprocess.DEVNULL)\n"
                          "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + cmd,
                         env=env, check=True, capture_output=True, text=True)
    return int(out.stdout) / 1024


with tempfile.TemporaryDirectory() as work:
    cases = [(".nii.gz, its own spacing", None, ".nii.gz"),
             (".nii, its own spacing", None, ".nii"),
             (".nii.gz, the grid's spacing", "spacing=0.8:0.8:1.25", ".nii.gz")]
    for case, (name, spec, ext) in enumerate(cases):
        scan = os.path.join(work, "scan%d%s" % (case, ext))
        cmd = [phantom, "--seed", "7", "--slices", "220", "--scan", scan]
        if spec:
            cmd += ["--geometry", spec]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        window = os.path.join(work, "window%d" % case)
        subprocess.run([locate, "--model", model, "--seed", "1", "--out",
                        os.path.join(work, "once%d" % case), "--save-window", window, scan],
                       env=env, check=True, stderr=subprocess.DEVNULL)
        for f in ("h00.bin", "h00_size.bin", "h01.bin", "h01_size.bin"):
            os.symlink(os.path.join(os.path.abspath(model), f), os.path.join(window, f))
        a, b, stages = [], [], []
        for r in range(runs):
            out = os.path.join(work, "out%d_%d" % (case, r))  # a fresh directory: nothing skipped
            a.append(timed([locate, "--model", model, "--seed", "1", "--out", out, scan]))
            b.append(timed([ferrowin], cwd=window))
            stem = os.path.basename(scan).split(".")[0]
            stages.append(json.load(open(os.path.join(out, stem + ".json")))["times_s"])
        ratio = statistics.median(x / y for x, y in zip(a, b))
        stage = ", ".join("%s %.2f" % (k, statistics.median(s[k] for s in stages))
                          for k in ("read", "resample", "detect"))
        print("%-28s locate %.2f s (%s), ferrowin %.2f s (medians of %d), ratio %.2f" %
              (name, statistics.median(a), stage, statistics.median(b), runs, ratio))
        subprocess.run(["rm", "-rf", scan, window] +
                       [os.path.join(work, "out%d_%d" % (case, r)) for r in range(runs)])
    long_scan = os.path.join(work, "long.nii.gz")
    subprocess.run([phantom, "--seed", "7", "--slices", "600", "--scan", long_scan], check=True,
                   stdout=subprocess.DEVNULL)
    mb = peak_mb([locate, "--model", model, "--seed", "1", "--out", os.path.join(work, "long"),
                  long_scan])
    print("locate on 512 x 512 x 600: peak resident memory %.0f MB" % mb)
