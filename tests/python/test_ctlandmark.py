"""ctlandmark against the locate and train programs: for the same scan and seed, the module's
result is the program's result file (times aside), whether the scan comes as a path, an array, a
nibabel image or a DICOM series read by pydicom; an evaluation is train evaluate's; a training
stopped from Python leaves what the program's would; bad input raises one line."""

import csv
import io
import os
import re
import signal
import subprocess
import threading

import nibabel as nib
import numpy as np
import pytest

import ctlandmark

LOCATE = os.environ.get("CTLANDMARK_LOCATE", "build/locate/locate")
TRAIN = os.environ.get("CTLANDMARK_TRAIN", "build/train/train")
PHANTOM = os.environ.get("CTLANDMARK_PHANTOM", "build/tools/phantom/phantom")
DATA = os.environ.get("CTLANDMARK_DATA", "data")
MODEL = os.path.join(DATA, "model")
MODEL3 = os.path.join(DATA, "model3")


def without_times(text, scan=False):
    """A result file's text without its times (and, with scan, without the scan's name)."""
    text = re.sub(r',\n  "times_s": \{[^}]*\}', "", text)
    if scan:
        text = re.sub(r'\n  "scan": "[^"]*",', "", text)
    return text


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    """Phantom scans and the program's results on them.

    p: the phantom as stored; q: the same patient with axis i flipped and i, j swapped;
    r: p reoriented by nibabel (axes k, i, j, with j reversed); f: p's voxels minus 0.5 as float32
    (halves that round away from zero). The program's results: with data/model3 (out3/<id>.json),
    with data/model (out1/p.json) and a batch of p and q over a list (batch/<id>.json).
    """
    d = tmp_path_factory.mktemp("scans")
    p, q, r, f = (str(d / n) for n in ("p.nii.gz", "q.nii.gz", "r.nii", "f.nii"))
    run(PHANTOM, "--seed", "7", "--slices", "160", "--scan", p)
    run(PHANTOM, "--seed", "7", "--slices", "160", "--geometry", "flip-x,permute-yxz",
        "--scan", q)
    image = nib.load(p)
    nib.save(image.as_reoriented(np.array([[2, 1], [0, -1], [1, 1]])), r)
    voxels = np.asanyarray(image.dataobj).astype(np.float32) - np.float32(0.5)
    header = image.header.copy()
    header.set_data_dtype(np.float32)
    nib.save(nib.Nifti1Image(voxels, image.affine, header), f)
    run(LOCATE, "--model", MODEL3, "--seed", "1", "--out", str(d / "out3"), "--no-report",
        p, q, r, f)
    run(LOCATE, "--model", MODEL, "--seed", "1", "--out", str(d / "out1"), "--no-report", p)
    (d / "list.txt").write_text(f"{p}\n{q}\n")
    run(LOCATE, "--model", MODEL3, "--list", str(d / "list.txt"), "--out", str(d / "batch"),
        "--no-report")
    return d


@pytest.fixture(scope="module")
def model3():
    return ctlandmark.Model(MODEL3)


def program(scans, out, scan_id):
    return (scans / out / f"{scan_id}.json").read_text()


def test_model_describes_its_grid_landmarks_and_limits(model3):
    assert model3.landmarks == ["carina", "aortic_arch", "t5_vertebra"]
    assert model3.grid == {"spacing_mm": (0.8, 0.8, 1.25), "canvas": (512, 512)}
    version = re.search(r"project\(landmark VERSION ([0-9.]+)",
                        open(os.path.join(DATA, "..", "CMakeLists.txt")).read()).group(1)
    assert model3.version == version == ctlandmark.__version__
    for name in model3.landmarks:
        assert set(model3.variance_limit(name)) == {"value", "from_model", "basis"}
        assert isinstance(model3.calibration(name), dict)
        rule = model3.calibration(name)["verdict_rule"]
        assert rule["variance_found_max"] <= rule["variance_absent_above"]
        assert rule["positives_found"] <= rule["positives"]
    assert model3.relations and all(
        {r["from"], r["to"]} <= set(model3.landmarks) and len(r["sd_mm"]) == 3
        for r in model3.relations)
    # A path naming model.json stands for its directory.
    assert ctlandmark.Model(os.path.join(MODEL3, "model.json")).fingerprint == model3.fingerprint


