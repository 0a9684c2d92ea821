// The detector's CT volume: normalised 8-bit voxels for the search and the
// label copy that the viewer shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LandmarkPos;

// Value that marks a landmark voxel in the labels.
constexpr int32_t kLandmarkLabel = -1;

enum class VolumeLoadStage {
    ReadingSize,    // about to read the size file
    SizeRead,       // the dimensions are known and usable
    ReadingVoxels,  // about to read the voxel file
    VoxelsRead,     // the raw voxels are in; normalising next
    Normalized,
};
using VolumeLoadObserver = std::function<void(VolumeLoadStage stage)>;

struct Volume {
    int32_t dimX = 0, dimY = 0, dimZ = 0;
    std::vector<uint8_t> voxels;  // normalised, later denoised in place
    std::vector<int32_t> labels;  // normalised copy taken before denoising, marked

    // Reads the size file and the voxel file and normalises the voxels, telling
    // observer of each stage. Returns "" or the fault as one line (naming the
    // file where the fault concerns its content); the volume is then unusable.
    std::string load(const std::string& sizePath, const std::string& voxelPath,
                     const VolumeLoadObserver& observer = {});

    // Writes kLandmarkLabel into the labels of a disc of radius 4 around pos,
    // within its slice, clipped to the volume.
    void markLandmark(const LandmarkPos& pos);

    // Pages through the label slices in a window until q (or the window is
    // closed). Without a display prints that the viewer could not open.
    void showSlices();

    int64_t voxelCount() const { return static_cast<int64_t>(dimX) * dimY * dimZ; }
};
