// Growing the tree on disk: 50 passes from the root, each splitting the
// leaves that are large and mixed enough, with one variance-log line per leaf.
#pragma once

#include <string>

#include "trainer/training_set.h"
#include "trainer/tree_directory.h"
#include "trainer/tree_training.h"

// Leaves with a mean direction variance above this are split candidates.
constexpr double varianceThreshold = 0.3;
// ... and only when they hold more samples than this.
constexpr int32_t kMinimumSplitCount = 100;

// Computes DIR, opens "variancefile.txt" in tree and makes the growth passes,
// printing to ts.console and calling ts.passDone after each pass. Returns
// false, after a message and before any node file changes, when the log cannot
// be created, and stops early with false when a node file or the log cannot be
// written (ts.fault says why) or ts.cancelRequested asks it to (ts.cancelled);
// the node files on disk then still form a tree that a later run continues.
bool growTree(TrainingSet& ts, const TreeDirectory& tree);

// Visits the subtree at node: inner nodes are passed through (left first),
// after finishing a split that a killed run left unfinished; leaves are
// loaded, logged and, when candidates, searched (seeded by ts.searchSeed, or
// the clock without one) and split. Returns false,
// after a message naming the file, when a node file or the log cannot be
// written: the run must stop.
bool visitNode(TrainingSet& ts, const TreeDirectory& tree, const std::string& node);

// Fills Q, nQ and Qvar for node and prints its progress line: the root "0" by
// drawing the root sample set, any other node from its sample file in tree
// (adding its count to TOTAL). Returns false, after a message, when the sample
// file is missing or malformed; Q is then empty (nQ = 0, Qvar = 0), never stale.
bool loadNodeSamples(TrainingSet& ts, const TreeDirectory& tree, const std::string& node);

// Splits node by its split file in tree, printing the split and the children's
// variances: writes both children's sample files and removes the node's own.
// When the split file is unreadable or sends a probe outside an image the node
// is left as it is; when a child cannot be written the children and the split
// file are removed so the node stays a leaf. Returns success.
bool applySplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node);
