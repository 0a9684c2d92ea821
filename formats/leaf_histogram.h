// Turning the samples of a trainer leaf into the detector's leaf histogram.
//
// Binning: each sample's direction (the unit vector from the sample toward the
// crop centre (80, 80, 40), exactly as the trainer's direction field has it) goes
// to the nearest of 256 directions spread evenly over the sphere (a Fibonacci
// lattice, about 13 degrees apart). A walker moves 5 voxels per step and rounds
// each coordinate, so it cannot tell apart directions much closer than that; far
// coarser bins (such as the 26 lattice directions, 45 degrees apart) would bend
// its path. An entry does not point at its bin's centre but along the normalised
// mean of its samples' vectors, so binning groups directions without bending them.
// Samples at the centre itself carry the zero vector and get a bin of their own
// with direction (0, 0, 0): a walker that draws it stays where it is.
#pragma once

#include <cstdint>
#include <vector>

namespace tree_packing {

constexpr int kSphereDirections = 256;
constexpr int kStayBin = kSphereDirections;  // the zero vector's bin
constexpr int kDirectionBins = kSphereDirections + 1;

// The walker draws rand() % total with rand() <= 32767.
constexpr int32_t kMaxHistogramTotal = 32767;

struct DirectionBin {
    int64_t count = 0;
    double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
};

// Per-bin sample counts and vector sums of one set of samples.
struct DirectionBins {
    std::vector<DirectionBin> bins = std::vector<DirectionBin>(kDirectionBins);
    int64_t samples = 0;

    void addSample(int x, int y, int z);
    void add(const DirectionBins& other);
};

struct UnitDirection {
    double x, y, z;
};

// The unit vector from crop voxel (x, y, z) toward the centre (80, 80, 40), zero at
// the centre: dx = 80 - x and so on, divided by the length in double precision.
UnitDirection directionTowardCentre(int x, int y, int z);

// Bin of a unit vector: the nearest lattice direction, or kStayBin for the zero vector.
int directionBin(const UnitDirection& d);

// The lattice direction of bin b (0 <= b < kSphereDirections).
UnitDirection latticeDirection(int b);

struct HistogramEntry {
    double dx = 0.0, dy = 0.0, dz = 0.0;
    int32_t count = 0;
};

struct LeafHistogram {
    std::vector<HistogramEntry> entries;
    int64_t trailer = 0;  // the leaf's own number of samples
};

// One entry per non-empty bin, in bin order. Each entry gets a weight: its sample
// count, or, when the counts total more than kMaxHistogramTotal, its share of that
// total scaled down with at least 1 kept for every bin, so the total stays at most
// kMaxHistogramTotal and no direction is dropped.
//
// The stored counts are the weights with one unit moved from the first entry to the
// last. The walker picks the first entry whose running total reaches G = rand() %
// total, which gives entry 0 the values 0..counts[0] (one more than its count) and
// the last entry one fewer than its count; with the unit moved, each entry is picked
// for exactly as many values of G as its weight, so an entry of weight 1 in last
// place is still reachable. (The first count may therefore be stored as 0.)
//
// Bins with no samples at all give the single entry (0, 0, 0) with count 1.
// `trailer` becomes `ownSamples`, which may differ from bins.samples when the bins
// were borrowed from an ancestor.
LeafHistogram makeLeafHistogram(const DirectionBins& bins, int64_t ownSamples);

}  // namespace tree_packing
