/*
 * Checks how a Volume marks a landmark and how a slice is drawn and paged. markLandmark stamps a
 * filled disc into the label grid of one z slice, renderSlice turns one slice of labels into BGR
 * bytes, and sliceAfterKey maps a key press to the next slice index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "detector/slice_render.h"
#include "detector/volume.h"
#include "detector/walker_search.h"

namespace {

Volume blank(int32_t x, int32_t y, int32_t z) {
    Volume v;
    v.dimX = x;
    v.dimY = y;
    v.dimZ = z;
    // 100 is a background label, so only voxels that markLandmark changes count as marked.
    v.labels.assign(static_cast<size_t>(x) * y * z, 100);
    return v;
}

bool marked(const Volume& v, int x, int y, int z) {
    // Labels are stored x fastest, then y, then z.
    return v.labels[(static_cast<size_t>(z) * v.dimY + y) * v.dimX + x] == kLandmarkLabel;
}

int markedCount(const Volume& v) {
    int n = 0;
    for (int32_t l : v.labels)
        n += l == kLandmarkLabel;
    return n;
}

TEST(MarkLandmark, DiscOfRadiusFourInItsSliceOnly) {
    Volume v = blank(20, 18, 3);
    v.markLandmark({10, 10, 1});
    // The disc holds the voxels with dx² + dy² ≤ 16: columns of 9 at dx 0, 7 at dx ±1 and ±2, 5 at
    // dx ±3 and 1 at dx ±4, 49 in all.
    EXPECT_EQ(markedCount(v), 49);
    // Column counts 1, 5, 7, 7, 9, 7, 7, 5, 1 from x = 6 to 14.
    const int columns[9] = {1, 5, 7, 7, 9, 7, 7, 5, 1};
    for (int i = 0; i < 9; ++i) {
        int n = 0;
        for (int y = 0; y < 18; ++y)
            n += marked(v, 6 + i, y, 1);
        EXPECT_EQ(n, columns[i]) << "column " << 6 + i;
    }
    EXPECT_FALSE(marked(v, 13, 13, 1));  // 3^2 + 3^2 > 16
    EXPECT_TRUE(marked(v, 14, 10, 1));
    EXPECT_TRUE(marked(v, 10, 6, 1));
    EXPECT_FALSE(marked(v, 10, 5, 1));
}

TEST(MarkLandmark, ClippedAtTheBorders) {
    struct Case {
        LandmarkPos pos;
        int count;
    } cases[] = {
        {{0, 8, 0}, 29},                      // columns 0..4 only
        {{0, 0, 0}, 17},                      // a quarter disc: columns of 5, 4, 4, 3, 1
        {{19, 17, 0}, 17},                    // the opposite corner
        {{-4, 8, 0}, 1},                      // only the disc's rim reaches column 0
        {{-5, 8, 0}, 0},   {{10, 10, 3}, 0},  // slice outside the volume
        {{10, 10, -1}, 0},
    };
    // The clipped counts follow from the same columns: at x 0 only dx 0..4 remain, 9+7+7+5+1 = 29,
    // and a centre at x -4 leaves only its dx 4 column inside.
    for (const Case& c : cases) {
        Volume v = blank(20, 18, 1);
        v.markLandmark(c.pos);
        EXPECT_EQ(markedCount(v), c.count) << c.pos.x << "," << c.pos.y << "," << c.pos.z;
    }
}

TEST(SliceViewer, GreyLabelsAndRedMarks) {
    Volume v = blank(3, 1, 2);
    v.labels = {1, 2, 3, 0, kLandmarkLabel, 255};
    std::vector<uint8_t> bgr(9, 7);
    renderSlice(v, 1, bgr.data());
    // Only slice 1 is drawn: label 0 gives black, the landmark gives 0,0,255 (red in BGR) and 255
    // gives white; filling with 7 first shows that every byte is written.
    EXPECT_EQ(bgr, (std::vector<uint8_t>{0, 0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(SliceViewer, KeysPageWithinTheSlices) {
    struct Case {
        int32_t slice;
        int key;
        int32_t dimZ, expected;
    } cases[] = {
        {0, 'w', 3, 1}, {2, 'w', 3, 2},         {1, 's', 3, 0}, {0, 's', 3, 0},
        {1, 'W', 3, 1}, {1, 'S', 3, 1},         {1, 'q', 3, 1}, {0, 'w', 1, 0},
        {0, 's', 1, 0}, {0, 0x100 | 'w', 3, 1}, {1, 'x', 3, 1},
    };
    // Only a bare lower-case w or s moves the slice, clamped to 0..dimZ-1; upper case, other keys
    // and w with higher bits set leave it unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(sliceAfterKey(c.slice, c.key, c.dimZ), c.expected)
            << c.slice << " " << char(c.key & 0xFF) << " " << c.dimZ;
    }
}

}  // namespace
