// Turning an annotated scan into one image of the trainer's training set: the
// scan is resampled onto the model grid exactly as locate resamples it, cut to
// the grid window locate would find its landmark in, normalised as the
// detector normalises, and cropped around the landmark.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/model_grid.h"
#include "model_builder/annotations.h"

struct CropReport {
    int32_t gridLandmark[3] = {0, 0, 0};  // in the window, grid voxels
    int32_t windowFirstSlice = 0;
    int32_t windowSlices = 0;
};

// Writes the crop (kCropBytes, x fastest) into image. Fails with one line
// naming the scan: unreadable, or the landmark outside the scan.
bool cropAnnotatedScan(const Annotation& annotation, const ModelGrid& grid, uint8_t* image,
                       CropReport& report, std::string& error);
