// Training lists: the same landmark given as LPS, as RAS or as Slicer markups.
#include <gtest/gtest.h>

#include "imaging/markups.h"
#include "model_builder/annotations.h"
#include "support/test_support.h"

namespace {

TEST(Annotations, LpsRasAndMarkupsListsGiveTheSamePoints) {
    test_support::TempDir dir;
    // The markups file states its point in LPS, so it serves as the reference for the two CSV
    // lists.
    dir.write("p1.mrk.json", markupsJson("carina", Point{-12.5, 30.25, 100.125}));
    dir.write("lps.csv", "scan,x,y,z\np1.nii.gz,-12.5,30.25,100.125\n");
    // RAS flips the signs of x and y and keeps z, so (12.5, -30.25) becomes (-12.5, 30.25); spaces
    // after commas and a comment line are accepted.
    dir.write("ras.csv", "scan, x, y, z\n# comment\np1.nii.gz, 12.5, -30.25, 100.125\n");
    // The markups list gives no coordinate system, since each markups file states its own.
    dir.write("markups.csv", "scan,markups\np1.nii.gz,p1.mrk.json\n");
    const struct {
        const char* list;
        CoordinateSystem system;
    } lists[] = {{"lps.csv", CoordinateSystem::Lps},
                 {"ras.csv", CoordinateSystem::Ras},
                 {"markups.csv", CoordinateSystem::Unstated}};
    for (const auto& l : lists) {
        std::vector<Annotation> a;
        std::string error;
        ASSERT_TRUE(readAnnotations((dir.path / l.list).string(), l.system, a, error)) << error;
        ASSERT_EQ(a.size(), 1u);
        // The scan path in the list is resolved against the list's directory.
        EXPECT_EQ(a[0].scan, (dir.path / "p1.nii.gz").string());
        // Exact comparison holds because .5, .25 and .125 are exact binary fractions, so no
        // rounding can creep in.
        EXPECT_EQ(a[0].lps.x, -12.5) << l.list;
        EXPECT_EQ(a[0].lps.y, 30.25) << l.list;
        EXPECT_EQ(a[0].lps.z, 100.125) << l.list;
    }
}

TEST(Annotations, BadListsNameTheLineAndTheFault) {
    test_support::TempDir dir;
    // A markups file whose fiducial list holds no control points.
    dir.write("none.mrk.json",
              "{\"markups\":[{\"type\":\"Fiducial\",\"coordinateSystem\":\"LPS\","
              "\"controlPoints\":[]}]}");
    const struct {
        const char* text;
        CoordinateSystem system;
        const char* message;
    } cases[] = {
        {"scan,x,y\na,1,2\n", CoordinateSystem::Lps, "l.csv:1: the header must name"},
        {"scan,x,y,z\na,1,2,3\n", CoordinateSystem::Unstated, "l.csv:1: state the coordinate"},
        {"scan,x,y,z\na,1,2\n", CoordinateSystem::Lps, "l.csv:2: expected 4 columns, found 3"},
        {"scan,x,y,z\na,1,two,3\n", CoordinateSystem::Lps, "l.csv:2: \"two\" is not a number"},
        {"scan,x,y,z\na,1,nan,3\n", CoordinateSystem::Lps, "l.csv:2: \"nan\" is not a number"},
        {"scan,x,y,z\na,1,2,3\nb,1,2,3\na,4,5,6\n", CoordinateSystem::Lps, "l.csv:4: scan "},
        {"scan,markups\na,missing.mrk.json\n", CoordinateSystem::Unstated, "l.csv:2: "},
        {"scan,markups\na,none.mrk.json\n", CoordinateSystem::Unstated, "l.csv:2: "},
        {"", CoordinateSystem::Lps, "l.csv: the list is empty"},
    };
    for (const auto& c : cases) {
        std::vector<Annotation> a;
        std::string error;
        const std::string list = (dir.path / "l.csv").string();
        // The text is parsed directly; the list path only names the list and forms the start of
        // the message.
        EXPECT_FALSE(parseAnnotations(c.text, list, c.system, a, error)) << c.text;
        // The message must begin with the list's full path followed by the line number, checked as
        // a prefix through rfind at 0.
        const std::string expected = (dir.path / c.message).string();
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error << "\nexpected: " << expected;
    }
    CoordinateSystem s;
    // Only the names handled here are accepted; leading spaces and lower case are tolerated.
    EXPECT_FALSE(parseCoordinateSystem("RAI", s));
    EXPECT_TRUE(parseCoordinateSystem(" ras", s));
    EXPECT_EQ(s, CoordinateSystem::Ras);
}

}  // namespace
