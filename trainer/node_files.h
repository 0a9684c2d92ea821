// The tree on disk: one text file per node, named after its path from the
// root. A leaf has a sample file ("<path>.info"), an inner node a split file
// ("<path>.parameter"); the root, while still a leaf, has neither and draws
// its samples from the training set.
#pragma once

#include <string>

#include "trainer/features.h"
#include "trainer/training_set.h"

// Longest node path whose file names fit the 100-character name buffer.
constexpr size_t kMaxNodePath = 89;

// Fills Q, nQ and Qvar for node and prints its progress line: the root "0" by
// drawing the root sample set, any other node from its sample file (adding
// its count to TOTAL). Returns false, after a message, when the sample file is
// missing or malformed; Q is then empty (nQ = 0, Qvar = 0), never stale.
bool loadNodeSamples(TrainingSet& ts, const std::string& node);

// Outcome of reading a sample file.
enum class SampleFileRead { kWhole, kMissing, kMalformed };

// Reads a sample file into Q, nQ and Qvar without printing or counting. When
// the file is missing or malformed, Q is left empty (nQ = 0, Qvar = 0) and
// fault says why.
SampleFileRead readSampleFile(TrainingSet& ts, const std::string& fileName, std::string& fault);

// Draws the root sample set from the sampling box of every image not left out
// into Q and sets nQ and Qvar. Returns false when Q cannot hold it.
bool buildRootSampleSet(TrainingSet& ts);

// Writes the first count samples of set with their direction variance.
// The file appears whole or not at all (written beside as "<name>.tmp",
// synced, then renamed); returns false after a message naming the file and the
// reason when it cannot be written, the previous file left in place.
bool writeSampleFile(const TrainingSet& ts, const std::string& fileName, const SampleSet& set,
                     int32_t count);

// Writes pair as one line "x1 y1 z1 x2 y2 z2 t"; whole or not at all.
bool writeSplitFile(const std::string& fileName, const ProbePair& pair);

// Reads a split file; false when it cannot be opened or does not hold six
// integers and a number.
bool readSplitFile(const std::string& fileName, ProbePair& pair);

// Whether a file of that name exists.
bool fileExists(const std::string& fileName);

// Makes the renames and removals done so far in the working directory
// durable. Returns false after a message when the sync fails.
bool syncWorkingDirectory();
