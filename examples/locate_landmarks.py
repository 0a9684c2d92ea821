#!/usr/bin/python3
"""Finds the landmarks of a model in CT scans loaded with nibabel, prints them as a table and
draws each scan's axial, coronal and sagittal slices through the first landmark with every
landmark marked, into a PNG.

    examples/locate_landmarks.py [--model data/model3] [--png landmarks.png] SCAN.nii.gz ...

Needs the ctlandmark package (installed, or PYTHONPATH=build/python), nibabel and matplotlib.
"""

import argparse
import os

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import nibabel as nib  # noqa: E402
import numpy as np  # noqa: E402

import ctlandmark  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scans", nargs="+", help="NIfTI scans")
    parser.add_argument("--model", default=os.path.join(here, "..", "data", "model3"))
    parser.add_argument("--png", default="landmarks.png", help="where to draw the slices")
    args = parser.parse_args()

    model = ctlandmark.Model(args.model)
    # Closest to RAS axes, so that [:, :, k] is an axial slice; locate takes any orientation.
    images = [nib.as_closest_canonical(nib.load(path)) for path in args.scans]
    results = [model.locate(image, scan_id=os.path.basename(path).split(".")[0])
               for image, path in zip(images, args.scans)]

    print(f"{'scan':<12} {'landmark':<13} {'verdict':<9} {'R (mm)':>8} {'A (mm)':>8} "
          f"{'S (mm)':>8} {'variance':>8}")
    for result in results:
        for lm in result:
            r, a, s = lm.position_ras
            print(f"{result.scan_id:<12} {lm.name:<13} {lm.verdict:<9} {r:8.1f} {a:8.1f} "
                  f"{s:8.1f} {lm.variance:8.1f}")

    fig, axes = plt.subplots(len(images), 3, figsize=(12, 4 * len(images)), squeeze=False)
    for row, (image, result) in zip(axes, zip(images, results)):
        voxels = np.asanyarray(image.dataobj)
        zooms = image.header.get_zooms()[:3]
        i, j, k = next(iter(result)).voxel_index_rounded
        i, j, k = (min(max(v, 0), n - 1) for v, n in zip((i, j, k), voxels.shape))
        # (slice, the two axes it shows, the axis it cuts, where)
        planes = [("axial", voxels[:, :, k], (0, 1), 2, k),
                  ("coronal", voxels[:, j, :], (0, 2), 1, j),
                  ("sagittal", voxels[i, :, :], (1, 2), 0, i)]
        for ax, (name, plane, (u, v), cut, at) in zip(row, planes):
            ax.imshow(plane.T, cmap="gray", vmin=-1000, vmax=1000, origin="lower",
                      aspect=zooms[v] / zooms[u])
            for lm in result:
                index = lm.voxel_index
                near = abs(index[cut] - at) * zooms[cut] < 10  # within 10 mm of the plane
                ax.plot(index[u], index[v], "o", mfc="none", ms=10,
                        mec="red" if near else "yellow")
                ax.annotate(lm.name, (index[u], index[v]), color="red" if near else "yellow",
                            xytext=(6, 6), textcoords="offset points", fontsize=8)
            if u == 0:
                ax.invert_xaxis()  # the patient's right on the left, as radiologists view it
            ax.set_title(f"{result.scan_id} {name}")
            ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(args.png, dpi=80)
    print(f"slices in {args.png}")


if __name__ == "__main__":
    main()
