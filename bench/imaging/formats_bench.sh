#!/usr/bin/env bash
# What each scan format costs locate: one phantom scan of 512 x 512 x SLICES written in every
# format and voxel type locate reads, each timed as a whole `locate --no-report` process
# (medians of RUNS runs taken in turn, so all see the same load), with its peak resident memory,
# its ratio to the int16 .nii.gz, and its ratio to ferrowin on the grid window of the same scan
# (ferrowin timed in the same runs). From the results' times_s: the read, resample and detect
# stages, and "edges", the whole process less those (start-up, model load, result writing).
# Prints a markdown table; "= ref" says whether the result (times aside) equals the reference's.
# Every compressed file is written at zlib level 6, the reference too. Types narrower than int16
# (and uint16) carry scl_slope/scl_inter to hold the HU range; int32 and float hold HU unscaled;
# "scaled int16" stores 2 x (HU + 1024) with slope 0.5 and intercept -1024 (lossless).
# Usage: bench/imaging/formats_bench.sh [BUILD_DIR] [MODEL_DIR] [RUNS] [SLICES]
#   defaults: build, data/model, 3 runs, 220 slices
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}") model=$(realpath "${2:-data/model}")
runs=${3:-3} slices=${4:-220}
work=$(mktemp -d "${TMPDIR:-/tmp}/formats-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/tools/phantom/phantom" --seed 7 --slices "$slices" --scan "$work/phantom.nii.gz" \
    --dicom "$work/dicom" >/dev/null
"$build/locate/locate" --model "$model" --seed 1 --no-report --out "$work/once" \
    --save-window "$work/window" "$work/phantom.nii.gz" >/dev/null 2>&1
for f in h00.bin h00_size.bin h01.bin h01_size.bin; do
    ln -s "$model/$f" "$work/window/$f"
done

# Debian's interpreter: it has NumPy.
/usr/bin/python3 - "$build" "$model" "$runs" "$work" <<'PY'
import gzip, json, os, shutil, statistics, struct, subprocess, sys, tempfile, time, zlib
import numpy as np

build, model, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
locate = os.path.join(build, "locate/locate")
ferrowin = os.path.join(build, "ferrowin/ferrowin")
time_v = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
env = dict(os.environ)
env.pop("DISPLAY", None)

raw = gzip.open(os.path.join(work, "phantom.nii.gz"), "rb").read()
header = bytearray(raw[:348])
offset = int(struct.unpack_from("<f", header, 108)[0])
nx, ny, nz = struct.unpack_from("<3h", header, 42)
assert struct.unpack_from("<h", header, 70)[0] == 4, "the phantom should be int16"
hu = np.frombuffer(raw, dtype="<i2", count=nx * ny * nz, offset=offset)


def nifti_header(dtype, bitpix, slope, inter, pair=False):
    h = bytearray(header)
    struct.pack_into("<hh", h, 70, dtype, bitpix)
    struct.pack_into("<fff", h, 108, 0.0 if pair else 352.0, slope, inter)
    h[344:348] = b"ni1\0" if pair else b"n+1\0"
    return bytes(h) + b"\0\0\0\0"


def write(name, data, compressed):
    path = os.path.join(work, name)
    with (gzip.open(path, "wb", compresslevel=6) if compressed else open(path, "wb")) as f:
        f.write(data)
    return path


def nifti(name, values, dtype, slope=0.0, inter=0.0):
    data = nifti_header(dtype, values.dtype.itemsize * 8, slope, inter) + values.tobytes()
    return write(name, data, name.endswith(".gz"))


def stored(h, lo, hi, dtype, scale=1, shift=0):
    return np.clip(np.round((h.astype(np.float64) + shift) / scale), lo, hi).astype(dtype)


# The LPS geometry from the header's sform (NIfTI is RAS).
srow = np.array(struct.unpack_from("<12f", header, 280), dtype=np.float64).reshape(3, 4)
lps = np.diag([-1.0, -1.0, 1.0]) @ srow
axes = [lps[:, d] for d in range(3)]
origin = lps[:, 3]
spacing = [float(np.linalg.norm(a)) for a in axes]


def vec(v):
    return "(" + ",".join(repr(float(x)) for x in v) + ")"


cases = [("int16 .nii.gz (reference)", nifti("ref.nii.gz", hu, 4)),
         ("int16 .nii", nifti("int16.nii", hu, 4)),
         ("uint8 .nii.gz", nifti("uint8.nii.gz", stored(hu, 0, 255, "<u1", 16, 1024), 2, 16.0,
                                 -1024.0)),
         ("int8 .nii.gz", nifti("int8.nii.gz", stored(hu, -128, 127, "<i1", 16, 1024 - 2048), 256,
                                16.0, 1024.0)),
         ("uint16 .nii.gz", nifti("uint16.nii.gz", stored(hu, 0, 65535, "<u2", 1, 1024), 512, 1.0,
                                  -1024.0)),
         ("int32 .nii.gz", nifti("int32.nii.gz", hu.astype("<i4"), 8)),
         ("float32 .nii.gz", nifti("float32.nii.gz", hu.astype("<f4"), 16)),
         ("float64 .nii.gz", nifti("float64.nii.gz", hu.astype("<f8"), 64)),
         ("scaled int16 .nii.gz", nifti("scaled.nii.gz", stored(hu, -32768, 32767, "<i2", 0.5,
                                                                1024), 4, 0.5, -1024.0))]
write("pair.hdr", nifti_header(4, 16, 0.0, 0.0, pair=True), False)
write("pair.img.gz", hu.tobytes(), True)
cases.append(("int16 .hdr/.img.gz", os.path.join(work, "pair.hdr")))
body = gzip.compress(hu.tobytes(), compresslevel=6)
with open(os.path.join(work, "nrrd.nrrd"), "wb") as f:
    f.write(("NRRD0004\ntype: short\ndimension: 3\nspace: left-posterior-superior\n"
             "sizes: %d %d %d\nspace directions: %s %s %s\nkinds: domain domain domain\n"
             "endian: little\nencoding: gzip\nspace origin: %s\n\n" %
             (nx, ny, nz, vec(axes[0]), vec(axes[1]), vec(axes[2]), vec(origin))).encode())
    f.write(body)
cases.append(("int16 NRRD gzip", os.path.join(work, "nrrd.nrrd")))
body = zlib.compress(hu.tobytes(), 6)
with open(os.path.join(work, "meta.mha"), "wb") as f:
    f.write(("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
             "CompressedData = True\nCompressedDataSize = %d\nTransformMatrix = %s\n"
             "Offset = %s\nElementSpacing = %s\nDimSize = %d %d %d\nElementType = MET_SHORT\n"
             "ElementDataFile = LOCAL\n" %
             (len(body), " ".join(repr(float(x)) for a in axes for x in a / np.linalg.norm(a)),
              " ".join(repr(float(x)) for x in origin), " ".join(repr(s) for s in spacing),
              nx, ny, nz)).encode())
    f.write(body)
cases.append(("int16 MetaImage zlib .mha", os.path.join(work, "meta.mha")))
cases.append(("int16 DICOM series (%d files)" % nz, os.path.join(work, "dicom")))


def run(cmd, cwd=None):
    """Wall seconds and peak resident MB of one process."""
    with tempfile.NamedTemporaryFile("r") as peak:
        full = ([time_v, "-f", "%M", "-o", peak.name] if time_v else []) + cmd
        start = time.monotonic()
        child = subprocess.Popen(full, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            raise RuntimeError("%s failed (%d)" % (" ".join(cmd), child.returncode))
        kb = int(peak.read().split()[-1]) if time_v else usage.ru_maxrss
    return wall, kb / 1024


def result_of(out, scan):
    names = [f for f in os.listdir(out) if f.endswith(".json") and not f.endswith(".mrk.json")
             and f != "locate-model.json"]
    assert len(names) == 1, names
    return json.load(open(os.path.join(out, names[0])))


walls = [[] for _ in cases]
peaks = [[] for _ in cases]
results = [[] for _ in cases]
ferro = []
for r in range(runs):
    for c, (_, scan) in enumerate(cases):
        out = os.path.join(work, "out%d_%d" % (c, r))
        wall, mb = run([locate, "--model", model, "--seed", "1", "--no-report", "--out", out,
                        scan])
        walls[c].append(wall)
        peaks[c].append(mb)
        results[c].append(result_of(out, scan))
        shutil.rmtree(out)
    ferro.append(run([ferrowin], cwd=os.path.join(work, "window"))[0])


def med(xs):
    return statistics.median(xs)


def same(a, b):
    ignored = ("times_s", "scan", "scan_id")
    return all(a.get(k) == b.get(k) for k in set(a) | set(b) if k not in ignored)


stages = ("read", "resample", "detect")
print("| format | file MB | locate s | x int16 .nii.gz | x ferrowin | read s | resample s | "
      "detect s | edges s | peak MB | = ref |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|:-:|")
for c, (name, scan) in enumerate(cases):
    files = [os.path.join(scan, f) for f in os.listdir(scan)] if os.path.isdir(scan) else [scan]
    if scan.endswith(".hdr"):
        files.append(scan[:-4] + ".img.gz")
    size = sum(os.path.getsize(f) for f in files) / 1e6
    stage = {k: med(x["times_s"][k] for x in results[c]) for k in stages}
    edges = med(w - sum(x["times_s"][k] for k in stages) for w, x in zip(walls[c], results[c]))
    print("| %s | %.0f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %s |" %
          (name, size, med(walls[c]), med(a / b for a, b in zip(walls[c], walls[0])),
           med(a / b for a, b in zip(walls[c], ferro)), stage["read"], stage["resample"],
           stage["detect"], edges, med(peaks[c]),
           "yes" if same(results[c][0], results[0][0]) else "no"))
print("\nferrowin on the grid window: %.2f s; medians of %d runs; peak memory from %s" %
      (med(ferro), runs, "/usr/bin/time" if time_v else "wait4"))
PY
