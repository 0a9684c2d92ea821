// How the landmarks of a model of several lie from each other over annotated scans: measured
// when the model is calibrated, kept in its model.json, and used by locate to call a landmark
// doubtful when it lies where the others make it implausible.
#pragma once

#include <vector>

#include "formats/model_file.h"
#include "model_builder/landmark_annotations.h"

// One relation per ordered pair of the list's landmarks (from before to), over the scans that
// give both points. Empty for fewer than two landmarks or fewer than three scans.
std::vector<LandmarkRelation> measureRelations(const LandmarkList& list);
