// Random walkers guided by the trees, and the choice of the best tree.
#include "detector/walker_search.h"

#include <cmath>

#include "platform/random15.h"

namespace {

constexpr double kStepLength = 5.0;
constexpr double kInitialBestVariance = 999999999.0;

int32_t clampInto(int32_t v, int32_t size) {
    if (v < 0) return 0;
    if (v >= size) return size - 1;
    return v;
}

void addPosition(AxisVariance& a, int32_t position) {
    float v = static_cast<float>(position);
    if (a.count == 0.0f) a.shift = v;
    a.count += 1.0f;
    float d = v - a.shift;
    a.sum += d;
    a.sumSq += d * d;
}

float axisVariance(const AxisVariance& a) {
    return (a.sumSq - a.sum * a.sum / a.count) / (a.count - 1.0f);
}

}  // namespace

int32_t drawLeafEntry(const LeafHistogram& leaf, int r) {
    int64_t total = 0;  // 64 bits: counts from a file may not overflow the sum
    for (int32_t j = 0; j < leaf.entryCount; ++j)
        total += leaf.counts[j];
    if (total <= 0) return -1;
    int64_t g = r % total;
    int64_t running = 0;
    for (int32_t j = 0; j < leaf.entryCount; ++j) {
        running += leaf.counts[j];
        if (running >= g) return j;
    }
    return leaf.entryCount - 1;  // not reached: the full total exceeds g
}

int32_t moveCoordinate(double direction, int32_t position, int32_t start, int32_t size) {
    double moved = (kStepLength * direction + position) + 0.5;
    // Truncation toward zero lands inside 0..size-1 exactly when moved lies in
    // (-1, size); tested before converting, which is undefined outside int32 or for NaN.
    if (!(moved > -1.0 && moved < size)) return start;
    return static_cast<int32_t>(moved);
}

Detection WalkerSearch::findLandmark(uint32_t seed) const {
    platform::srand(seed);

    // With no tree to walk there is no result; the origin is returned then.
    Detection result;
    result.variance = kNoVariance;
    for (int32_t t = 0; t < treeCount && t < static_cast<int32_t>(trees.size()); ++t) {
        if (!trees[t] || !trees[t]->root) continue;
        const WalkResult walked = walk(*trees[t], dimX / 2, dimY / 2);
        if (result.variance > walked.variance) {
            result.pos = walked.pos;
            result.variance = walked.variance;
            result.tree = t;
        }
    }
    return result;
}

WalkResult WalkerSearch::walk(const Tree& tree, int32_t cx, int32_t cy) const {
    double bestVariance = kInitialBestVariance;
    bool chosen = false;
    double bestMeanX = 0.0, bestMeanY = 0.0, bestMeanZ = 0.0;

    for (int walker = 0; walker < kWalkersPerTree; ++walker) {
        AxisVariance axisX, axisY, axisZ;

        // Start positions are clamped into the volume; for 512 x 512 slices
        // they lie inside already.
        int32_t x0 = clampInto(cx + 50 - platform::rand() % 100, dimX);
        int32_t y0 = clampInto(cy + 50 - platform::rand() % 100, dimY);
        int32_t z0 = 140 - platform::rand() % 60;
        if (z0 >= dimZ) z0 = dimZ - 1;
        if (z0 < 0) z0 = 5;
        z0 = clampInto(z0, dimZ);

        int32_t x = x0, y = y0, z = z0;
        double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
        for (int step = 0; step < kStepsPerWalker; ++step) {
            const LeafHistogram& leaf = descend(tree, x, y, z).leaf;
            // Every step takes one random value. At a leaf with nothing to draw
            // the walker stays where it is for this step.
            int32_t j = drawLeafEntry(leaf, platform::rand());
            if (j >= 0) {
                x = moveCoordinate(leaf.dx[j], x, x0, dimX);
                y = moveCoordinate(leaf.dy[j], y, y0, dimY);
                z = moveCoordinate(leaf.dz[j], z, z0, dimZ);
            }
            sumX += x;
            sumY += y;
            sumZ += z;
            addPosition(axisX, x);
            addPosition(axisY, y);
            addPosition(axisZ, z);
        }

        float variance = (axisVariance(axisX) + axisVariance(axisY)) + axisVariance(axisZ);
        double v = variance;
        if (!chosen || bestVariance > v) {
            chosen = true;
            bestVariance = v;
            bestMeanX = sumX / 200.0;
            bestMeanY = sumY / 200.0;
            bestMeanZ = sumZ / 200.0;
        }
    }

    WalkResult result;
    result.pos.x = static_cast<int32_t>(bestMeanX + 0.5);
    result.pos.y = static_cast<int32_t>(bestMeanY + 0.5);
    result.pos.z = static_cast<int32_t>(bestMeanZ + 0.5);
    result.variance = bestVariance;
    return result;
}
