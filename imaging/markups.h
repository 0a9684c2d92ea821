// One landmark as a 3D Slicer markups file (.mrk.json): a single fiducial point.
#pragma once

#include <string>
#include <vector>

#include "imaging/point.h"

// The file text: schema markups-schema-v1.0.3, one "Fiducial" markup in coordinateSystem "LPS"
// with coordinateUnits "mm", and one control point (id "1", the label, position = lps,
// orientation the identity of RAS written in LPS, selected, unlocked, visible, positionStatus
// "defined"). Indented by four, ending with a newline.
std::string markupsJson(const std::string& label, Point lps);

struct LabelledPoint {
    std::string label;
    Point lps;
};

// Several points as one markups list: control points with ids "1", "2", ... in order, each as
// above. One point gives exactly the text of markupsJson(label, lps).
std::string markupsJson(const std::vector<LabelledPoint>& points);
// The same with a description for each point (shown beside it in Slicer; "" for none).
std::string markupsJson(const std::vector<LabelledPoint>& points,
                        const std::vector<std::string>& descriptions);

// Writes markupsJson to path atomically. Returns "" on success, else one line naming the file.
std::string writeMarkups(const std::string& path, const std::string& label, Point lps);

struct MarkupsPoint {
    std::string label;
    Point lps;
    std::string error;  // "" on success
    bool ok() const { return error.empty(); }
};

// The one defined control point of a markups document, converted to LPS from its markup's
// coordinateSystem ("LPS" or "RAS"). Control points whose positionStatus is present and not
// "defined" are skipped. Refused: text that is not JSON, no defined point, more than one, an
// unknown or missing coordinateSystem, a position that is not three finite numbers.
MarkupsPoint parseMarkups(const std::string& text);

// parseMarkups on the file's text (at most 16 MiB); errors name the file.
MarkupsPoint readMarkups(const std::string& path);

struct MarkupsPoints {
    std::vector<LabelledPoint> points;  // every defined control point, in file order, in LPS
    std::string error;                  // "" on success
    bool ok() const { return error.empty(); }
};

// Every defined control point of a markups document, refused as parseMarkups refuses, but for
// holding several.
MarkupsPoints parseMarkupsPoints(const std::string& text);
MarkupsPoints readMarkupsPoints(const std::string& path);
