// Readers of the trainer's node files for packing a tree (train and treepack):
// the shared node-file parser with each fault worded as a one-line message.
//   split file  "<node>.parameter": x1 y1 z1 x2 y2 z2 threshold
//   sample file "<node>.info":      count variance, then count records "image x y z"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/node_file.h"
#include "formats/probe_pair.h"
#include "formats/training_geometry.h"

namespace tree_packing {

struct NodeSample {
    int16_t image = 0, x = 0, y = 0, z = 0;
};

// Fill the output and return true, or return false with a message (without the
// node's name; the caller adds it).
bool readSplitFile(const std::string& path, ProbePair& probe, std::string& error);
bool readSampleFile(const std::string& path, std::vector<NodeSample>& samples, std::string& error);

}  // namespace tree_packing
