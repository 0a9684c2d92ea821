// The detector's CT volume: normalised 8-bit voxels for the search and the
// label copy that the viewer shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct WalkerSearch;
struct LandmarkPos;

constexpr int kFileNameChars = 100;  // 99 characters and the terminating zero

// Names of the size file and the voxel file that Volume::load reads.
extern char sizeFileName[kFileNameChars];
extern char voxelFileName[kFileNameChars];

// Value that marks a landmark voxel in the labels.
constexpr int32_t kLandmarkLabel = -1;

struct Volume {
    WalkerSearch* search = nullptr;
    int32_t dimX = 0, dimY = 0, dimZ = 0;
    std::vector<uint8_t> voxels;  // normalised, later denoised in place
    std::vector<int32_t> labels;  // normalised copy taken before denoising, marked
    char pathBuffer[kFileNameChars] = {};
    std::FILE* file = nullptr;
    int32_t slice = 0;

    // Reads sizeFileName and voxelFileName and normalises the voxels,
    // reporting each stage. On a missing, short or unusable file prints why and
    // returns false; the volume is then unusable.
    bool load();

    // Smooths voxels in place with the edge-preserving filter.
    void denoise();

    // Writes kLandmarkLabel into the labels of a disc of radius 4 around pos,
    // within its slice, clipped to the volume.
    void markLandmark(const LandmarkPos& pos);

    // Pages through the label slices in a window until q (or the window is
    // closed). Without a display prints that the viewer could not open.
    void showSlices();

    int64_t voxelCount() const { return static_cast<int64_t>(dimX) * dimY * dimZ; }
};
