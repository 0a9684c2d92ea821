"""ctlandmark: finds anatomical landmarks in CT scans with a trained model, in Python.

The same computation as the ``locate`` program, in this process::

    import ctlandmark
    model = ctlandmark.Model("data/model3")
    result = model.locate("patient.nii.gz")              # a path, as locate reads it
    result = model.locate(nibabel.load("patient.nii.gz"))  # a nibabel image
    result = model.locate(voxels, spacing=(0.7, 0.7, 2.5), origin=(0, 0, 0),
                          direction=numpy.eye(3))         # a NumPy array in LPS
    print(result["carina"].position_lps, result["carina"].verdict)

A result equals the program's result file for the same scan and seed (``result.to_json()``).
Bad input raises ValueError, a file that cannot be read OSError, each with the program's line.

The ``train`` program's work too: ``ctlandmark.train(list, out)`` builds a model directory and
``ctlandmark.evaluate(model, list)`` measures a model's errors on annotated scans.
"""

import os

from . import _ctlandmark as _core
from ._inputs import array_and_geometry, is_nibabel_image, is_path
from ._result import Landmark, Result

__all__ = ["Model", "Result", "Landmark", "read_scan", "train", "evaluate", "__version__"]

__version__ = _core.__version__


def _seed(seed):
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed <= 0xFFFFFFFF:
        raise ValueError(f"seed {seed!r}: expected an integer from 0 to 4294967295")
    return seed


def _names(landmarks):
    if landmarks is None:
        return []
    if isinstance(landmarks, str):
        return [landmarks]
    return [str(n) for n in landmarks]


def _coords(coords):
    if coords is None:
        return ""
    if not isinstance(coords, str):
        raise ValueError(f"coords {coords!r}: expected LPS or RAS")
    return coords


def _raise_for(failed_step, error):
    if failed_step == "read":
        raise OSError(error)
    raise ValueError(error)


def read_scan(path):
    """Reads a scan as the locate program does: (voxels, geometry).

    path: a NIfTI (.nii, .nii.gz), NRRD or MetaImage file, or a directory holding one DICOM
    series. voxels: int16 HU, a 3-D array indexed [i, j, k] by the file's voxel axes (Fortran
    order, so that it goes back into Model.locate without a copy). geometry: a dict of
    "spacing" (mm along i, j, k), "origin" (LPS mm of voxel (0, 0, 0)) and "direction" (3 x 3,
    rows L, P, S, columns the axes i, j, k), the keywords Model.locate takes. Raises OSError
    with the program's line when the scan cannot be read.
    """
    return _core.read_scan(os.fspath(path))


