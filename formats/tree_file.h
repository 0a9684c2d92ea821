// The detector's tree file and its size file.
//
// The size file holds the tree file's length in bytes as one little-endian
// int32 (bytes after it are ignored). The tree file holds node records in
// preorder (node, left subtree, right subtree), little-endian, no padding:
// a split record is a flag byte other than '1', the six probe offsets as int32
// and the threshold as float32; a leaf record is the flag byte '1', the entry
// count n as int32, n dx, n dy, n dz as float64, n counts as int32 and an
// 8-byte trailer kept as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/probe_pair.h"

constexpr uint8_t kLeafRecordFlag = '1';
constexpr uint8_t kSplitRecordFlag = '0';
constexpr int32_t kSplitRecordBytes = 1 + 28;

// The payload of a leaf: entryCount directions (dx, dy, dz, in voxel units)
// with a weight each, and the trailer.
struct LeafHistogram {
    int32_t entryCount = 0;
    uint64_t trailer = 0;
    std::vector<double> dx, dy, dz;
    std::vector<int32_t> counts;
};

// One leaf entry, as the writers take them.
struct LeafEntry {
    double dx, dy, dz;
    int32_t count;
};

// Writing: records appended to a tree file's bytes.
void appendSplitRecord(std::vector<uint8_t>& out, const ProbePair& probe,
                       uint8_t flag = kSplitRecordFlag);
void appendLeafRecord(std::vector<uint8_t>& out, const std::vector<LeafEntry>& entries,
                      uint64_t trailer);
// The size file's bytes for a tree file of `length` bytes.
std::vector<uint8_t> treeSizeFileBytes(int32_t length);

// Reads the length from a size file's bytes. Returns "" or the fault.
std::string parseTreeLength(const uint8_t* data, size_t size, int32_t& length);

// Reads one record after another from a tree file's bytes. Faults are returned
// as text without the file's name; nothing is read outside [data, data + length).
class TreeRecordReader {
  public:
    TreeRecordReader(const uint8_t* data, int32_t length) : data_(data), length_(length) {}

    // Offset of the next record.
    int32_t position() const { return pos_; }

    // Reads the record at position(): either a split (isLeaf false, probe set)
    // or a leaf (isLeaf true, leaf set). Returns "" or the fault.
    std::string read(bool& isLeaf, ProbePair& probe, LeafHistogram& leaf);

  private:
    const uint8_t* data_;
    int32_t length_;
    int32_t pos_ = 0;
};
