// Turning an annotated scan into one image of the trainer's training set: the
// scan is resampled onto the model grid exactly as locate resamples it, cut to
// the grid window locate would find its landmark in, normalised as the
// detector normalises, and cropped around the landmark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/model_file.h"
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

// The crop of the fine stage: the scan resampled onto the fine stage's canvas placed around the
// annotated landmark (grid_windows.h, as locate places it around the first stage's answer),
// normalised as the detector normalises and cropped around the landmark, which lies on the
// canvas voxel where the walkers' start band is centred. Fails as cropAnnotatedScan.
bool cropFineStage(const Annotation& a, const FineStage& fine, uint8_t* image, std::string& error);

// Walkers start within 50 voxels of the canvas centre, and the trees know 50 voxels around the
// landmark. A landmark held on average less than kStartOffsetReach voxels from the centre keeps
// the centred canvas (at least 5/8 of its walkers start where its trees know the way; each
// further canvas costs a resampling and a denoising); farther, the canvas moves in steps of
// kStartOffsetStep voxels (so that landmarks near each other share one canvas).
constexpr double kStartOffsetReach = 37.5;
constexpr int32_t kStartOffsetStep = 25;

// The canvas shift (model_file.h) for a landmark found at these grid positions (x, y on the
// unshifted canvas) in the scans its trees were trained on, from their mean offset from the
// centre of the walkers' start band, per axis. {0, 0} for no positions.
StartOffset startOffsetFor(const std::vector<std::array<int32_t, 2>>& gridLandmarks,
                           const ModelGrid& grid);
