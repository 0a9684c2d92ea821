"""ctlandmark against the locate program: for the same scan and seed, the module's result is the
program's result file (times aside), whether the scan comes as a path, an array or a nibabel
image; bad input raises one line."""

import os
import re
import subprocess
import threading

import nibabel as nib
import numpy as np
import pytest

import ctlandmark

LOCATE = os.environ.get("CTLANDMARK_LOCATE", "build/locate/locate")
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
