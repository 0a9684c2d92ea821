// Finishing what a killed run left half done on disk. A split is carried out
// as: split file (written beside, then renamed: the commit point), the two
// children's sample files (each beside, then renamed), a directory sync, and
// last the removal of the node's own sample file. Every state a kill can
// leave is therefore one of:
// - leaf with a temporary beside it ("<name>.tmp-XXXXXX", of any process, or
//   "<name>.tmp" from older trainers): the split never committed; the
//   leftovers are removed before the leaf is searched again (no reader opens
//   temporaries);
// - split file, node's own samples still there (for the root, whose samples
//   come from the training set: a child without any node file): the split
//   committed but did not finish; the children are made again from the node's
//   samples and the stored split, which yields exactly the same files, and
//   the temporaries beside them are removed.
#pragma once

#include <cstdio>
#include <string>

#include "trainer/training_set.h"
#include "trainer/tree_directory.h"

// Whether inner node (one with a split file) has a split that a kill
// interrupted before its children were written and its samples removed.
bool splitUnfinished(const TreeDirectory& tree, const std::string& node);

// Writes node's children again from its samples and its split file and then
// removes its own sample file and the temporaries of the split, printing one line saying so. When
// the node's samples or split file cannot be read it says why and leaves every file as it is.
// Returns false only when a node file could not be written or removed.
bool finishInterruptedSplit(TrainingSet& ts, const TreeDirectory& tree, const std::string& node);

// Removes, before leaf node is searched, the files an uncommitted split of it
// may have left: its children's sample files and the temporary files of its
// split and children. Prints one line when it removed anything.
void removeUncommittedSplit(const TreeDirectory& tree, const std::string& node,
                            std::FILE* console = stdout);
