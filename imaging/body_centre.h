// Where the patient lies across a scan: the canvas is centred on the body, not on the field of
// view, so that a patient off the middle of the field (a scan padded with air on one side, a
// field centred on the table) is searched as a centred one is.
#pragma once

#include "imaging/model_grid.h"
#include "imaging/scan.h"

struct BodyCentre {
    bool found = false;       // false when no voxel holds tissue
    double x = 0.0, y = 0.0;  // LPS mm
};

// The median LPS x and y of the scan's voxels above kBodyHu, sampled every 3 mm across and 6 mm
// along the scan's axes. Medians, so that a thin table or a stray arm moves it little; air
// added around the patient does not move it (exactly so when added after the patient's voxels or
// in whole sampling steps).
constexpr int16_t kBodyHu = -500;
BodyCentre findBodyCentre(const Scan& scan);
// The same from the scan's first `slices` slices alone (the samples of those slices): a guess at
// the centre while the rest is still being read.
BodyCentre findBodyCentre(const Scan& scan, int64_t slices);

// The grid laid over the scan as placeOnGrid lays it (slices unchanged), then moved across so
// that the canvas centre lies nearest the body's centre: by whole voxels along an axis where the
// scan already has the grid's step (its voxels stay copyable), else onto the LPS lattice of
// multiples of the step. A scan without tissue keeps the centred canvas.
GridPlacementResult placeOnPatient(const Scan& scan, const ModelGrid& grid);
// The same around a body centre found before (or guessed).
GridPlacementResult placeOnPatient(const Scan& scan, const ModelGrid& grid, const BodyCentre& body);
