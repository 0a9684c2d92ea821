// The annotation lists of a set of scans: one landmark per scan, as LPS and RAS coordinates and
// as references to markups files. Each is a CSV text with a header line.
#pragma once

#include <string>
#include <vector>

#include "imaging/markups.h"
#include "imaging/point.h"

namespace phantom {

struct AnnotatedScan {
    std::string scan;     // path relative to the set's directory
    std::string markups;  // likewise
    Point lps;
    std::string landmarksMarkups;          // the markups file holding every landmark
    std::vector<LabelledPoint> landmarks;  // every landmark, the carina first
};

struct AnnotationLists {
    std::string lps;      // "scan,x,y,z", LPS mm
    std::string ras;      // "scan,x,y,z", the same points in RAS mm
    std::string markups;  // "scan,markups"
    // Every landmark: "scan,landmark,x,y,z" in LPS mm, one row per scan and landmark, and
    // "scan,markups" naming the markups files that hold every landmark.
    std::string landmarks;
    std::string landmarksMarkups;
};

// Numbers are written with 17 significant digits ("%.17g"), so they read back as the same
// doubles and the three lists name exactly the same points.
AnnotationLists annotationLists(const std::vector<AnnotatedScan>& scans);

}  // namespace phantom
