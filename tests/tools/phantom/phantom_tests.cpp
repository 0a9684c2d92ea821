// The generated anatomy and its rendering: reproducibility, where the carina
// lies and what it looks like, and the intensities of the main tissues.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "anatomy.h"
#include "render.h"

using phantom::Anatomy;
using phantom::makeAnatomy;
using phantom::renderSlices;

namespace {

// Slices [z0, z1) of a patient, with an accessor in volume coordinates.
struct Slab {
    Anatomy a;
    int z0, z1;
    std::vector<int16_t> hu;
    Slab(uint32_t seed, int slices, int below, int above) : a(makeAnatomy(seed, slices)) {
        z0 = std::max(0, a.landmark[2] - below);
        z1 = std::min(a.dimZ, a.landmark[2] + above + 1);
        hu = renderSlices(a, z0, z1);
    }
    int at(int x, int y, int z) const {
        return hu[(static_cast<size_t>(z - z0) * a.dimY + y) * a.dimX + x];
    }
    // Mean of the 3 x 3 neighbourhood in the slice: separates airway air
    // (about -1000) from lung (-980 and above) despite the noise.
    double mean3(int x, int y, int z) const {
        double s = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                s += at(x + dx, y + dy, z);
        return s / 9.0;
    }
    // Runs of airway air along row y of slice z within x0..x1, as [start, end] pairs.
    std::vector<std::pair<int, int>> airRuns(int y, int z, int x0, int x1) const {
        std::vector<std::pair<int, int>> runs;
        for (int x = x0; x <= x1; ++x) {
            if (mean3(x, y, z) >= -960) continue;
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.push_back({x, x});
        }
        return runs;
    }
};

}  // namespace

TEST(PhantomVolume, SameSeedSameVoxelsOtherSeedOthers) {
    const Anatomy a = makeAnatomy(11, 20);
    const std::vector<int16_t> first = phantom::renderVolume(a);
    EXPECT_EQ(first, phantom::renderVolume(makeAnatomy(11, 20)));
    EXPECT_NE(first, phantom::renderVolume(makeAnatomy(12, 20)));
    // A window of slices holds exactly the voxels of the whole volume there,
    // noise included: nothing depends on the order voxels are visited in.
    const size_t slice = static_cast<size_t>(a.dimX) * a.dimY;
    const std::vector<int16_t> window = renderSlices(a, 5, 9);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), first.begin() + 5 * slice));
}

TEST(PhantomAnatomy, LandmarkWhereTheWalkersStartForManySeeds) {
    std::map<int, int> heights;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        const Anatomy a = makeAnatomy(seed * 7919u + 3u);
        SCOPED_TRACE(seed);
        EXPECT_EQ(a.dimX, 512);
        EXPECT_EQ(a.dimY, 512);
        EXPECT_GE(a.dimZ, 200);
        EXPECT_LE(a.dimZ, 260);
        EXPECT_LE(std::abs(a.landmark[0] - 256), 40);
        EXPECT_LE(std::abs(a.landmark[1] - 256), 40);
        EXPECT_GE(a.landmark[2], 85);
        EXPECT_LE(a.landmark[2], 135);
        ++heights[a.landmark[2] / 10];
    }
    EXPECT_GE(heights.size(), 4u) << "carina heights should vary";
    // Short test volumes still contain the carina with room around it.
    for (int slices : {16, 40, 159, 160}) {
        const Anatomy a = makeAnatomy(5, slices);
        EXPECT_EQ(a.dimZ, slices);
        EXPECT_GE(a.landmark[2], 4);
        EXPECT_LT(a.landmark[2], slices - 4);
    }
}

