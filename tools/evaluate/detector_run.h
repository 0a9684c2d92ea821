// Running the detector on one volume in a working directory of its own.
#pragma once

#include <cstdint>
#include <string>

struct DetectorRun {
    std::string ferrowin;  // the program; a name without '/' is looked up in PATH
    std::string treesDir;  // holds h00.bin, h00_size.bin, h01.bin, h01_size.bin
};

struct DetectorResult {
    int32_t x = 0, y = 0, z = 0;
    double seconds = 0.0;
};

// Links the four tree files and the volume (as ct_001_size.bin and ct_001.bin)
// into a fresh temporary directory, runs the detector there with no display (so
// it does not open its viewer) and stdin from /dev/null, reads the landmark from
// its "Landmark_Pos: ( x, y, z )" line and removes the directory again. Fails
// with a one-line message when the detector cannot start, ends with a non-zero
// status or a signal, or prints no landmark.
bool runDetector(const DetectorRun& run, const std::string& sizePath, const std::string& voxelPath,
                 DetectorResult& result, std::string& error);

// The landmark in the detector's output, or false when there is none.
bool parseLandmarkLine(const std::string& output, int32_t& x, int32_t& y, int32_t& z);
