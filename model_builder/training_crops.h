// Turning an annotated scan into one image of the trainer's training set: the
// scan is resampled onto the model grid exactly as locate resamples it, cut to
// the grid window locate would find its landmark in, normalised as the
// detector normalises, and cropped around the landmark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/model_file.h"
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

// Canvas shifts come in steps of this many grid voxels: the walkers start within 50 voxels of
// the centre, so a landmark held within half a step of it on average needs no shift (and
// landmarks near each other share one shifted canvas).
constexpr int32_t kStartOffsetStep = 25;

// The canvas shift (model_file.h) for a landmark found at these grid positions (x, y on the
// unshifted canvas) in the scans its trees were trained on: their mean offset from the centre
// of the walkers' start band, rounded to a whole number of steps. {0, 0} for no positions.
StartOffset startOffsetFor(const std::vector<std::array<int32_t, 2>>& gridLandmarks,
                           const ModelGrid& grid);
