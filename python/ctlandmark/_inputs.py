"""Turning what locate() is given into a path, or voxels with their LPS geometry."""

import math
import os

import numpy as np


def is_path(scan):
    return isinstance(scan, (str, bytes, os.PathLike))


def is_nibabel_image(scan):
    """Anything with .affine and .dataobj, as nibabel's images have."""
    return hasattr(scan, "affine") and hasattr(scan, "dataobj")


def _floats(values, count, what):
    try:
        out = [float(v) for v in np.asarray(values, dtype=float).reshape(-1)]
    except (TypeError, ValueError) as e:
        raise ValueError(f"{what} must be {count} numbers") from e
    if len(out) != count:
        raise ValueError(f"{what} must be {count} numbers, not {len(out)}")
    return out


def geometry_from_affine(affine):
    """(spacing, origin, direction) in LPS from a 4 x 4 voxel-to-RAS affine (nibabel's).

    Spacing is the length of each column of the affine's 3 x 3 part, the direction each column
    divided by it; LPS negates RAS's first two rows. A column of length 0 keeps its zeros, so that
    the scan's check names the zero spacing.
    """
    a = np.asarray(affine, dtype=float)
    if a.shape != (4, 4):
        raise ValueError(f"affine must be 4 x 4, not {' x '.join(map(str, a.shape))}")
    m = a[:3, :3]
    spacing = [math.sqrt(sum(float(m[r, c]) ** 2 for r in range(3))) for c in range(3)]
    flip = (-1.0, -1.0, 1.0)
    direction = [
        [flip[r] * (float(m[r, c]) / spacing[c] if spacing[c] != 0 else float(m[r, c]))
         for c in range(3)]
        for r in range(3)
    ]
    origin = [flip[r] * float(a[r, 3]) for r in range(3)]
    return spacing, origin, direction


def array_and_geometry(scan, spacing=None, origin=None, direction=None, affine=None):
    """(array, spacing, origin, direction, label) for an array or a nibabel image."""
    label = "<array>"
    if is_nibabel_image(scan):
        if any(v is not None for v in (spacing, origin, direction, affine)):
            raise ValueError("a nibabel image carries its geometry: give no spacing, origin, "
                             "direction or affine with it")
        name = scan.get_filename() if hasattr(scan, "get_filename") else None
        if name:
            label = os.fspath(name)
        affine = scan.affine
        voxels = np.asanyarray(scan.dataobj)
        # A 4-D image of one volume is a 3-D scan, as the program reads such a file.
        while voxels.ndim > 3 and voxels.shape[-1] == 1:
            voxels = voxels[..., 0]
        if affine is None:
            raise ValueError(f"{label}: the image has no affine (no qform or sform)")
    elif isinstance(scan, np.ndarray):
        voxels = scan
    else:
        raise ValueError(f"a scan is a path, a NumPy array or a nibabel image, not "
                         f"{type(scan).__name__}")
    # NaN in memory is most often a fault upstream (a failed resampling, masked voxels); read as
    # air, as the program reads it from a file, it would give a plausible but wrong answer.
    if isinstance(voxels, np.ndarray) and voxels.dtype.kind == "f":
        nans = int(np.count_nonzero(np.isnan(voxels)))
        if nans:
            raise ValueError(f"{label}: {nans} voxels are not a number (NaN); replace them first, "
                             "e.g. numpy.nan_to_num(voxels, nan=-1000) for air")
    if affine is not None:
        if any(v is not None for v in (spacing, origin, direction)):
            raise ValueError("give either affine or spacing, origin and direction, not both")
        spacing, origin, direction = geometry_from_affine(affine)
    else:
        if spacing is None:
            raise ValueError(f"{label}: an array needs its spacing (and origin, direction) or "
                             "an affine")
        spacing = _floats(spacing, 3, "spacing")
        origin = _floats(origin if origin is not None else (0, 0, 0), 3, "origin")
        flat = _floats(direction if direction is not None else np.eye(3), 9, "direction")
        direction = [flat[0:3], flat[3:6], flat[6:9]]
    return voxels, spacing, origin, direction, label