def test_a_path_gives_the_programs_result(scans, model3):
    for scan_id in "pq":
        result = model3.locate(str(scans / f"{scan_id}.nii.gz"))
        assert without_times(result.to_json()) == without_times(program(scans, "out3", scan_id))
        assert result.to_dict()["landmarks"][0]["landmark"] == "carina"
        assert result.ok and result["carina"].verdict == "found"
        assert result["carina"].confidence == 1.0
        assert "carina" in repr(result)
    # The single-landmark format keeps its flat result file.
    result = ctlandmark.Model(MODEL).locate(scans / "p.nii.gz")
    assert without_times(result.to_json()) == without_times(program(scans, "out1", "p"))


def test_arrays_give_the_programs_result_in_any_memory_order(scans, model3):
    expected = without_times(program(scans, "out3", "p"), scan=True)
    voxels, geometry = ctlandmark.read_scan(scans / "p.nii.gz")
    assert voxels.dtype == np.int16 and voxels.flags.f_contiguous
    for name, array in [("fortran int16", voxels),
                        ("c-order int16", np.ascontiguousarray(voxels)),
                        ("float64", voxels.astype(np.float64))]:
        result = model3.locate(array, scan_id="p", **geometry)
        assert without_times(result.to_json(), scan=True) == expected, name
    # The float file's values are halves: rounded away from zero as the program rounds them.
    floats = np.asanyarray(nib.load(scans / "f.nii").dataobj)
    assert floats.dtype == np.float32
    _, geometry = ctlandmark.read_scan(scans / "f.nii")
    result = model3.locate(floats, scan_id="f", **geometry)
    assert without_times(result.to_json(), scan=True) == without_times(
        program(scans, "out3", "f"), scan=True)


def test_nibabel_images_give_the_programs_result(scans, model3):
    for scan_id, name in [("q", "q.nii.gz"), ("r", "r.nii")]:
        image = nib.load(scans / name)
        result = model3.locate(image)
        assert without_times(result.to_json()) == without_times(program(scans, "out3", scan_id))
        # The voxel index is the array's own.
        lm = result["carina"]
        assert all(0 <= i < n for i, n in zip(lm.voxel_index_rounded, image.shape))
    # An affine alone, as nibabel gives it, is the same geometry.
    image = nib.load(scans / "q.nii.gz")
    result = model3.locate(np.asanyarray(image.dataobj), affine=image.affine, scan_id="q")
    assert without_times(result.to_json(), scan=True) == without_times(
        program(scans, "out3", "q"), scan=True)


def test_a_selected_landmark_is_found_as_among_all_also_from_another_thread(scans, model3):
    # Two searches at once on one model (each releases the GIL): a selection lends its trees to
    # the search without disturbing the other.
    arch = {}
    other = threading.Thread(target=lambda: arch.update(
        model3.locate(scans / "p.nii.gz", landmarks="aortic_arch").to_dict()))
    other.start()
    everything = model3.locate(scans / "p.nii.gz")
    other.join()
    assert without_times(everything.to_json()) == without_times(program(scans, "out3", "p"))
    assert [e["landmark"] for e in arch["landmarks"]] == ["aortic_arch"]
    assert arch["landmarks"][0] == everything.to_dict()["landmarks"][1]
    assert model3.landmarks == ["carina", "aortic_arch", "t5_vertebra"]


def test_locate_many_equals_the_programs_batch(scans, model3):
    seen = []
    paths = [str(scans / "p.nii.gz"), str(scans / "q.nii.gz")]
    results = model3.locate_many(paths, progress=lambda n, total, r: seen.append((n, total)))
    assert seen == [(1, 2), (2, 2)]
    for scan_id, result in zip("pq", results):
        assert without_times(result.to_json()) == without_times(program(scans, "batch", scan_id))
    # Arrays in a batch are seeded by their ids as paths are.
    voxels, geometry = ctlandmark.read_scan(paths[0])
    [result] = model3.locate_many([(voxels, geometry)], ids=["p"])
    assert without_times(result.to_json(), scan=True) == without_times(
        program(scans, "batch", "p"), scan=True)


