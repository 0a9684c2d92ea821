// Where a landmark's walkers start: the canvas shift learned from the training scans.
#include <gtest/gtest.h>

#include "model_builder/training_crops.h"

namespace {

TEST(StartOffset, MeanOffsetFromTheStartBandInWholeSteps) {
    ModelGrid grid;  // 512 x 512: the band is centred at 256.5
    struct Case {
        const char* name;
        std::vector<std::array<int32_t, 2>> positions;
        StartOffset want;
    };
    const std::vector<Case> cases = {
        {"no scans", {}, {0, 0}},
        {"near the centre", {{250, 270}, {262, 240}}, {0, 0}},
        // 256.5 - 35 = 221.5: within reach of the centred band.
        {"in front, within reach", {{256, 220}, {258, 223}}, {0, 0}},
        {"behind, out of reach", {{256, 320}, {258, 330}, {254, 327}}, {0, 75}},
        {"just out of reach to the right", {{219, 256}}, {-50, 0}},
        {"far off on both axes", {{56, 456}, {58, 458}}, {-200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startOffsetFor(c.positions, grid), c.want);
    }
    // The band follows the canvas.
    grid.dimX = grid.dimY = 300;  // centred at 150.5
    EXPECT_EQ(startOffsetFor({{150, 200}}, grid), (StartOffset{0, 50}));
}

}  // namespace
