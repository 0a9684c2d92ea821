"""A scan's result: the text of the program's result file, and its landmarks as objects."""

import json


class Landmark:
    """One landmark of a result.

    Attributes: name; position_lps and position_ras (mm, calibrated when calibration_applied);
    raw_position_lps (where the walkers settled); voxel_index (continuous, in the array or file
    given, axes as its own) and voxel_index_rounded; variance (lower is more confident); verdict
    ("found", "doubtful" or "not found") and verdict_reason; confidence (0 to 1 from the model's
    verdict rule, None for a model without one); seed (its walkers'); grid (the model grid window
    it was found in).
    """

    __slots__ = ("name", "position_lps", "position_ras", "raw_position_lps",
                 "calibration_applied", "voxel_index", "voxel_index_rounded", "variance",
                 "verdict", "verdict_reason", "confidence", "seed", "grid")

    def __init__(self, entry):
        self.name = entry["landmark"]
        self.position_lps = tuple(entry["position_lps_mm"])
        self.position_ras = tuple(entry["position_ras_mm"])
        self.raw_position_lps = tuple(entry["raw_position_lps_mm"])
        self.calibration_applied = entry["calibration_applied"]
        self.voxel_index = tuple(entry["voxel_index"])
        self.voxel_index_rounded = tuple(entry["voxel_index_rounded"])
        self.variance = entry["variance"]
        self.verdict = entry.get("verdict", "")
        self.verdict_reason = entry.get("verdict_reason", "")
        self.confidence = entry.get("confidence")
        self.seed = entry["seed"]
        self.grid = entry["grid"]

    @property
    def found(self):
        return self.verdict == "found"

    def __repr__(self):
        x, y, z = self.position_lps
        i, j, k = self.voxel_index_rounded
        reason = f"; {self.verdict_reason}" if self.verdict_reason else ""
        return (f"<Landmark {self.name}: {self.verdict or 'located'} at LPS ({x:.2f}, {y:.2f}, "
                f"{z:.2f}) mm, voxel ({i}, {j}, {k}), variance {self.variance:.1f}{reason}>")


class Result:
    """Where a model's landmarks are in one scan.

    ``result["carina"]`` or iteration gives each Landmark; ``ok`` and ``error`` say whether the
    scan was searched; ``to_json()`` is the text the locate program writes as the scan's result
    file (``<id>.json``, or ``<id>.failed.json`` for a failed scan) and ``to_dict()`` its parsed
    form. ``times`` holds the seconds spent reading, resampling and detecting, which differ from
    run to run.
    """

    def __init__(self, text):
        self._text = text
        d = json.loads(text)
        self.scan_id = d["scan_id"]
        self.scan = d["scan"]
        self.status = d["status"]
        self.error = d.get("error", "")
        self.model_fingerprint = d.get("model_fingerprint", "")
        self.times = d.get("times_s", {})
        self.landmarks = {}
        if "landmarks" in d:
            self.seed = d.get("seed")
            for entry in d["landmarks"]:
                if isinstance(entry, dict):
                    self.landmarks[entry["landmark"]] = Landmark(entry)
        else:
            self.seed = d.get("seed")
            if self.ok:
                self.landmarks[d["landmark"]] = Landmark(d)

    @property
    def ok(self):
        return self.status == "ok"

    def __getitem__(self, name):
        return self.landmarks[name]

    def __iter__(self):
        return iter(self.landmarks.values())

    def __len__(self):
        return len(self.landmarks)

    def to_json(self):
        """The program's result file for this scan, byte for byte (times_s as measured here)."""
        return self._text

    def to_dict(self):
        """The result file as a dict, keys in the file's order."""
        return json.loads(self._text)

    def __repr__(self):
        if not self.ok:
            return f"<Result {self.scan_id}: failed: {self.error}>"
        lines = [f"<Result {self.scan_id} (seed {self.seed}):"]
        for lm in self:
            x, y, z = lm.position_lps
            lines.append(f"  {lm.name:<14} {lm.verdict or 'located':<9} LPS ({x:8.2f}, {y:8.2f}, "
                         f"{z:8.2f}) mm  voxel {lm.voxel_index_rounded}  variance "
                         f"{lm.variance:.1f}")
        return "\n".join(lines) + ">"
