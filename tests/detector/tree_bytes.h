// Builds tree files record by record with the tree file's own writers; put()
// adds raw bytes for broken files. Shared by the tests and the fixture generator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/tree_file.h"

struct TreeBytes {
    std::vector<uint8_t> bytes;

    template <typename T>
    void put(T value) {
        uint8_t raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    }

    void split(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
               float threshold, uint8_t flag = kSplitRecordFlag) {
        appendSplitRecord(bytes, ProbePair{x1, y1, z1, x2, y2, z2, threshold}, flag);
    }

    void leaf(const std::vector<LeafEntry>& entries, uint64_t trailer = 0x2152454c49415254ull) {
        appendLeafRecord(bytes, entries, trailer);
    }

    int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

inline bool writeBytes(const std::string& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Writes stem.bin and stem_size.bin (holding the length) into dir.
inline bool writeTreeFiles(const std::string& dir, const std::string& stem, const TreeBytes& tree) {
    const std::vector<uint8_t> size = treeSizeFileBytes(tree.size());
    return writeBytes(dir + "/" + stem + ".bin", tree.bytes.data(), tree.bytes.size()) &&
           writeBytes(dir + "/" + stem + "_size.bin", size.data(), size.size());
}
