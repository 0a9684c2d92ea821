#!/usr/bin/env python3
"""locate on one scan against ferrowin on the raw files of the same grid window,
whole processes, medians of RUNS runs taken in turn; optionally against the
locate and ferrowin of an earlier build on the same files in the same runs;
the inflate floor of each compressed scan; locate's start-up (shared libraries
loaded, time of `locate --help`); and locate's peak memory on a scan of
512 x 512 x 600.

Usage: locate_vs_ferrowin.py BUILD_DIR MODEL_DIR [RUNS] [BASELINE_BUILD_DIR]
Phantom patients of 220 slices written four ways: .nii.gz and .nii, off the
model grid (patient 7, 512 x 512 at its own spacing: resampled) and on the
grid (patient 2 at the grid's spacing, 518 x 518, whose voxel centres the
centred canvas meets: copied). locate runs with --no-report (ferrowin writes nothing
either). Besides the whole-process times, the medians of locate's own stage
times (read, resample, detect) from its results. The inflate floor is
libdeflate alone reading and inflating the .nii.gz into a buffer made
beforehand. With a baseline build, every result of the two locates must be
equal apart from the times (the run fails otherwise).
The machine may be shared: the ratios come from runs taken in turn, which
share whatever load there is.
"""
import ctypes, json, os, resource, statistics, struct, subprocess, sys, tempfile, time

build, model = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
baseline = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
phantom = os.path.join(build, "tools/phantom/phantom")
env = dict(os.environ)
env.pop("DISPLAY", None)


def programs(b):
    return os.path.join(b, "locate/locate"), os.path.join(b, "ferrowin/ferrowin")


locate, ferrowin = programs(build)
if baseline:
    old_locate, old_ferrowin = programs(baseline)
    # An older locate may not know --no-report: it writes no report then.
    old_help = subprocess.run([old_locate, "--help"], capture_output=True, text=True).stdout
    old_flags = ["--no-report"] if "--no-report" in old_help else []


