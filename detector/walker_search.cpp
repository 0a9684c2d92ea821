// Random walkers guided by the trees, and the choice of the best tree.
#include "detector/walker_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/parallel.h"

#include "platform/random15.h"
#include "platform/threads.h"

namespace {

constexpr double kStepLength = 5.0;
// A tree's result when no walker was offered (every walk offers
// kWalkersPerTree, so only an empty BestWalker reports it). It lies far above
// any walker's variance (200 steps of 5 voxels keep a walker within 1000 voxels
// of its start) and below kNoVariance, so that even such a tree still wins
// over having no tree: not kNoVariance's role, and neither value may change.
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

void BestWalker::offer(const WalkerPath& path) {
    if (!chosen_ || best_.variance > path.variance) {
        chosen_ = true;
        best_ = path;
    }
}

WalkResult BestWalker::result() const {
    WalkResult result;
    result.variance = chosen_ ? best_.variance : kInitialBestVariance;
    const double meanX = best_.sumX / 200.0, meanY = best_.sumY / 200.0, meanZ = best_.sumZ / 200.0;
    result.pos.x = static_cast<int32_t>(meanX + 0.5);
    result.pos.y = static_cast<int32_t>(meanY + 0.5);
    result.pos.z = static_cast<int32_t>(meanZ + 0.5);
    result.mean = {meanX, meanY, meanZ};
    return result;
}

namespace {

// The trees findLandmark walks, in order: those loaded, up to treeCount.
std::vector<int32_t> treesToWalk(const WalkerSearch& s) {
    std::vector<int32_t> walked;
    for (int32_t t = 0; t < s.treeCount && t < static_cast<int32_t>(s.trees.size()); ++t)
        if (s.trees[t] && s.trees[t]->root) walked.push_back(t);
    return walked;
}

// The best tree's walk; with no tree to walk, the origin and kNoVariance.
Detection bestOf(const std::vector<int32_t>& walked, const std::vector<WalkResult>& results) {
    Detection result;
    result.variance = kNoVariance;
    for (size_t k = 0; k < walked.size(); ++k) {
        if (result.variance > results[k].variance) {
            result.pos = results[k].pos;
            result.mean = results[k].mean;
            result.variance = results[k].variance;
            result.tree = walked[k];
        }
    }
    // The runner-up: the least variance among the trees that did not win.
    double runnerUp = kNoVariance;
    for (size_t k = 0; k < walked.size(); ++k)
        if (walked[k] != result.tree && runnerUp > results[k].variance) {
            runnerUp = results[k].variance;
            result.otherMean = results[k].mean;
            result.otherTree = walked[k];
        }
    return result;
}

}  // namespace

Detection WalkerSearch::findLandmarkInOrder(uint32_t seed) const {
    platform::srand(seed);
    const std::vector<int32_t> walked = treesToWalk(*this);
    std::vector<WalkResult> results;
    for (int32_t t : walked)
        results.push_back(walk(*trees[t], dimX / 2, dimY / 2));
    return bestOf(walked, results);
}

Detection WalkerSearch::findLandmark(uint32_t seed, int threads) const {
    // Every walker draws kDrawsPerWalker values, so walker i of the whole
    // sequence starts from the seed's state moved on by i walkers: walkers can
    // run anywhere and be compared afterwards in order.
    const std::vector<int32_t> walked = treesToWalk(*this);
    const int walkers = static_cast<int>(walked.size()) * kWalkersPerTree;
    std::vector<WalkerPath> paths(static_cast<size_t>(walkers));
    struct Context {
        const WalkerSearch* search;
        const std::vector<int32_t>* walked;
        WalkerPath* paths;
        int walkers, parts;
        uint32_t seed;
    } context{this, &walked, paths.data(), walkers, 1, seed};
    context.parts = std::max(1, std::min(platform::workerCount(threads), walkers));
    runPartsOnThreads(
        context.parts,
        [](const void* p, int k) {
            const Context& c = *static_cast<const Context*>(p);
            const int first = static_cast<int>(int64_t{c.walkers} * k / c.parts);
            const int end = static_cast<int>(int64_t{c.walkers} * (k + 1) / c.parts);
            platform::Random15 gen;
            gen.seed(c.seed);
            gen.skip(static_cast<uint64_t>(first) * kDrawsPerWalker);
            const WalkerSearch& s = *c.search;
            for (int i = first; i < end; ++i) {
                const Tree& tree = *s.trees[(*c.walked)[i / kWalkersPerTree]];
                c.paths[i] = s.runWalker(tree, s.dimX / 2, s.dimY / 2, gen);
            }
        },
        &context);

    std::vector<WalkResult> results;
    for (size_t k = 0; k < walked.size(); ++k) {
        BestWalker best;
        for (int w = 0; w < kWalkersPerTree; ++w)
            best.offer(paths[k * kWalkersPerTree + w]);
        results.push_back(best.result());
    }
    // The process-wide generator as the walkers in order would leave it.
    platform::Random15 after;
    after.seed(seed);
    after.skip(static_cast<uint64_t>(walkers) * kDrawsPerWalker);
    platform::srand(after.state);
    return bestOf(walked, results);
}

WalkResult WalkerSearch::walk(const Tree& tree, int32_t cx, int32_t cy) const {
    platform::Random15 gen;
    gen.seed(platform::randState());
    BestWalker best;
    for (int walker = 0; walker < kWalkersPerTree; ++walker)
        best.offer(runWalker(tree, cx, cy, gen));
    platform::srand(gen.state);
    return best.result();
}

WalkerPath WalkerSearch::runWalker(const Tree& tree, int32_t cx, int32_t cy,
                                   platform::Random15& gen) const {
    AxisVariance axisX, axisY, axisZ;

    // Start positions are clamped into the volume; for 512 x 512 slices
    // they lie inside already.
    int32_t x0 = clampInto(cx + 50 - gen.next() % 100, dimX);
    int32_t y0 = clampInto(cy + 50 - gen.next() % 100, dimY);
    int32_t z0 = 140 - gen.next() % 60;
    if (z0 >= dimZ) z0 = dimZ - 1;
    if (z0 < 0) z0 = 5;
    z0 = clampInto(z0, dimZ);

    int32_t x = x0, y = y0, z = z0;
    WalkerPath path;
    for (int step = 0; step < kStepsPerWalker; ++step) {
        const LeafHistogram& leaf = descend(tree, x, y, z).leaf;
        // Every step takes one random value. At a leaf with nothing to draw
        // the walker stays where it is for this step.
        int32_t j = drawLeafEntry(leaf, gen.next());
        if (j >= 0) {
            x = moveCoordinate(leaf.dx[j], x, x0, dimX);
            y = moveCoordinate(leaf.dy[j], y, y0, dimY);
            z = moveCoordinate(leaf.dz[j], z, z0, dimZ);
        }
        path.sumX += x;
        path.sumY += y;
        path.sumZ += z;
        addPosition(axisX, x);
        addPosition(axisY, y);
        addPosition(axisZ, z);
    }

    float variance = (axisVariance(axisX) + axisVariance(axisY)) + axisVariance(axisZ);
    path.variance = variance;
    return path;
}