def test_a_failed_scan_in_a_batch_is_a_failed_result(tmp_path, model3):
    [result] = model3.locate_many([str(tmp_path / "missing.nii.gz")])
    assert not result.ok and "missing.nii.gz" in result.error
    assert result.to_dict()["status"] == "failed"


GOOD = dict(spacing=(1.0, 1.0, 2.5), origin=(0, 0, 0), direction=np.eye(3))

BAD_INPUT = [
    ("2-D array", np.zeros((64, 64), np.int16), GOOD, ValueError, "has 2 dimensions"),
    ("4-D array", np.zeros((4, 4, 4, 2), np.int16), GOOD, ValueError, "has 4 dimensions"),
    ("NaN spacing", np.zeros((8, 8, 8), np.int16), dict(GOOD, spacing=(1, float("nan"), 1)),
     ValueError, "spacing along y is zero, negative or not a number"),
    ("singular direction", np.zeros((8, 8, 8), np.int16),
     dict(GOOD, direction=[[1, 0, 0], [1, 0, 0], [0, 0, 1]]), ValueError, "singular"),
    ("no geometry", np.zeros((8, 8, 8), np.int16), {}, ValueError, "needs its spacing"),
    ("a list", [[[0]]], GOOD, ValueError, "not list"),
    ("booleans", np.zeros((8, 8, 8), bool), GOOD, ValueError, "type bool"),
    ("too thin to search", np.full((200, 200, 3), -1000, np.int16), GOOD, ValueError,
     "covers 7.5 mm from feet to head"),
    ("missing file", "/nonexistent/scan.nii.gz", {}, OSError, "/nonexistent/scan.nii.gz"),
    ("NaN voxels", np.where(np.arange(512).reshape(8, 8, 8) % 100 == 0, np.nan,
                            -1000.0).astype(np.float32), GOOD, ValueError,
     "<array>: 6 voxels are not a number (NaN)"),
    ("NaN voxels, big-endian", np.full((8, 8, 8), np.nan, ">f8"), GOOD, ValueError,
     "512 voxels are not a number"),
    ("infinite spacing", np.zeros((8, 8, 8), np.int16), dict(GOOD, spacing=(1, 1, float("inf"))),
     ValueError, "spacing along z"),
    ("direction 2 x 3", np.zeros((8, 8, 8), np.int16), dict(GOOD, direction=[[1, 0, 0], [0, 1, 0]]),
     ValueError, "direction must be 9 numbers, not 6"),
]


@pytest.mark.parametrize("name,scan,keywords,error,message", BAD_INPUT,
                         ids=[c[0] for c in BAD_INPUT])
def test_bad_input_raises_one_clear_line(model3, name, scan, keywords, error, message):
    with pytest.raises(error) as raised:
        model3.locate(scan, **keywords)
    text = str(raised.value)
    assert message in text and "\n" not in text


@pytest.mark.parametrize("keywords,message", [
    (dict(landmarks=["spleen"]), 'no landmark "spleen"'),
    (dict(seed=-1), "expected an integer from 0 to 4294967295"),
    (dict(seed=2 ** 32), "expected an integer from 0 to 4294967295"),
])
def test_bad_arguments_raise_value_error(model3, keywords, message):
    with pytest.raises(ValueError, match=message):
        model3.locate(np.zeros((8, 8, 8), np.int16), **GOOD, **keywords)


def test_a_missing_model_raises_os_error(tmp_path):
    with pytest.raises(OSError, match="model.json"):
        ctlandmark.Model(tmp_path)


def test_strided_views_give_their_copies_result(scans, model3):
    voxels, geometry = ctlandmark.read_scan(scans / "p.nii.gz")
    # Every other column and reversed rows: neither C nor Fortran contiguous.
    view = voxels[::2, ::-1, :]
    assert not view.flags.c_contiguous and not view.flags.f_contiguous
    spacing = (geometry["spacing"][0] * 2, *geometry["spacing"][1:])
    expected = model3.locate(np.array(view, order="F"), spacing=spacing, scan_id="v",
                             landmarks="carina")
    result = model3.locate(view, spacing=spacing, scan_id="v", landmarks="carina")
    assert without_times(result.to_json()) == without_times(expected.to_json())