// The further landmarks: the arch's top is the highest point of the aorta's centre line, in
// blood, and the vertebra's centre lies in the marrow of a vertebral body, between two discs.
TEST(PhantomAnatomy, ArchTopAndVertebraCentreLieInTheirStructures) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        const Anatomy a = makeAnatomy(seed * 104729u + 11u);
        const phantom::Vec3 top = a.aorticArchTop;
        bool onAorta = false;
        double aortaTop = -1e9;
        for (const phantom::Tube& t : a.tubes) {
            if (t.hu != a.huBlood || t.ra < 10.0) continue;  // the aorta's segments are thickest
            const bool here = (t.a.x == top.x && t.a.y == top.y && t.a.z == top.z) ||
                              (t.b.x == top.x && t.b.y == top.y && t.b.z == top.z);
            onAorta = onAorta || here;
            if (here) aortaTop = std::max({aortaTop, t.a.z, t.b.z});
        }
        EXPECT_TRUE(onAorta);
        EXPECT_EQ(aortaTop, top.z);
        EXPECT_GT(top.z, 20.0);  // above the carina, below the neck
        EXPECT_LT(top.z, a.neckFrom);

        const phantom::Vec3 v = phantom::vertebraAtCarina(a);
        EXPECT_LE(std::abs(v.z), a.vertPeriod / 2 + 1e-9);
        EXPECT_EQ(phantom::classify(a, v.x, v.y, v.z).hu, a.huMarrow);
        // Half a body's height up and down (the disc's height aside) lies a disc.
        const double half = (a.vertPeriod - a.discHeight) / 2;
        EXPECT_EQ(phantom::classify(a, v.x, v.y, v.z + half + a.discHeight / 2).hu, a.huDisc);
        EXPECT_EQ(phantom::classify(a, v.x, v.y, v.z - half - a.discHeight / 2).hu, a.huDisc);
    }
}

// The landmark is the top of the ridge between the main bronchi: tissue
// itself, one airway above it, two airways, one on either side, below it.
TEST(PhantomVolume, LandmarkIsTheCarina) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const Slab s(seed, 0, 12, 12);
        const int lx = s.a.landmark[0], ly = s.a.landmark[1], lz = s.a.landmark[2];
        EXPECT_GT(s.mean3(lx, ly, lz), -700) << "the ridge itself is tissue";

        bool airAbove = false;
        for (int k = 1; k <= 4; ++k)
            airAbove = airAbove || s.mean3(lx, ly, lz + k) < -960;
        EXPECT_TRUE(airAbove) << "airway lumen just above the carina";

        const int above = lz + static_cast<int>(8.0 / s.a.pz + 0.5);
        const auto trachea = s.airRuns(ly, above, lx - 40, lx + 40);
        ASSERT_EQ(trachea.size(), 1u) << "one lumen 8 mm above";
        EXPECT_LE(trachea[0].first, lx);
        EXPECT_GE(trachea[0].second, lx);

        const int below = lz - static_cast<int>(8.0 / s.a.pz + 0.5);
        int y = ly;  // the bronchi run slightly backwards: take the row that cuts both best
        size_t best = 0;
        for (int dy = 0; dy <= 4; ++dy) {
            const size_t n = s.airRuns(ly + dy, below, lx - 40, lx + 40).size();
            if (n == 2 && best != 2) {
                best = n;
                y = ly + dy;
            }
        }
        const auto bronchi = s.airRuns(y, below, lx - 40, lx + 40);
        ASSERT_EQ(bronchi.size(), 2u) << "two lumens 8 mm below";
        EXPECT_LT(bronchi[0].second, lx) << "right main bronchus on the patient's right";
        EXPECT_GT(bronchi[1].first, lx) << "left main bronchus on the patient's left";
    }
}

// The most frequent value of each tissue class lies where CT puts that tissue.
TEST(PhantomVolume, TissueIntensities) {
    for (uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        const Slab s(seed, 0, 30, 30);
        std::map<int, size_t> histogram;  // 10 HU bins
        for (int16_t v : s.hu) {
            ASSERT_GE(v, phantom::kMinHu);
            ASSERT_LE(v, phantom::kMaxHu);
            ++histogram[(v + 2000) / 10 * 10 - 2000];
        }
        auto mode = [&](int lo, int hi) {
            int best = lo;
            size_t count = 0;
            for (auto [bin, n] : histogram)
                if (bin >= lo && bin < hi && n > count) best = bin, count = n;
            return best + 5;
        };
        auto fraction = [&](int lo, int hi) {
            size_t n = 0;
            for (auto [bin, c] : histogram)
                if (bin >= lo && bin < hi) n += c;
            return static_cast<double>(n) / s.hu.size();
        };
        const int air = mode(-1030, -960), lung = mode(-960, -600), fat = mode(-200, -20),
                  soft = mode(-20, 200);
        EXPECT_NEAR(air, -1000, 25);
        EXPECT_GT(lung, -920);
        EXPECT_LT(lung, -750);
        EXPECT_NEAR(fat, -100, 30);
        EXPECT_GT(soft, 20);
        EXPECT_LT(soft, 80);
        EXPECT_GT(fraction(300, 3100), 0.001) << "bone";
        EXPECT_GT(fraction(-960, -600), 0.05) << "lung";
        EXPECT_GT(fraction(-200, -20), 0.03) << "fat";
    }
}
