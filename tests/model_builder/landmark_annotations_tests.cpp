// Lists of several named landmarks per scan: CSV rows per scan and landmark, or markups files
// with labelled points; every scan must carry every landmark once.
#include <gtest/gtest.h>

#include "formats/text_file.h"
#include "imaging/markups.h"
#include "model_builder/landmark_annotations.h"
#include "support/test_support.h"

namespace {

TEST(LandmarkAnnotations, CsvRowsAndLabelledMarkupsGiveTheSamePoints) {
    test_support::TempDir dir;
    // The two markups files list their labelled points in opposite orders, so reading must go by
    // label rather than position.
    dir.write("a.mrk.json", markupsJson({{"carina", {1, 2, 3}}, {"arch", {4, 5, 6}}}));
    dir.write("b.mrk.json", markupsJson({{"arch", {-4, -5, -6}}, {"carina", {-1, -2, -3}}}));
    dir.write("markups.csv", "scan,markups\na.nii.gz,a.mrk.json\nb.nii.gz,b.mrk.json\n");
    // Rows in any order; RAS turned into LPS.
    dir.write("ras.csv",
              "scan,landmark,x,y,z\na.nii.gz,carina,-1,-2,3\nb.nii.gz,carina,1,2,-3\n"
              "b.nii.gz,arch,4,5,-6\na.nii.gz,arch,-4,-5,6\n");
    const std::pair<const char*, CoordinateSystem> lists[] = {
        {"markups.csv", CoordinateSystem::Unstated}, {"ras.csv", CoordinateSystem::Ras}};
    for (const auto& [name, system] : lists) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path / name).string();
        std::string text, error;
        ASSERT_TRUE(readTextFile(path, text));
        // Several landmarks are recognised from the list's text and path alone, before it is read.
        EXPECT_TRUE(listsSeveralLandmarks(text, path));
        LandmarkList list;
        ASSERT_TRUE(readLandmarkList(path, system, {}, list, error)) << error;
        // In both lists the landmark order matches the order in which each name first appears.
        EXPECT_EQ(list.landmarks, (std::vector<std::string>{"carina", "arch"}));
        ASSERT_EQ(list.scans.size(), 2u);
        EXPECT_EQ(list.scans[1], (dir.path / "b.nii.gz").string());
        // annotationsOf takes a landmark index: this gives arch for each scan, and arch[1] is scan
        // b's (-4, -5, -6) whichever list it came from.
        const std::vector<Annotation> arch = list.annotationsOf(1);
        EXPECT_EQ(arch[1].lps.x, -4.0);
        EXPECT_EQ(arch[1].lps.z, -6.0);
        // Landmark 0 is carina; scan a's carina has y 2 in both lists.
        EXPECT_EQ(list.annotationsOf(0)[0].lps.y, 2.0);
        // Restricted to one landmark.
        ASSERT_TRUE(readLandmarkList(path, system, {"arch"}, list, error)) << error;
        EXPECT_EQ(list.landmarks, std::vector<std::string>{"arch"});
        // With only arch kept, the one landmark left is arch, and scan a's arch lies at z 6.
        EXPECT_EQ(list.lps[0][0].z, 6.0);
    }
    // A single-landmark list is not one of several.
    dir.write("single.mrk.json", markupsJson("carina", {1, 2, 3}));
    dir.write("single.csv", "scan,markups\na.nii.gz,single.mrk.json\n");
    std::string text;
    ASSERT_TRUE(readTextFile((dir.path / "single.csv").string(), text));
    // One markups file with a single labelled point does not count as several landmarks.
    EXPECT_FALSE(listsSeveralLandmarks(text, (dir.path / "single.csv").string()));
    // A CSV list without a landmark column is not one of several either.
    EXPECT_FALSE(listsSeveralLandmarks("scan,x,y,z\na,1,2,3\n", "l.csv"));
}

TEST(LandmarkAnnotations, MissingRepeatedOrUnnamedPointsNameScanAndLandmark) {
    test_support::TempDir dir;
    // Faulty markups: a point with an empty label, and carina given twice.
    dir.write("unnamed.mrk.json", markupsJson({{"carina", {1, 2, 3}}, {"", {4, 5, 6}}}));
    dir.write("twice.mrk.json", markupsJson({{"carina", {1, 2, 3}}, {"carina", {4, 5, 6}}}));
    dir.write("ok.mrk.json", markupsJson({{"carina", {1, 2, 3}}, {"arch", {4, 5, 6}}}));
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"scan,landmark,x,y,z\na,carina,1,2,3\na,arch,1,2,3\nb,carina,1,2,3\n",
         "l.csv:4: scan DIR/b has no point for landmark arch"},
        {"scan,landmark,x,y,z\na,carina,1,2,3\na,carina,1,2,4\n",
         "l.csv:3: scan DIR/a: landmark carina is given twice"},
        {"scan,landmark,x,y,z\na,,1,2,3\n", "l.csv:2: scan DIR/a: a point without a landmark name"},
        {"scan,landmark,x,y,z\na,c/d,1,2,3\n", "l.csv:2: scan DIR/a: landmark \"c/d\" is not"},
        {"scan,landmark,x,y,z\na,carina,1,two,3\n", "l.csv:2: \"two\" is not a number"},
        {"scan,landmark,x,y,z\na,carina,1,2\n", "l.csv:2: expected 5 columns, found 4"},
        {"scan,markups\na,unnamed.mrk.json\n", "l.csv:2: scan DIR/a: a point without a landmark"},
        {"scan,markups\na,twice.mrk.json\n", "l.csv:2: scan DIR/a: landmark carina is given twice"},
        {"scan,markups\na,ok.mrk.json\na,ok.mrk.json\n",
         "l.csv:3: scan DIR/a is already listed on line 2"},
        {"scan,markups\na,missing.mrk.json\n", "missing.mrk.json: cannot be opened"},
        {"scan,landmark\na,carina\n", "the header must name the columns"},
        {"scan,landmark,x,y,z\n", "lists no scans"},
    };
    // Messages carry resolved scan paths, so each DIR in an expected fault stands for this
    // directory.
    const std::string d = dir.path.string();
    for (const auto& c : cases) {
        dir.write("l.csv", c.text);
        LandmarkList list;
        std::string error;
        EXPECT_FALSE(readLandmarkList(d + "/l.csv", CoordinateSystem::Lps, {}, list, error))
            << c.text;
        std::string fault = c.fault;
        // Every DIR is replaced, not only the first; the search starts again after each
        // replacement.
        for (size_t at; (at = fault.find("DIR")) != std::string::npos;)
            fault.replace(at, 3, d);
        // The fault may appear anywhere in the message, not only at its start.
        EXPECT_NE(error.find(fault), std::string::npos) << error << "\nexpected: " << fault;
    }
    dir.write("l.csv", "scan,landmark,x,y,z\na,carina,1,2,3\n");
    LandmarkList list;
    std::string error;
    // CSV rows carry bare coordinates, so an unstated system is refused.
    EXPECT_FALSE(readLandmarkList(d + "/l.csv", CoordinateSystem::Unstated, {}, list, error));
    EXPECT_NE(error.find("state the coordinate system"), std::string::npos) << error;
    // Keeping a landmark that no scan carries fails instead of giving an empty list.
    EXPECT_FALSE(readLandmarkList(d + "/l.csv", CoordinateSystem::Lps, {"arch"}, list, error));
    EXPECT_NE(error.find("no scan carries landmark arch"), std::string::npos) << error;
}

}  // namespace
