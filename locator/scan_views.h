// Axial, coronal and sagittal views through the found landmark, as PNGs, from
// the grid window it was found in (isotropic display: slices stretched by
// their spacing), with the landmark as a red disc.
#pragma once

#include <string>

#include "locator/batch_output.h"
#include "locator/locate_scan.h"

// Writes <id>_axial.png, <id>_coronal.png and <id>_sagittal.png; for listed results those of
// each landmark, <id>_<landmark>_axial.png, ..., with the other landmarks near each plane
// ringed in yellow and named. False with the reason when one cannot be written.
bool writeScanViews(const OutputDir& out, const std::string& id, const LocateOutcome& outcome,
                    std::string& error);