class Model:
    """A model directory, loaded once: its grid, landmarks and trees.

    path: the model directory (model.json and its trees), or its model.json.
    Raises OSError naming the file when the model cannot be loaded.

    Attributes: landmarks (names, in the model's order); grid ({"spacing_mm": (x, y, z),
    "canvas": (x, y)}); version (the release of this package that locates); dir; fingerprint
    (of model.json and the trees, as results record it); info (per landmark: its calibration,
    the correction applied, its variance limit and canvas shift, as dicts); relations (how the
    landmarks lie from each other, which the verdicts weigh: from, to, mean_offset_lps_mm, sd_mm,
    n; empty when the model has none).
    """

    def __init__(self, path):
        self._core = _core.Model(os.fspath(path))
        self.info = {d["name"]: d for d in self._core.landmark_info}

    @property
    def landmarks(self):
        return self._core.landmarks

    @property
    def grid(self):
        return self._core.grid

    @property
    def relations(self):
        return self._core.relations

    @property
    def dir(self):
        return self._core.dir

    @property
    def fingerprint(self):
        return self._core.fingerprint

    @property
    def version(self):
        return _core.__version__

    def calibration(self, landmark):
        """The landmark's stored calibration as a dict (empty when the model has none); its
        "verdict_rule", when there, holds the thresholds locate's verdict is decided by and the
        rates measured at calibration."""
        return self.info[landmark]["calibration"]

    def variance_limit(self, landmark):
        """The variance above which the landmark's result is doubtful in a model without a
        verdict rule: {"value", "from_model", "basis"}."""
        return self.info[landmark]["variance_limit"]

    def __repr__(self):
        return f"<ctlandmark.Model {self.dir}: {', '.join(self.landmarks)}>"

    def locate(self, scan, *, seed=1, landmarks=None, spacing=None, origin=None,
               direction=None, affine=None, scan_id=None):
        """Finds the model's landmarks in one scan; returns a Result.

        scan: one of
          - a path (str or os.PathLike): a NIfTI, NRRD or MetaImage file or a DICOM series'
            directory, read as the locate program reads it;
          - a NumPy array, 3-D, indexed [i, j, k] by the scan's voxel axes (as nibabel's
            numpy.asanyarray(img.dataobj) gives them), of int16 HU, of other integers (int8,
            uint8, uint16, int32: clamped to int16) or of floats (converted as the program
            converts a float file: rounded half away from zero, clamped to int16; an array
            holding NaN is refused, where the program reads NaN in a file as -1000), in any
            memory order and any strides; int16 in Fortran order is read without a copy (in
            another order it is gathered into one without the GIL).
            Its geometry comes with it as either spacing, origin and direction or affine;
          - a nibabel image (anything with .affine and .dataobj), its geometry from its affine.
        seed: the walkers' seed, 0 to 2**32 - 1; 1 by default, as the program's, so that a run
            repeats exactly.
        landmarks: a name or a list of names to find only those (default: all the model's).
        spacing: mm between voxel centres along i, j, k (with an array).
        origin: the LPS point (mm) of voxel (0, 0, 0) (with an array; default (0, 0, 0)).
        direction: 3 x 3, rows L, P, S and column c the unit LPS vector along index axis c
            (with an array; default the identity).
        affine: 4 x 4 voxel-to-RAS matrix as nibabel gives it, in place of spacing, origin and
            direction.
        scan_id: the id the result carries (default: from the file name, as the program
            names results, else "array").

        Raises ValueError for bad input (not 3-D, spacing zero or NaN, a singular direction, NaN
        voxels, a scan too small to search, a landmark the model lacks) and OSError for a file that
        cannot be read, each with the program's one-line message. The computation runs without
        the GIL.
        """
        seed = _seed(seed)
        names = _names(landmarks)
        if is_path(scan):
            path = os.fsdecode(scan)
            sid = scan_id if scan_id is not None else _core.scan_id_from_path(path)
            ok, text, failed_step, error = self._core.locate_path(path, seed, names, sid)
        else:
            voxels, spacing, origin, direction, label = array_and_geometry(
                scan, spacing, origin, direction, affine)
            if scan_id is not None:
                sid = scan_id
            elif label != "<array>":
                sid = _core.scan_id_from_path(label)
            else:
                sid = "array"
            ok, text, failed_step, error = self._core.locate_array(
                voxels, spacing, origin, direction, seed, names, sid, label)
        if not ok:
            _raise_for(failed_step, error)
        return Result(text)

    def locate_many(self, scans, *, seed=1, landmarks=None, ids=None, progress=None):
        """Finds the landmarks in several scans, in order, as a locate batch over a list does;
        returns a list of Results.

        scans: paths, arrays with their geometry as (array, {"spacing": ..., "origin": ...,
            "direction": ...}) or (array, {"affine": ...}) pairs, or nibabel images.
        seed: the batch seed: each scan's walkers are seeded from it and the scan's id, as the
            program seeds a batch, so that a result depends on neither order nor company.
        landmarks: as for locate.
        ids: one id per scan (default: from the file names, else "scanN"); ids must be unique.
        progress: called as progress(done, total, result) after each scan.

        A scan that fails does not stop the batch: its Result has ok False, error the
        program's line and to_json() the program's failed result file. Paths are read one
        ahead while the current scan is searched.
        """
        seed = _seed(seed)
        names = _names(landmarks)
        scans = list(scans)
        if ids is None:
            ids = []
            for n, scan in enumerate(scans):
                name = None
                if is_path(scan):
                    name = os.fsdecode(scan)
                elif is_nibabel_image(scan) and hasattr(scan, "get_filename"):
                    name = scan.get_filename()
                ids.append(_core.scan_id_from_path(name) if name else f"scan{n + 1}")
        ids = [str(i) for i in ids]
        if len(ids) != len(scans):
            raise ValueError(f"{len(ids)} ids for {len(scans)} scans")
        seen = set()
        for i in ids:
            if i in seen:
                raise ValueError(f"scan id {i} occurs twice; give ids")
            seen.add(i)
        seeds = [_core.batch_seed(seed, i) for i in ids]
        results = [None] * len(scans)

        def done(n, outcome):
            results[n] = Result(outcome[1])
            if progress is not None:
                progress(n + 1, len(scans), results[n])

        if all(is_path(s) for s in scans):
            self._core.locate_paths([os.fsdecode(s) for s in scans], ids, seeds, names, done)
            return results
        for n, scan in enumerate(scans):
            if is_path(scan):
                outcome = self._core.locate_path(os.fsdecode(scan), seeds[n], names, ids[n])
            else:
                keywords = {}
                if isinstance(scan, tuple) and len(scan) == 2 and isinstance(scan[1], dict):
                    scan, keywords = scan
                voxels, spacing, origin, direction, label = array_and_geometry(scan, **keywords)
                outcome = self._core.locate_array(voxels, spacing, origin, direction, seeds[n],
                                                  names, ids[n], label)
            done(n, outcome)
        return results


