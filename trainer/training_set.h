// The trainer's state, in four owners: the training volumes with their
// direction field (fixed once the run has started), the current node's
// samples with their split into children, the progress of the growth passes,
// and the control of a run (console, seeds, threads, progress and
// cancellation callbacks). TrainingSet bundles the four so that runs and tests
// stay independent of each other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/training_geometry.h"

// Samples: entry k names voxel (x[k], y[k], z[k]) of image image[k]. The count
// in use is kept beside the set (nQ, Lcount, Rcount).
struct SampleSet {
    std::unique_ptr<int16_t[]> image;
    std::unique_ptr<int16_t[]> x;
    std::unique_ptr<int16_t[]> y;
    std::unique_ptr<int16_t[]> z;
    int64_t capacity = 0;
};

// Unit vectors from every voxel towards its volume's centre. Every volume has
// the same size and centre, so all images carry the same field: it is held
// once, for one volume, and looked up by (x, y, z) alone (directionIndex).
struct DirectionField {
    std::unique_ptr<double[]> x;
    std::unique_ptr<double[]> y;
    std::unique_ptr<double[]> z;
};

// Per-image factors applied to the probe offsets of each axis.
struct SpacingFactors {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
};

// The training volumes and what is derived from them alone. Filled at
// start-up (sizes, voxels, DIR, spacing) and only read after that.
struct TrainingVolumes {
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t sizeZ = 0;
    int32_t imageCount = 0;
    int32_t boxX = 0;
    int32_t boxY = 0;
    int32_t boxZ = 0;

    std::vector<int32_t> imageSizeX;
    std::vector<int32_t> imageSizeY;
    std::vector<int32_t> imageSizeZ;
    // Voxel (x, y, z) of image i at x + sizeX * (y + sizeY * (z + sizeZ * i)).
    // Shared, so that the trees of one model grow from one copy of the crops.
    std::shared_ptr<uint8_t[]> voxels;
    // heldOut[i] != 0: image i is never sampled (calibration scans).
    std::vector<char> heldOut;
    DirectionField DIR;
    SpacingFactors SpacingScale;

    int64_t voxelCount() const { return int64_t{sizeX} * sizeY * sizeZ * imageCount; }
    int64_t voxelIndex(int32_t image, int32_t x, int32_t y, int32_t z) const {
        return x + int64_t{sizeX} * (y + int64_t{sizeY} * (z + int64_t{sizeZ} * image));
    }
    // Index of voxel (x, y, z), of any image, in the DIR arrays.
    int64_t directionIndex(int32_t x, int32_t y, int32_t z) const {
        return x + int64_t{sizeX} * (y + int64_t{sizeY} * int64_t{z});
    }
};

// The node being processed: its samples Q with their features F and
// variance, and their split into the left and right child QL and QR.
struct SamplePartition {
    SampleSet Q;
    SampleSet QL;
    SampleSet QR;
    int32_t nQ = 0;
    int32_t Lcount = 0;
    int32_t Rcount = 0;

    // F[k]: feature of Q's entry k for the offsets last evaluated.
    std::unique_ptr<double[]> F;
    // Direction variance of Q (a sum over the samples, not a mean).
    double Qvar = 0.0;

    // Samples of Q whose feature F is below t go to QL, all others (also NaN
    // features) to QR, each keeping Q's order; sets Lcount and Rcount.
    void split(float t);
    // No samples: nQ = 0, Qvar = 0.
    void clear() {
        nQ = 0;
        Qvar = 0.0;
    }
};

// What the growth passes count and log.
struct GrowthProgress {
    // Counts of all sample files read since the start; never reset.
    int64_t TOTAL = 0;
    // Leaves of the current growth pass that were not split candidates.
    int32_t LEAFCNT = 0;
    // The variance log, open during the growth passes.
    std::FILE* varianceFile = nullptr;
    // The fault that stopped the growth passes, one line; "" when none did.
    std::string fault;
};

// How a run is steered and where its console text goes.
struct GrowthControl {
    // The trainer's console text: progress lines, splits, faults.
    std::FILE* console = stdout;
    // Seed of each split search; null: the calendar clock at that moment.
    std::function<uint32_t()> searchSeed;
    // Threads of each split search; 0: platform::workerCount().
    int searchThreads = 0;
    // Called after each completed growth pass (1..kGrowthPasses).
    std::function<void(int pass)> passDone;
    // Asked before each split search and pass; true stops the run there,
    // leaving a tree on disk that a later run continues.
    std::function<bool()> cancelRequested;
    // Set when the run stopped because cancelRequested said so.
    bool cancelled = false;
};

struct TrainingSet : TrainingVolumes, SamplePartition, GrowthProgress, GrowthControl {};

// Directory of the training-set file, fixed at build time ("" = working directory).
std::string trainingSetPath();

// Sets the fixed sizes of the training data.
void setFixedSizes(TrainingVolumes& volumes);

// Allocates every buffer for the sizes already set in ts, with room for
// sampleCapacity entries in each sample set and in F, and holds out the
// images of isHeldOutSlot. The buffers are not cleared. Returns false when an
// allocation fails.
bool allocateBuffers(TrainingSet& ts, int64_t sampleCapacity);

// Sets the fixed sizes and allocates every buffer for the worst case, saying so on ts.console;
// returns false, after a line there, when memory runs out.
bool initBuffers(TrainingSet& ts);

// Reads the training-set file into the voxel store, counting the images on console. Returns
// false, after one line there naming the file and the fault, when it is missing or too short.
bool loadTrainingSet(TrainingVolumes& volumes, const std::string& path,
                     std::FILE* console = stdout);

// Every spacing factor 1.0.
void initSpacingScale(TrainingVolumes& volumes);
