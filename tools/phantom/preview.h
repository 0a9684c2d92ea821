// PNG views of a phantom for a person to look at: axial slices at, above and
// below the carina, a coronal and a sagittal slice through it, each shown in
// a lung window beside a mediastinal window, the carina circled in red.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anatomy.h"

namespace phantom {

// Writes axial_carina.png, axial_above.png, axial_below.png, coronal.png and
// sagittal.png into dir (created if missing). Returns false with a message
// naming the file on failure.
bool writePreview(const Anatomy& a, const std::vector<int16_t>& voxels, const std::string& dir,
                  std::string& error);

}  // namespace phantom
