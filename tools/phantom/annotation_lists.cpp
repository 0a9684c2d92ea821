/*
 * Builds the five CSV texts of a scan set in one pass: each scan adds one row to the LPS, RAS and
 * both markups lists and one row per landmark, all in the order of `scans`, after their header
 * lines.
 */
#include "annotation_lists.h"

#include <cstdio>

namespace phantom {

namespace {

// `scan` is the already joined leading field, so landmark rows pass "scan,label" and get x, y, z
// appended.
std::string row(const std::string& scan, Point p) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",%.17g,%.17g,%.17g\n", p.x, p.y, p.z);
    return scan + numbers;
}

}  // namespace

AnnotationLists annotationLists(const std::vector<AnnotatedScan>& scans) {
    AnnotationLists lists;
    lists.lps = lists.ras = "scan,x,y,z\n";
    lists.markups = lists.landmarksMarkups = "scan,markups\n";
    lists.landmarks = "scan,landmark,x,y,z\n";
    for (const AnnotatedScan& s : scans) {
        lists.lps += row(s.scan, s.lps);
        lists.ras += row(s.scan, lpsToRas(s.lps));
        lists.markups += s.scan + "," + s.markups + "\n";
        for (const LabelledPoint& l : s.landmarks)
            lists.landmarks += row(s.scan + "," + l.label, l.lps);
        lists.landmarksMarkups += s.scan + "," + s.landmarksMarkups + "\n";
    }
    return lists;
}

}  // namespace phantom
