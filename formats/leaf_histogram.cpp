/*
 * Builds the detector's leaf histograms from trainer samples. Each sample's unit vector toward the
 * crop centre goes to the nearest point of a 256-point Fibonacci lattice, which is built once and
 * cached. DirectionBins accumulates a count and a vector sum per bin, and add() merges another set
 * bin by bin. makeLeafHistogram then turns the bins into one entry per non-empty bin, pointing
 * along the normalised mean vector. It scales the counts into the walker's draw range and moves
 * one unit from the first entry to the last.
 */
#include "formats/leaf_histogram.h"

#include <array>
#include <cmath>

namespace tree_packing {

namespace {

constexpr int kCentreX = 80, kCentreY = 80, kCentreZ = 40;

std::array<UnitDirection, kSphereDirections> makeLattice() {
    std::array<UnitDirection, kSphereDirections> lattice{};
    // The golden angle, π(3 − √5), about 2.39996 radians.
    const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < kSphereDirections; ++i) {
        // The z values are bin midpoints spread evenly over (−1, 1): i = 0 gives 1 − 1/256, so no
        // point lies on a pole.
        double z = 1.0 - (2.0 * i + 1.0) / kSphereDirections;
        double r = std::sqrt(1.0 - z * z);
        double phi = goldenAngle * i;
        lattice[i] = {r * std::cos(phi), r * std::sin(phi), z};
    }
    return lattice;
}

const std::array<UnitDirection, kSphereDirections>& lattice() {
    // The table is built on the first call only.
    static const std::array<UnitDirection, kSphereDirections> table = makeLattice();
    return table;
}

}  // namespace

UnitDirection directionTowardCentre(int x, int y, int z) {
    int32_t dx = kCentreX - x, dy = kCentreY - y, dz = kCentreZ - z;
    int32_t s = dx * dx + dy * dy + dz * dz;
    double length = std::sqrt(static_cast<double>(s));
    // Zero length occurs only at exactly (80, 80, 40); that zero vector is what directionBin maps
    // to kStayBin.
    if (length == 0.0) return {0.0, 0.0, 0.0};
    return {dx / length, dy / length, dz / length};
}

UnitDirection latticeDirection(int b) {
    return lattice()[b];
}

int directionBin(const UnitDirection& d) {
    if (d.x == 0.0 && d.y == 0.0 && d.z == 0.0) return kStayBin;
    const auto& table = lattice();
    int best = 0;
    // −2 is below any dot product of unit vectors, so lattice point 0 is always a candidate. Ties
    // keep the lower index.
    double bestDot = -2.0;
    for (int i = 0; i < kSphereDirections; ++i) {
        double dot = table[i].x * d.x + table[i].y * d.y + table[i].z * d.z;
        if (dot > bestDot) {
            bestDot = dot;
            best = i;
        }
    }
    return best;
}

void DirectionBins::addSample(int x, int y, int z) {
    UnitDirection d = directionTowardCentre(x, y, z);
    DirectionBin& bin = bins[directionBin(d)];
    ++bin.count;
    bin.sumX += d.x;
    bin.sumY += d.y;
    bin.sumZ += d.z;
    ++samples;
}

void DirectionBins::add(const DirectionBins& other) {
    for (int b = 0; b < kDirectionBins; ++b) {
        bins[b].count += other.bins[b].count;
        bins[b].sumX += other.bins[b].sumX;
        bins[b].sumY += other.bins[b].sumY;
        bins[b].sumZ += other.bins[b].sumZ;
    }
    samples += other.samples;
}

LeafHistogram makeLeafHistogram(const DirectionBins& bins, int64_t ownSamples) {
    LeafHistogram leaf;
    leaf.trailer = ownSamples;

    int64_t total = 0;
    int64_t nonEmpty = 0;
    for (const DirectionBin& bin : bins.bins) {
        total += bin.count;
        if (bin.count > 0) ++nonEmpty;
    }
    if (total == 0) {
        // With no samples, the single stay entry of count 1 still gives the walker a total of 1 to
        // draw from.
        leaf.entries.push_back({0.0, 0.0, 0.0, 1});
        return leaf;
    }
    // Scale only when needed: 1 for each bin plus its share of what is left keeps
    // the total within bounds (nonEmpty <= kDirectionBins, far below the bound).
    const bool scale = total > kMaxHistogramTotal;
    const int64_t spare = kMaxHistogramTotal - nonEmpty;

    for (int b = 0; b < kDirectionBins; ++b) {
        const DirectionBin& bin = bins.bins[b];
        if (bin.count == 0) continue;
        HistogramEntry e;
        if (b != kStayBin) {
            double length =
                std::sqrt(bin.sumX * bin.sumX + bin.sumY * bin.sumY + bin.sumZ * bin.sumZ);
            if (length > 0.0) {
                e.dx = bin.sumX / length;
                e.dy = bin.sumY / length;
                e.dz = bin.sumZ / length;
            } else {  // cannot happen within one bin; keep the bin's own direction
                UnitDirection d = latticeDirection(b);
                e.dx = d.x;
                e.dy = d.y;
                e.dz = d.z;
            }
        }
        // Example: bins of 30000 and 10000 give total 40000 and spare 32765. The weights become 1
        // + 24573 = 24574 and 1 + 8191 = 8192, totalling 32766, which is within the 32767 bound.
        e.count = static_cast<int32_t>(scale ? 1 + bin.count * spare / total : bin.count);
        leaf.entries.push_back(e);
    }
    if (leaf.entries.size() > 1) {
        // With a single entry the draw always picks it, so no unit is moved.
        leaf.entries.front().count -= 1;
        leaf.entries.back().count += 1;
    }
    return leaf;
}

}  // namespace tree_packing