def train(annotations, out, *, coords=None, landmarks=None, seeds=None, spacing=None,
          progress=None):
    """Builds a model directory from annotated scans, as the train program does; returns the
    directory written.

    annotations: the list (a path): CSV "scan,x,y,z" (give coords), "scan,markups" (3D Slicer
        .mrk.json per scan), or of several landmarks "scan,landmark,x,y,z" or markups holding
        labelled points; scans' paths relative to the list's directory. 12 scans at least.
    out: the model directory to create; it must not exist.
    coords: "LPS" or "RAS", the coordinate system of a list's x, y, z.
    landmarks: a name or names: with a list of several landmarks those to train (default all);
        with a list of one, its landmark's name (default "landmark").
    seeds: the two trees' seeds (default (1000000000, 1000000001)), so that a model repeats.
    spacing: the model grid's spacing in mm along x, y, z (default (0.8, 0.8, 1.25)).
    progress: called as progress(what, done, total): a stage as it begins with done and total 0
        (what: "training set: ...", "tree 0: growing with seed ...", "calibration on ...", or
        "resuming the stopped run in OUT.partial"), and counted steps with done from 0 to total
        (what: "train: scan" for each scan cropped, "train: tree 0 pass" for each growth pass).

    The build works in OUT.partial and renames it to OUT at the end. Ctrl-C (KeyboardInterrupt),
    or any exception progress raises, stops it at its next safe point and is raised again;
    OUT.partial is kept once its training set is complete, and the same call continues from it.
    Raises ValueError for unusable arguments or a list with bad values and OSError for files that
    cannot be read or written (OUT existing, a scan that cannot be read), each with the program's
    line. Runs without the GIL, one at a time with other searches in this process.
    """
    # None leaves the program's defaults.
    if seeds is not None:
        if isinstance(seeds, (str, bytes)) or not hasattr(seeds, "__iter__"):
            raise ValueError("--seeds takes two seeds, one per tree")
        seeds = [_seed(s) for s in seeds]
    if spacing is not None:
        try:
            spacing = [float(v) for v in spacing]
        except (TypeError, ValueError) as e:
            raise ValueError("--spacing takes three positive numbers (mm along x, y, z)") from e
    if progress is not None and not callable(progress):
        raise ValueError("progress must be callable as progress(what, done, total)")
    out = os.fsdecode(out)
    if not out:
        raise ValueError("out: give the model directory to create")
    return _core.train(os.fsdecode(annotations), out, _coords(coords), _names(landmarks), seeds,
                       spacing, progress)


def evaluate(model, annotations, *, coords=None, seed=1, calibrate=True):
    """A model's errors on annotated scans, as the train evaluate program measures them.

    model: a model directory, its model.json, or a Model.
    annotations: a list as train takes it (of one landmark or several).
    coords: "LPS" or "RAS", the coordinate system of a list's x, y, z.
    seed: the batch seed (each scan's walkers seeded from it and the scan's id); 1 by default, as
        the program's.
    calibrate: False measures without the model's stored correction (--no-calibration).

    Returns a dict: "landmarks": {name: {"scans": [...], "summary": {...}}} in the model's order,
    each scan a dict of "scan" (as listed), "id", "ok", "error" (why it failed, else ""),
    "annotated_lps_mm", "found_lps_mm", "error_lps_mm" (found - annotated), "error_mm",
    "error_voxels" (model grid voxels), "variance" and "verdict" (None for a failed scan); each
    summary (and "summary" over every scan and landmark pair) "located", "failed",
    "mean_offset_lps_mm", "error_mm" and "error_voxels" as {"mean", "median", "p90", "max"}, and
    "verdicts" as {"found", "false_finds", "doubtful", "not_found"} (false finds: found 10 mm or
    more from the annotation, counted in "found" too); "ok": every scan located; "text": the
    report the program prints.

    Scans that fail are reported, not raised. Raises ValueError for unusable arguments or a list
    with bad values and OSError when the model or the list cannot be read or no scan could be
    located, each with the program's line.
    """
    if isinstance(model, Model):
        model = model.dir
    else:
        model = os.fsdecode(model)
        if os.path.basename(model) == "model.json" and os.path.isfile(model):
            model = os.path.dirname(model) or "."
    return _core.evaluate(model, os.fsdecode(annotations), _coords(coords), _seed(seed),
                          bool(calibrate))
