// 3D Slicer markups: one fiducial written and read back, in LPS or RAS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "imaging/markups.h"
#include "support/test_support.h"

namespace {

TEST(MarkupsTest, WritesOneLpsFiducialAndReadsItBack) {
    test_support::TempDir dir;
    const std::string path = (dir.path / "landmark.mrk.json").string();
    // writeMarkups returns an empty string on success and an error message otherwise.
    ASSERT_EQ(writeMarkups(path, "carina", {12.5, -30.25, 101.0}), "");
    MarkupsPoint read = readMarkups(path);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.label, "carina");
    // Exact equality is sound here because 12.5, -30.25 and 101 are exactly representable as
    // doubles, so a text round trip cannot change them.
    EXPECT_EQ(read.lps.x, 12.5);
    EXPECT_EQ(read.lps.y, -30.25);
    EXPECT_EQ(read.lps.z, 101.0);

    // markupsJson gives the same document text without a file, so its fields can be checked one by
    // one.
    const auto doc = nlohmann::json::parse(markupsJson("carina", {1, 2, 3}));
    EXPECT_EQ(doc["@schema"],
              "https://raw.githubusercontent.com/slicer/slicer/master/Modules/Loadable/Markups/"
              "Resources/Schema/markups-schema-v1.0.3.json#");
    const auto& markup = doc["markups"][0];
    EXPECT_EQ(markup["type"], "Fiducial");
    EXPECT_EQ(markup["coordinateSystem"], "LPS");
    EXPECT_EQ(markup["coordinateUnits"], "mm");
    const auto& point = markup["controlPoints"][0];
    EXPECT_EQ(point["position"], nlohmann::json({1.0, 2.0, 3.0}));
    EXPECT_EQ(point["positionStatus"], "defined");
    EXPECT_EQ(point["selected"], true);
    EXPECT_EQ(point["locked"], false);
    EXPECT_EQ(point["visibility"], true);
    // The orientation is stored as nine numbers, a flattened 3 × 3 matrix.
    EXPECT_EQ(point["orientation"].size(), 9u);
}

// Splices the raw points text into the controlPoints array of a minimal document with one Fiducial
// markup in the given coordinate system.
std::string withPoints(const std::string& system, const std::string& points) {
    return R"({"markups": [{"type": "Fiducial", "coordinateSystem": ")" + system +
           R"(", "controlPoints": [)" + points + "]}]}";
}

TEST(MarkupsTest, ReadsRasAndRefusesWhatIsNotOnePoint) {
    // The second point is marked undefined, so it does not count: the read succeeds with point a,
    // whereas two plain points are refused as more than one.
    MarkupsPoint ras = parseMarkups(withPoints("RAS", R"({"label": "a", "position": [1, 2, 3]},
        {"label": "b", "position": [9, 9, 9], "positionStatus": "undefined"})"));
    ASSERT_TRUE(ras.ok()) << ras.error;
    EXPECT_EQ(ras.label, "a");
    // RAS to LPS negates x and y and keeps z, so (1, 2, 3) reads back as (-1, -2, 3).
    EXPECT_EQ(ras.lps.x, -1.0);
    EXPECT_EQ(ras.lps.y, -2.0);
    EXPECT_EQ(ras.lps.z, 3.0);

    // Each pair is an input text and a substring its error message must contain; a point without
    // positionStatus counts as defined.
    const std::pair<std::string, std::string> cases[] = {
        {"{ not json", "not valid JSON"},
        {"{}", "no markups"},
        {withPoints("LPS", ""), "no defined point"},
        {withPoints("LPS", R"({"position": [1, 2, 3]}, {"position": [4, 5, 6]})"), "more than one"},
        {withPoints("IJK", R"({"position": [1, 2, 3]})"), "coordinateSystem"},
        {withPoints("LPS", R"({"position": [1, 2]})"), "position"},
        {withPoints("LPS", R"({"position": [1, "2", 3]})"), "position"},
        {withPoints("LPS", R"(7)"), "not an object"},
    };
    for (const auto& [text, message] : cases) {
        MarkupsPoint read = parseMarkups(text);
        EXPECT_FALSE(read.ok()) << text;
        EXPECT_NE(read.error.find(message), std::string::npos) << read.error;
    }
    // A file that cannot be read yields an error that names its path.
    EXPECT_NE(readMarkups("/nonexistent/x.mrk.json").error.find("/nonexistent/x.mrk.json"),
              std::string::npos);
}

TEST(MarkupsTest, SeveralLabelledPointsInOneList) {
    const std::vector<LabelledPoint> points = {{"carina", {1, 2, 3}}, {"arch", {4.5, 5, -6}}};
    const std::string text = markupsJson(points);
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc["markups"].size(), 1u);
    ASSERT_EQ(doc["markups"][0]["controlPoints"].size(), 2u);
    // Control point ids are numbered from 1 in list order, as strings.
    EXPECT_EQ(doc["markups"][0]["controlPoints"][1]["id"], "2");
    MarkupsPoints back = parseMarkupsPoints(text);
    ASSERT_TRUE(back.ok()) << back.error;
    ASSERT_EQ(back.points.size(), 2u);
    EXPECT_EQ(back.points[1].label, "arch");
    EXPECT_EQ(back.points[1].lps.z, -6.0);
    // One point is the single-point file exactly; several are refused where one is expected.
    EXPECT_EQ(markupsJson({{"carina", {1, 2, 3}}}), markupsJson("carina", {1, 2, 3}));
    // parseMarkups refuses the two-point list that parseMarkupsPoints accepts, and both refuse an
    // empty list.
    EXPECT_NE(parseMarkups(text).error.find("more than one"), std::string::npos);
    EXPECT_NE(parseMarkupsPoints(withPoints("LPS", "")).error.find("no defined point"),
              std::string::npos);
}

}  // namespace
