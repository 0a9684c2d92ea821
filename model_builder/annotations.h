// A training or evaluation list: scans and their landmark in millimetres.
//   CSV "scan,x,y,z" with the coordinate system stated by the caller (LPS or RAS), or
//   CSV "scan,markups": one 3D Slicer markups file (.mrk.json, one point) per scan,
//   whose own coordinateSystem is honoured.
// Relative paths are taken relative to the list's directory.
#pragma once

#include <string>
#include <vector>

#include "imaging/point.h"

enum class CoordinateSystem { Unstated, Lps, Ras };

// "LPS" or "RAS" (either case) into a system; false for anything else.
bool parseCoordinateSystem(const std::string& text, CoordinateSystem& system);

struct Annotation {
    std::string scan;  // a scan file or a DICOM directory
    Point lps;         // the landmark, LPS mm
    int line = 0;      // line of the list
};

// Parses the list's text. A point list needs `system` to be stated; a markups
// list ignores it. Fails with one line naming the list's line: a header
// without the columns, a row with a missing or non-numeric cell, an unstated
// or unknown coordinate system, a markups file that cannot be read or holds no
// point or several, a scan listed twice.
bool parseAnnotations(const std::string& text, const std::string& listPath, CoordinateSystem system,
                      std::vector<Annotation>& out, std::string& error);
bool readAnnotations(const std::string& listPath, CoordinateSystem system,
                     std::vector<Annotation>& out, std::string& error);
