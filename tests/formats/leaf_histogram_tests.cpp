/*
 * Tests how tree_packing turns per-direction sample bins into leaf histograms and how points map
 * to directions. Bins are filled with counts and with sums equal to count times a lattice
 * direction, packed by makeLeafHistogram and copied into the detector's LeafHistogram. Each leaf
 * is then checked by drawing every value below its stored total. The second test pins
 * directionTowardCentre on known points and checks that directionBin picks a nearby lattice
 * direction.
 */
#include "formats/leaf_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/leaf_draws.h"

using test_support::drawnEntry;
using test_support::expectDrawableLeaf;
using tree_packing::directionBin;
using tree_packing::DirectionBins;
using tree_packing::directionTowardCentre;
using tree_packing::HistogramEntry;
using tree_packing::kDirectionBins;
using tree_packing::kSphereDirections;
using tree_packing::latticeDirection;
using tree_packing::makeLeafHistogram;
using tree_packing::UnitDirection;

namespace {

TEST(LeafHistogram, HistogramCountsStayDrawableAndProportional) {
    struct Case {
        const char* name;
        std::vector<int64_t> binCounts;  // samples per bin, in bin order
        bool exact;                      // small enough to keep its counts unscaled
    };
    // 32760 + 6 + 1 = 32767 is the largest total kept unscaled; one more sample, a total of 32768,
    // makes the packer scale the counts.
    const std::vector<Case> cases = {
        {"one sample", {1}, true},
        {"single-sample bins", {1, 1, 1, 1}, true},
        {"uneven", {5, 1, 9, 1}, true},
        {"total at the bound", {32760, 6, 1}, true},
        {"total one past the bound", {32761, 6, 1}, false},
        {"one huge bin among tiny ones", {2000000, 1, 1, 3, 1}, false},
        {"many large bins", std::vector<int64_t>(kDirectionBins, 100000), false},
    };
    for (const Case& c : cases) {
        DirectionBins bins;
        int64_t total = 0;
        for (size_t b = 0; b < c.binCounts.size(); ++b) {
            bins.bins[b].count = c.binCounts[b];
            // Bins past kSphereDirections get a zero direction; sums are count times the
            // direction, so each bin's mean is that direction.
            UnitDirection d = b < kSphereDirections ? latticeDirection(static_cast<int>(b))
                                                    : UnitDirection{0, 0, 0};
            bins.bins[b].sumX = d.x * c.binCounts[b];
            bins.bins[b].sumY = d.y * c.binCounts[b];
            bins.bins[b].sumZ = d.z * c.binCounts[b];
            total += c.binCounts[b];
        }
        LeafHistogram leaf;
        {
            tree_packing::LeafHistogram packed = makeLeafHistogram(bins, total);
            leaf.entryCount = static_cast<int32_t>(packed.entries.size());
            for (const HistogramEntry& e : packed.entries) {
                leaf.dx.push_back(e.dx);
                leaf.dy.push_back(e.dy);
                leaf.dz.push_back(e.dz);
                leaf.counts.push_back(e.count);
            }
        }
        // Each given bin becomes exactly one entry; none are merged or dropped.
        ASSERT_EQ(leaf.entryCount, static_cast<int32_t>(c.binCounts.size())) << c.name;
        expectDrawableLeaf(leaf, c.name);
        // Each entry is picked for as many values of G as its weight: its own
        // count when unscaled, its share of the bound when scaled.
        int64_t stored = 0;
        for (int32_t v : leaf.counts)
            stored += v;
        std::vector<int64_t> picks(c.binCounts.size(), 0);
        // drawnEntry maps each value g below the stored total to an entry, so picks[j] is entry
        // j's weight as a drawer sees it.
        for (int64_t g = 0; g < stored; ++g)
            ++picks[drawnEntry(leaf.counts, g)];
        for (size_t j = 0; j < c.binCounts.size(); ++j) {
            if (c.exact) {
                EXPECT_EQ(picks[j], c.binCounts[j]) << c.name << ", entry " << j;
            } else {
                // A scaled entry's share is its fraction of 32767; 2000000 of 2000006 samples
                // gives about 32766.9. Each entry may differ from its share by up to 1 +
                // kDirectionBins picks.
                double share = double(c.binCounts[j]) / total * 32767.0;
                EXPECT_NEAR(double(picks[j]), share, 1.0 + kDirectionBins)
                    << c.name << ", entry " << j;
            }
        }
    }
}

TEST(LeafHistogram, DirectionsMatchTheTrainersField) {
    const struct {
        int x, y, z;
        UnitDirection expected;
    } cases[] = {
        {80, 80, 40, {0, 0, 0}}, {0, 80, 40, {1, 0, 0}},   {159, 80, 40, {-1, 0, 0}},
        {80, 80, 0, {0, 0, 1}},  {80, 80, 79, {0, 0, -1}}, {0, 0, 0, {2.0 / 3, 2.0 / 3, 1.0 / 3}},
    };
    for (const auto& c : cases) {
        // The centre (80, 80, 40) gives the zero vector. From the corner (0, 0, 0) the offset (80,
        // 80, 40) has length 120, so the direction is exactly (2/3, 2/3, 1/3).
        UnitDirection d = directionTowardCentre(c.x, c.y, c.z);
        EXPECT_EQ(d.x, c.expected.x);
        EXPECT_EQ(d.y, c.expected.y);
        EXPECT_EQ(d.z, c.expected.z);
    }
    // Every direction lands in a bin whose lattice direction is close to it.
    for (int x = 0; x < 160; x += 7)
        for (int z = 0; z < 80; z += 5) {
            UnitDirection d = directionTowardCentre(x, 33, z);
            UnitDirection b = latticeDirection(directionBin(d));
            // A dot product above cos 15 degrees puts the bin's lattice direction within 15
            // degrees of the true direction.
            EXPECT_GT(d.x * b.x + d.y * b.y + d.z * b.z, std::cos(15.0 * M_PI / 180.0));
        }
}

}  // namespace