def test_a_dicom_series_read_by_pydicom_gives_locates_result(tmp_path, model3):
    pydicom = pytest.importorskip("pydicom")
    series = tmp_path / "series"
    run(PHANTOM, "--seed", "11", "--slices", "120", "--dicom", str(series))
    slices = [pydicom.dcmread(str(f)) for f in sorted(series.iterdir())]
    rows = np.array(slices[0].ImageOrientationPatient[:3], float)  # along a row: axis i
    cols = np.array(slices[0].ImageOrientationPatient[3:], float)  # down a column: axis j
    normal = np.cross(rows, cols)
    slices.sort(key=lambda d: float(np.dot(normal, np.array(d.ImagePositionPatient, float))))
    first, second = (np.array(d.ImagePositionPatient, float) for d in slices[:2])
    step = second - first
    # pixel_array is [row, column], that is [j, i]; the caller stacks the slices along k.
    voxels = np.stack([(d.pixel_array * float(d.RescaleSlope) + float(d.RescaleIntercept)).T
                       for d in slices], axis=-1).astype(np.int16)
    spacing = (float(slices[0].PixelSpacing[1]), float(slices[0].PixelSpacing[0]),
               float(np.linalg.norm(step)))
    direction = np.column_stack([rows, cols, step / np.linalg.norm(step)])
    from_array = model3.locate(voxels, spacing=spacing, origin=first, direction=direction,
                               scan_id="series")
    from_path = model3.locate(series)
    assert from_path.ok and from_path.scan_id == "series"
    assert without_times(from_array.to_json(), scan=True) == without_times(
        from_path.to_json(), scan=True)


@pytest.fixture(scope="module")
def small_list(tmp_path_factory):
    """Twelve small synthetic scans (64 x 64 x 24 voxels of 2 x 2 x 4 mm) and their LPS list:
    enough for a training set in a second, not for a useful model."""
    d = tmp_path_factory.mktemp("small")
    lines = ["scan,x,y,z"]
    for n in range(12):
        voxels = np.full((64, 64, 24), 40, np.int16)
        voxels.reshape(-1, order="F")[n::13] = -900
        # RAS affine of spacing (2, 2, 4) whose LPS axes are the voxel axes.
        nib.save(nib.Nifti1Image(voxels, np.diag([-2.0, -2.0, 4.0, 1.0])), d / f"s{n}.nii")
        lines.append(f"s{n}.nii,{60 + n},64,40")
    (d / "list.csv").write_text("\n".join(lines) + "\n")
    return d / "list.csv"


TRAIN_ERRORS = [
    ("missing list", dict(annotations="/nonexistent/list.csv"), OSError,
     "/nonexistent/list.csv: cannot open the list"),
    ("unstated coords", dict(coords=None), ValueError, "coordinate system"),
    ("unknown coords", dict(coords="XYZ"), ValueError, "--coords XYZ: expected LPS or RAS"),
    ("two landmarks of a list of one", dict(landmarks=["carina", "t5_vertebra"]), ValueError,
     "names no landmarks; one --landmark names its only one"),
    ("one seed", dict(seeds=[7]), ValueError, "--seeds takes two seeds, one per tree"),
    ("three seeds", dict(seeds=[1, 2, 3]), ValueError, "--seeds takes two seeds, one per tree"),
    ("negative seed", dict(seeds=[1, -2]), ValueError, "expected an integer from 0 to 4294967295"),
    ("a seed alone", dict(seeds=7), ValueError, "--seeds takes two seeds, one per tree"),
    ("zero spacing", dict(spacing=(0.8, 0, 1.25)), ValueError,
     "--spacing takes three positive numbers"),
    ("NaN spacing", dict(spacing=(0.8, 0.8, float("nan"))), ValueError,
     "--spacing takes three positive numbers"),
    ("two spacings", dict(spacing=(0.8, 0.8)), ValueError, "--spacing takes three positive"),
    ("existing model", dict(out=MODEL3), OSError, "already exists; choose a new model directory"),
]


@pytest.mark.parametrize("name,keywords,error,message", TRAIN_ERRORS,
                         ids=[c[0] for c in TRAIN_ERRORS])
