// The landmarks' offsets from each other over annotated scans.
#include <gtest/gtest.h>

#include <cmath>

#include "model_builder/landmark_relations.h"

namespace {

TEST(LandmarkRelations, MeanAndSpreadOfEachPairOverTheScans) {
    LandmarkList list;
    list.landmarks = {"carina", "arch", "t5"};
    list.scans = {"a", "b", "c", "d"};
    for (double dz : {-1.0, 0.0, 1.0, 0.0})
        list.lps.push_back({Point{0, 0, 100}, Point{10, -20, 140 + dz}, Point{0, 40, 100 + dz}});
    // Pairs follow the landmark list, each landmark with every later one: carina–arch, carina–t5,
    // then arch–t5.
    const std::vector<LandmarkRelation> r = measureRelations(list);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].from, "carina");
    EXPECT_EQ(r[0].to, "arch");
    EXPECT_EQ(r[1].to, "t5");
    EXPECT_EQ(r[2].from, "arch");
    EXPECT_DOUBLE_EQ(r[0].meanMm[0], 10.0);
    EXPECT_DOUBLE_EQ(r[0].meanMm[1], -20.0);
    EXPECT_DOUBLE_EQ(r[0].meanMm[2], 40.0);
    EXPECT_DOUBLE_EQ(r[0].sdMm[0], 0.0);
    // arch's z over carina runs 39, 40, 41, 40 across the scans: mean 40, squared deviations
    // summing to 2, divided by n - 1 = 3 gives sqrt(2/3).
    EXPECT_NEAR(r[0].sdMm[2], std::sqrt(2.0 / 3.0), 1e-12);
    EXPECT_DOUBLE_EQ(r[2].sdMm[2], 0.0);  // arch and t5 moved together
    EXPECT_EQ(r[0].n, 4);

    list.lps.resize(2);  // too few scans to say
    EXPECT_TRUE(measureRelations(list).empty());
}

}  // namespace
