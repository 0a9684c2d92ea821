// How the walker's draw picks among a leaf's entries, and a check of what the
// walkers rely on; shared by the leaf histogram tests and treepack's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/tree_file.h"

namespace test_support {

// The entry that the walker's draw picks for G: the first whose running total of
// counts reaches G.
inline int drawnEntry(const std::vector<int32_t>& counts, int64_t g) {
    int64_t running = 0;
    for (size_t j = 0; j < counts.size(); ++j) {
        running += counts[j];
        if (running >= g) return static_cast<int>(j);
    }
    return -1;
}

// How many of the draws rand() % total, over every rand() value 0..32767, pick
// each entry.
inline std::vector<int64_t> drawsPerEntry(const std::vector<int32_t>& counts) {
    int64_t total = 0;
    for (int32_t c : counts)
        total += c;
    std::vector<int64_t> draws(counts.size(), 0);
    for (int r = 0; r <= 32767; ++r)
        ++draws[drawnEntry(counts, r % total)];
    return draws;
}

// Checks what the walkers rely on: a positive total within the draw's range,
// unit directions (or the zero vector), and every entry drawable.
inline void expectDrawableLeaf(const LeafHistogram& leaf, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_GE(leaf.entryCount, 1);
    int64_t total = 0;
    for (int32_t j = 0; j < leaf.entryCount; ++j) {
        EXPECT_GE(leaf.counts[j], 0);
        total += leaf.counts[j];
        double length =
            std::sqrt(leaf.dx[j] * leaf.dx[j] + leaf.dy[j] * leaf.dy[j] + leaf.dz[j] * leaf.dz[j]);
        if (length != 0.0) {
            EXPECT_NEAR(length, 1.0, 1e-12);
        }
    }
    EXPECT_GE(total, 1);
    EXPECT_LE(total, 32767);
    std::vector<int64_t> draws = drawsPerEntry(leaf.counts);
    for (int32_t j = 0; j < leaf.entryCount; ++j)
        EXPECT_GT(draws[j], 0) << "entry " << j;
}

}  // namespace test_support