def test_train_refuses_bad_arguments_with_the_programs_line(small_list, tmp_path, name, keywords,
                                                            error, message):
    arguments = dict(annotations=str(small_list), out=str(tmp_path / "model"), coords="LPS")
    arguments.update(keywords)
    with pytest.raises(error) as raised:
        ctlandmark.train(arguments.pop("annotations"), arguments.pop("out"), **arguments)
    assert message in str(raised.value) and "\n" not in str(raised.value)
    assert not (tmp_path / "model").exists() and not (tmp_path / "model.partial").exists()


def test_a_list_of_several_landmarks_refuses_one_it_lacks(scans, tmp_path):
    listed = tmp_path / "several.csv"
    listed.write_text(f"scan,markups\n{scans}/p.nii.gz,{scans}/p.landmarks.mrk.json\n")
    with pytest.raises(ValueError, match="spleen"):
        ctlandmark.train(listed, tmp_path / "model", landmarks="spleen")


def test_train_stopped_from_progress_keeps_partial_and_resumes(small_list, tmp_path):
    out = tmp_path / "model"
    seen = []

    def stop_as_the_first_tree_grows(what, done, total):
        seen.append((what, done, total))
        if what == "train: tree 0 pass":
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        ctlandmark.train(small_list, out, coords="LPS", progress=stop_as_the_first_tree_grows)
    assert not out.exists()
    partial = tmp_path / "model.partial"
    for kept in ("work/inputs.json", "work/trainset/crops", "work/trainset/walker_start"):
        assert (partial / kept).is_file(), kept
    assert seen[0][0].startswith("training set: 12 scans")
    assert [s for s in seen if s[0] == "train: scan"] == [("train: scan", n, 12)
                                                          for n in range(13)]
    assert seen[-1] == ("train: tree 0 pass", 0, seen[-1][2]) and seen[-1][2] > 0

    # The same call continues from OUT.partial; an exception of the caller's own stops it too.
    again = []

    def record_then_stop(what, done, total):
        again.append(what)
        if what.startswith("tree 0"):
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        ctlandmark.train(small_list, out, coords="LPS", progress=record_then_stop)
    assert again[:2] == [f"resuming the stopped run in {partial}", "training set: done before"]
    assert not out.exists() and (partial / "work/trainset/crops").is_file()

    # A signal whose Python handler raises, as Ctrl-C's does, arriving while the tree grows
    # without the GIL: the build notices it, stops, and its KeyboardInterrupt is raised.
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    def alarm_once_growing(what, done, total):
        if what.startswith("tree 0: growing"):
            signal.setitimer(signal.ITIMER_REAL, 0.05)

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            ctlandmark.train(small_list, out, coords="LPS", progress=alarm_once_growing)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert not out.exists() and (partial / "work/inputs.json").is_file()
    # Other seeds do not continue it.
    with pytest.raises(OSError, match="holds a stopped run with other scans, seeds or grid"):
        ctlandmark.train(small_list, out, coords="LPS", seeds=(1, 2))


def test_train_stopped_while_cropping_leaves_nothing(small_list, tmp_path):
    def stop_at_the_third_scan(what, done, total):
        if what == "train: scan" and done == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        ctlandmark.train(small_list, tmp_path / "model", coords="LPS",
                         progress=stop_at_the_third_scan)
    assert not (tmp_path / "model").exists() and not (tmp_path / "model.partial").exists()


def _listed(scans, tmp_path, markups):
    """A list of scans p and q with their markups files."""
    listed = tmp_path / "list.csv"
    listed.write_text("scan,markups\n" + "".join(
        f"{scans}/{n}.nii.gz,{scans}/{n}.{markups}\n" for n in "pq"))
    return listed


@pytest.mark.parametrize("model,markups", [(MODEL3, "landmarks.mrk.json"), (MODEL, "mrk.json")],
                         ids=["three landmarks", "one landmark"])
