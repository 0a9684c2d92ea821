// Axial, coronal and sagittal views through the found landmark, as PNGs, from
// the grid window it was found in (isotropic display: slices stretched by
// their spacing), with the landmark as a red disc.
#pragma once

#include <array>
#include <string>

#include "locator/batch_output.h"
#include "locator/locate_scan.h"

// Writes <id>_axial.png, <id>_coronal.png and <id>_sagittal.png; for listed results those of
// each landmark, <id>_<landmark>_axial.png, ..., with the other landmarks near each plane
// ringed in yellow and named. False with the reason when one cannot be written.
bool writeScanViews(const OutputDir& out, const std::string& id, const LocateOutcome& outcome,
                    std::string& error);

// A point in LPS mm as continuous voxel coordinates (x, y, z) of the grid window the result
// `found` was found in. The grid is axis-aligned in LPS, so this is the point's offset from where
// found's walker settled, in voxels, added to that position (gridMean): exact whichever canvas,
// shift or window another landmark was found on.
Vec3 pointInWindowOf(const LocateResult& found, const Vec3& lps);

// The height in pixels of a view in a thumbnail strip.
constexpr int kThumbnailHeight = 384;

// One small JPEG (written atomically at path) holding the axial, coronal and
// sagittal views side by side, each kThumbnailHeight pixels high, marker drawn:
// what a batch report shows for one landmark of the scan (result entry `entry`).
bool writeViewThumbnail(const std::string& path, const LocateOutcome& outcome, std::string& error,
                        size_t entry = 0);

// The views through result entry `entry` (red disc) with its true point,
// truth, in voxel coordinates of the entry's window, as a green ring where it
// projects onto each view: a JPEG, height pixels high, in memory.
bool comparisonViewsJpeg(const LocateOutcome& outcome, size_t entry,
                         const std::array<double, 3>& truth, int height, std::string& jpeg,
                         std::string& error);
