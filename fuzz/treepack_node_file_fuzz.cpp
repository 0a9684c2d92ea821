// The tree packer's readers of the trainer's node files on hostile input, and the
// leaf record it makes from a sample file that reads.
//
// Input: a selector byte (even: sample file, odd: split file), then the file.
#include <cmath>

#include "formats/packed_tree.h"
#include "fuzz/fuzz_support.h"

using namespace tree_packing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::enterScratchDirectory();
    if (size < 1) return 0;
    // The selector's low bit picks the reader, and everything after it becomes the file "node". A
    // one-byte input writes an empty file.
    const bool splitFile = (data[0] & 1) != 0;
    fuzz::writeFile("node", data + 1, size - 1);
    std::string error;

    if (splitFile) {
        ProbePair probe;
        if (readSplitFile("node", probe, error)) {
            fuzz::require(std::isfinite(probe.threshold), "threshold is finite");
            // All six probe offsets must lie within plus or minus kMaxProbeOffset.
            for (int32_t v : {probe.x1, probe.y1, probe.z1, probe.x2, probe.y2, probe.z2})
                fuzz::require(v >= -kMaxProbeOffset && v <= kMaxProbeOffset, "offset in range");
        } else {
            fuzz::require(!error.empty(), "a rejected split file is explained");
        }
        return 0;
    }

    std::vector<NodeSample> samples;
    if (!readSampleFile("node", samples, error)) {
        fuzz::require(!error.empty(), "a rejected sample file is explained");
        return 0;
    }
    DirectionBins bins;
    // Every sample read must lie inside the scan count and crop box before it is added to the
    // direction bins.
    for (const NodeSample& s : samples) {
        fuzz::require(s.image >= 0 && s.image < kMaximumTrainingScans && s.x >= 0 && s.x < kCropX &&
                          s.y >= 0 && s.y < kCropY && s.z >= 0 && s.z < kCropZ,
                      "sample inside the training set");
        bins.addSample(s.x, s.y, s.z);
    }
    PackedNode leaf;
    leaf.isLeaf = true;
    // The leaf is built with the number of samples read as its total. Its entries are then checked
    // for negative counts and summed.
    leaf.leaf = makeLeafHistogram(bins, static_cast<int64_t>(samples.size()));
    int64_t total = 0;
    for (const HistogramEntry& e : leaf.leaf.entries) {
        fuzz::require(e.count >= 0, "entry counts are not negative");
        total += e.count;
    }
    fuzz::require(total > 0 && total <= kMaxHistogramTotal, "the walker can draw from the leaf");
    const std::vector<unsigned char> bytes = encodeTree(leaf);
    // A leaf record is 13 bytes plus 28 per entry. For example, 3 entries give 97 bytes.
    fuzz::require(bytes.size() == 13 + 28 * leaf.leaf.entries.size(), "leaf record length");
    return 0;
}