def test_evaluate_equals_train_evaluate(scans, tmp_path, model, markups):
    listed = _listed(scans, tmp_path, markups)
    table = tmp_path / "errors.csv"
    printed = run(TRAIN, "evaluate", "--model", model, "--annotations", str(listed), "--csv",
                  str(table)).stdout
    found = ctlandmark.evaluate(model, listed)
    assert found["text"] == printed and found["ok"]
    names = ctlandmark.Model(model).landmarks
    assert list(found["landmarks"]) == names
    rows = list(csv.DictReader(io.StringIO(table.read_text())))
    assert len(rows) == 2 * len(names)
    for row in rows:
        name = row.get("landmark", names[0])
        [scan] = [s for s in found["landmarks"][name]["scans"] if s["scan"] == row["scan"]]
        assert row["status"] == "ok" and scan["ok"]
        values = (*scan["found_lps_mm"], *scan["error_lps_mm"], scan["error_mm"],
                  scan["error_voxels"])
        columns = ("found_x_lps_mm", "found_y_lps_mm", "found_z_lps_mm", "error_x_mm",
                   "error_y_mm", "error_z_mm", "error_mm", "error_voxels")
        assert [f"{v:.3f}" for v in values] == [row[c] for c in columns]
        assert row["verdict"] == scan["verdict"]
    summary = found["summary"]
    assert summary["located"] == 2 * len(names) and summary["failed"] == 0
    verdicts = summary["verdicts"]
    assert verdicts["found"] + verdicts["doubtful"] + verdicts["not_found"] == summary["located"]
    assert verdicts["found"] > 0 and verdicts["false_finds"] == 0
    assert f"verdicts:     {verdicts['found']} found" in printed.split("\n\n")[-1]
    assert f"median {summary['error_mm']['median']:.2f}" in printed.split("\n\n")[-1]
    if model == MODEL:
        # A Model stands for its directory; seed and calibrate are the program's options.
        printed = run(TRAIN, "evaluate", "--model", model, "--annotations", str(listed),
                      "--seed", "5", "--no-calibration").stdout
        assert ctlandmark.evaluate(ctlandmark.Model(model), listed, seed=5,
                                   calibrate=False)["text"] == printed


def test_evaluate_counts_a_point_found_far_from_its_annotation_as_a_false_find(scans, tmp_path):
    # The same scans annotated 15 mm and 5 mm from where the model finds the landmark: a found
    # verdict then counts as a false find only beyond 10 mm.
    found = {s["id"]: s for s in
             ctlandmark.evaluate(MODEL, _listed(scans, tmp_path, "mrk.json"))["landmarks"]
             ["carina"]["scans"]}
    listed = tmp_path / "moved.csv"
    rows = [f"{scans}/{n}.nii.gz,{x + shift},{y},{z}" for n, shift in (("p", 15.0), ("q", 5.0))
            for x, y, z in [found[n]["found_lps_mm"]]]
    listed.write_text("scan,x,y,z\n" + "\n".join(rows) + "\n")
    moved = ctlandmark.evaluate(MODEL, listed, coords="LPS")
    assert found["p"]["verdict"] == found["q"]["verdict"] == "found"
    assert moved["summary"]["verdicts"] == {"found": 2, "false_finds": 1, "doubtful": 0,
                                            "not_found": 0}
    assert re.search(r"\np .* found \(false find\)\nq .* found\n", moved["text"])


def test_evaluate_errors(scans, tmp_path):
    listed = tmp_path / "list.csv"
    listed.write_text("scan,x,y,z\np.nii.gz,1,2,3\n")
    with pytest.raises(OSError, match="cannot open the list"):
        ctlandmark.evaluate(MODEL, tmp_path / "missing.csv")
    with pytest.raises(OSError, match="model.json"):
        ctlandmark.evaluate(tmp_path, listed, coords="LPS")
    with pytest.raises(ValueError, match="--coords XYZ: expected LPS or RAS"):
        ctlandmark.evaluate(MODEL, listed, coords="XYZ")
    with pytest.raises(ValueError, match="coordinate system"):
        ctlandmark.evaluate(MODEL, listed)
    # A scan that cannot be read is reported among the others, not raised.
    listed.write_text(f"scan,x,y,z\n{scans}/p.nii.gz,1,2,3\nmissing.nii.gz,1,2,3\n")
    found = ctlandmark.evaluate(MODEL, listed, coords="LPS")
    [ok, failed] = found["landmarks"]["carina"]["scans"]
    assert ok["ok"] and not failed["ok"] and "missing.nii.gz" in failed["error"]
    assert failed["error_mm"] is None and not found["ok"]
    assert found["summary"]["failed"] == 1
