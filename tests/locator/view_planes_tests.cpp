// The planes kept for the views hold exactly the window's voxels through the
// landmark, its position clamped into the window as the views clamp it.
#include "locator/view_planes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ViewPlanes, HoldTheWindowsVoxelsThroughTheClampedPosition) {
    const int32_t dims[3] = {7, 5, 4};
    std::vector<int16_t> window(7 * 5 * 4);
    // Each voxel gets a distinct value, from -500 up to 139 * 37 - 500 = 4643, which fits in
    // int16, so a plane that picks up a wrong voxel shows a wrong value.
    for (size_t n = 0; n < window.size(); ++n)
        window[n] = static_cast<int16_t>(n * 37 - 500);
    // Voxels are stored with i fastest, then j, then k: voxel (1, 2, 3) sits at (3 * 5 + 2) * 7 +
    // 1 = 120.
    auto at = [&](int i, int j, int k) { return window[(static_cast<size_t>(k) * 5 + j) * 7 + i]; };
    // An inner point, the two opposite corners, and two points beyond the window on every axis in
    // both directions; {-2, 9, 100} must be clamped to {0, 4, 3}.
    const int32_t positions[][3] = {{3, 2, 1}, {0, 0, 0}, {6, 4, 3}, {-2, 9, 100}, {9, -1, -5}};
    for (const auto& p : positions) {
        SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                     std::to_string(p[2]));
        const ViewPlanes planes = cutViewPlanes(window, dims, p);
        ASSERT_FALSE(planes.empty());
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(planes.dims[a], dims[a]);
            EXPECT_EQ(planes.at[a], std::clamp(p[a], 0, dims[a] - 1));
        }
        const int x = planes.at[0], y = planes.at[1], z = planes.at[2];
        // Axial spans x by y (7 * 5), coronal x by z (7 * 4), sagittal y by z (5 * 4).
        ASSERT_EQ(planes.axial.size(), 35u);
        ASSERT_EQ(planes.coronal.size(), 28u);
        ASSERT_EQ(planes.sagittal.size(), 20u);
        // Every voxel is visited, and each one lying on a cut plane must appear there at its
        // in-plane coordinates.
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 7; ++i) {
                    if (k == z) {
                        EXPECT_EQ(planes.axialAt(i, j), at(i, j, k));
                    }
                    if (j == y) {
                        EXPECT_EQ(planes.coronalAt(i, k), at(i, j, k));
                    }
                    if (i == x) {
                        EXPECT_EQ(planes.sagittalAt(j, k), at(i, j, k));
                    }
                }
    }
    // A window that is missing or disagrees with its dimensions gives nothing to draw.
    const int32_t centre[3] = {1, 1, 1};
    const int32_t flat[3] = {7, 5, 0};
    // Refused windows: an empty one, one a voxel short of 7 * 5 * 4, and one whose depth is zero.
    EXPECT_TRUE(cutViewPlanes({}, dims, centre).empty());
    EXPECT_TRUE(cutViewPlanes(std::vector<int16_t>(window.begin(), window.end() - 1), dims, centre)
                    .empty());
    EXPECT_TRUE(cutViewPlanes(window, flat, centre).empty());
}

}  // namespace