def timed(cmd, cwd=None):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def startup_cost(cmd):
    """Wall and CPU (user + system) seconds of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = timed(cmd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def peak_mb(cmd):
    """Peak resident memory of one run, from a fresh child's own accounting."""
    out = subprocess.run([sys.executable, "-c",
                          "import resource, subprocess, sys\n"
                          "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL,"
                          " stderr=subprocess.DEVNULL)\n"
                          "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + cmd,
                         env=env, check=True, capture_output=True, text=True)
    return int(out.stdout) / 1024


class InflateFloor:
    """libdeflate alone: read the file, inflate it whole into a ready buffer."""

    def __init__(self):
        self.lib = ctypes.CDLL("libdeflate.so.0")
        self.lib.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
        self.lib.libdeflate_gzip_decompress.argtypes = [
            ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
            ctypes.c_void_p]
        self.d = self.lib.libdeflate_alloc_decompressor()

    def __call__(self, path):
        with open(path, "rb") as f:
            f.seek(-4, os.SEEK_END)
            size = struct.unpack("<I", f.read(4))[0]  # ISIZE: below 4 GiB here
        out = ctypes.create_string_buffer(size)
        start = time.monotonic()
        with open(path, "rb") as f:
            data = f.read()
        status = self.lib.libdeflate_gzip_decompress(self.d, data, len(data), out, size, None)
        seconds = time.monotonic() - start
        if status != 0:
            raise RuntimeError("libdeflate could not inflate %s (%d)" % (path, status))
        return seconds


def result_of(out, scan):
    stem = os.path.basename(scan).split(".")[0]
    return json.load(open(os.path.join(out, stem + ".json")))


def med(xs):
    return statistics.median(xs)


def stages(results):
    return ", ".join("%s %.2f" % (k, med(r["times_s"][k] for r in results))
                     for k in ("read", "resample", "detect"))


floor = InflateFloor()
differ = False
with tempfile.TemporaryDirectory() as work:
    # Patient 2 at 0.8 mm is 518 voxels wide: an even number, like the canvas's 512, so the
    # canvas centred on it meets its voxel centres (an odd width would put them half a voxel
    # off, and the scan would be interpolated).
    cases = [(".nii.gz, off the grid", "7", None, ".nii.gz"),
             (".nii, off the grid", "7", None, ".nii"),
             (".nii.gz, on the grid", "2", "spacing=0.8:0.8:1.25", ".nii.gz"),
             (".nii, on the grid", "2", "spacing=0.8:0.8:1.25", ".nii")]
    for case, (name, seed, spec, ext) in enumerate(cases):
        scan = os.path.join(work, "scan%d%s" % (case, ext))
        cmd = [phantom, "--seed", seed, "--slices", "220", "--scan", scan]
        if spec:
            cmd += ["--geometry", spec]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        window = os.path.join(work, "window%d" % case)
        subprocess.run([locate, "--model", model, "--seed", "1", "--no-report", "--out",
                        os.path.join(work, "once%d" % case), "--save-window", window, scan],
                       env=env, check=True, stderr=subprocess.DEVNULL)
        for f in ("h00.bin", "h00_size.bin", "h01.bin", "h01_size.bin"):
            os.symlink(os.path.join(os.path.abspath(model), f), os.path.join(window, f))
        a, b, new_results, old_a, old_b, old_results, inflate = [], [], [], [], [], [], []
        for r in range(runs):
            out = os.path.join(work, "out%d_%d" % (case, r))  # a fresh directory: nothing skipped
            a.append(timed([locate, "--model", model, "--seed", "1", "--no-report", "--out", out,
                            scan]))
            new_results.append(result_of(out, scan))
            b.append(timed([ferrowin], cwd=window))
            if baseline:
                old_out = os.path.join(work, "old%d_%d" % (case, r))
                old_a.append(timed([old_locate, "--model", model, "--seed", "1", "--out",
                                    old_out, scan] + old_flags))
                old_results.append(result_of(old_out, scan))
                old_b.append(timed([old_ferrowin], cwd=window))
            if ext == ".nii.gz":
                inflate.append(floor(scan))
        ratio = med(x / y for x, y in zip(a, b))
        print("%-22s locate %.2f s (%s), ferrowin %.2f s, ratio %.2f (medians of %d)" %
              (name, med(a), stages(new_results), med(b), ratio, runs))
        if baseline:
            print("%-22s before: locate %.2f s (%s), ferrowin %.2f s, ratio %.2f; locate %.2fx "
                  "faster, ferrowin %.2fx" % ("", med(old_a), stages(old_results), med(old_b),
                                              med(x / y for x, y in zip(old_a, old_b)),
                                              med(x / y for x, y in zip(old_a, a)),
                                              med(x / y for x, y in zip(old_b, b))))
            for new, old in zip(new_results, old_results):
                same = all(new[k] == old[k] for k in old if k != "times_s" and k in new)
                if not same:
                    differ = True
                    print("%-22s RESULTS DIFFER from the baseline's" % "")
                    break
        if inflate:
            print("%-22s inflate floor (libdeflate alone, read and inflate) %.2f s" %
                  ("", med(inflate)))
        subprocess.run(["rm", "-rf", scan, window] +
                       [os.path.join(work, "%s%d_%d" % (p, case, r))
                        for p in ("out", "old") for r in range(runs)])
    # Start-up: the whole process of `locate --help`, which loads the libraries and exits.
    for label, program in [("", locate)] + ([("before: ", old_locate)] if baseline else []):
        libraries = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
        startup = [startup_cost([program, "--help"]) for _ in range(max(runs, 3) * 3)]
        print("%-22s %s%d shared libraries; start-up %.0f ms wall, %.0f ms CPU (medians of %d)" %
              ("locate --help" if not label else "", label, len(libraries.splitlines()),
               1000 * med(w for w, _ in startup), 1000 * med(c for _, c in startup),
               len(startup)))
    long_scan = os.path.join(work, "long.nii.gz")
    subprocess.run([phantom, "--seed", "7", "--slices", "600", "--scan", long_scan], check=True,
                   stdout=subprocess.DEVNULL)
    mb = peak_mb([locate, "--model", model, "--seed", "1", "--no-report", "--out",
                  os.path.join(work, "long"), long_scan])
    print("locate on 512 x 512 x 600: peak resident memory %.0f MB" % mb)
if differ:
    sys.exit(1)
