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
        {"behind the centre", {{256, 320}, {258, 330}, {254, 327}}, {0, 75}},
        // 256.5 - 12.5 = 244: exactly half a step rounds away from the centre.
        {"half a step to the right", {{244, 256}}, {-25, 0}},
        {"just under half a step", {{245, 268}}, {0, 0}},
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
