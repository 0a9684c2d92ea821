// Growing one tree with the trainer program in a directory of its own, on a
// clock frozen at the tree's seed: every split search of the run then draws
// from that seed, so a tree is reproducible from its seed, and a run that was
// stopped continues where it stopped (the trainer resumes from its node files).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The trainer's growth passes; progress is reported after each.
constexpr int kTrainerPasses = 50;

struct GrowthRun {
    std::string quillane;     // the trainer program
    std::string dir;          // its working directory, holding voxel50_h1
    uint32_t seed = 0;        // calendar seconds the clock is frozen at
    std::string faketimeLib;  // libfaketime.so.1
};

// Where Debian's libfaketime lies, or "" when it is not installed.
std::string findFaketimeLibrary();

// Runs the trainer to its end, its console output into dir/quillane.log, and
// calls progress(pass) as each pass (1..50) completes. Fails with one line
// when the trainer cannot start or does not end with status 0 (its last line
// of output quoted).
bool growTree(const GrowthRun& run, const std::function<void(int pass)>& progress,
              std::string& error);
