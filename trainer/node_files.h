// The tree on disk: one text file per node, named after its path from the
// root. A leaf has a sample file ("<path>.info"), an inner node a split file
// ("<path>.parameter"); the root, while still a leaf, has neither and draws
// its samples from the training set. The file texts are read and written by
// formats/node_file; this is where the trainer puts them into its state.
#pragma once

#include <string>

#include "formats/probe_pair.h"
#include "trainer/training_set.h"
#include "trainer/tree_directory.h"

// Longest node path whose file names fit the 100-character name buffer.
constexpr size_t kMaxNodePath = 89;

// Outcome of reading a sample file.
enum class SampleFileRead { kWhole, kMissing, kMalformed };

// Reads the sample file at path into Q, nQ and Qvar without printing or
// counting. Every sample must lie in the root sampling box of an image. When
// the file is missing or malformed, Q is left empty (nQ = 0, Qvar = 0) and
// fault says why.
SampleFileRead readSampleFile(SamplePartition& node, const TrainingVolumes& volumes,
                              const std::string& path, std::string& fault);

// How many samples the root sample set of volumes holds.
int64_t rootSampleCount(const TrainingVolumes& volumes);

// Draws the root sample set from the sampling box of every image not left out
// into Q and sets nQ and Qvar. Returns false, Q left empty, when Q cannot hold
// it.
bool buildRootSampleSet(TrainingSet& ts);

// Writes the first count samples of set with their direction variance to
// path. The file appears whole or not at all (written beside under a name
// unique to the process, synced, renamed, and the directory synced); returns
// "" or, the previous file left in place, one line naming the file and the
// reason.
std::string writeSampleFile(const TrainingVolumes& volumes, const std::string& path,
                            const SampleSet& set, int32_t count);

// Writes pair as one line "x1 y1 z1 x2 y2 z2 t"; whole or not at all, as above.
std::string writeSplitFile(const std::string& path, const ProbePair& pair);

// Reads a split file; false when it cannot be read or does not hold exactly
// six offsets in range and a finite threshold.
bool readSplitFile(const std::string& path, ProbePair& pair);

// Whether a file of that path exists.
bool fileExists(const std::string& path);

// Makes the renames and removals done so far in tree durable. Returns "" or
// the fault.
std::string syncTreeDirectory(const TreeDirectory& tree);
