// A training or evaluation list of several named landmarks per scan:
//   CSV "scan,landmark,x,y,z" (one row per scan and landmark, LPS or RAS as the caller states), or
//   CSV "scan,markups" whose markups files hold several control points labelled with the
//   landmarks' names (each file's own coordinateSystem honoured).
// Scans keep the order of their first row; landmarks the order of their first appearance.
#pragma once

#include <string>
#include <vector>

#include "model_builder/annotations.h"

struct LandmarkList {
    std::vector<std::string> landmarks;
    std::vector<std::string> scans;
    std::vector<int> lines;               // each scan's first line in the list
    std::vector<std::vector<Point>> lps;  // lps[scan][landmark], LPS mm
    // One landmark's list, as the single-landmark pipeline takes it.
    std::vector<Annotation> annotationsOf(size_t landmark) const;
};

// True when the list's header names a landmark column, or its (first) markups file holds several
// points: a list of several landmarks, told from one of a single landmark.
bool listsSeveralLandmarks(const std::string& text, const std::string& listPath);

// Parses a list of several landmarks. wanted, when not empty, names the landmarks to keep (each
// must be in the list). Every scan must carry every landmark once: a missing, repeated or
// unnamed point is refused with one line naming the list's line, the scan and the landmark; so
// are a scan listed twice in a markups list, unusable names and the faults of a single list.
bool parseLandmarkList(const std::string& text, const std::string& listPath,
                       CoordinateSystem system, const std::vector<std::string>& wanted,
                       LandmarkList& out, std::string& error);
bool readLandmarkList(const std::string& listPath, CoordinateSystem system,
                      const std::vector<std::string>& wanted, LandmarkList& out,
                      std::string& error);
