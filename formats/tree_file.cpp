/*
 * Writes and parses the detector's tree records. Writers append each field in native byte order to
 * a byte vector through put. TreeRecordReader walks the records in order: before each take it
 * checks the bytes left between pos_ and length_, so no read goes past the end, and each
 * successful read leaves pos_ at the next record. Faults come back as formatted text.
 */
#include "formats/tree_file.h"

#include <cstdio>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "tree files are little-endian and are copied as they lie");

namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    // Going through a byte buffer works for any alignment of the output.
    uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    out.insert(out.end(), raw, raw + sizeof value);
}

template <typename T>
T take(const uint8_t* data, int32_t& pos) {
    T value;
    std::memcpy(&value, data + pos, sizeof value);
    pos += static_cast<int32_t>(sizeof value);
    return value;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // snprintf truncates a message longer than 255 characters.
    char line[256];
    std::snprintf(line, sizeof line, pattern, args...);
    return line;
}

}  // namespace

// A split record is 1 flag byte, 24 bytes of offsets and 4 bytes of threshold, 29 in all, which is
// kSplitRecordBytes. Any flag other than '1' reads back as a split.
void appendSplitRecord(std::vector<uint8_t>& out, const ProbePair& p, uint8_t flag) {
    put<uint8_t>(out, flag);
    for (int32_t v : {p.x1, p.y1, p.z1, p.x2, p.y2, p.z2})
        put<int32_t>(out, v);
    put<float>(out, p.threshold);
}

void appendLeafRecord(std::vector<uint8_t>& out, const std::vector<LeafEntry>& entries,
                      uint64_t trailer) {
    put<uint8_t>(out, kLeafRecordFlag);
    put<int32_t>(out, static_cast<int32_t>(entries.size()));
    // The fields are written as four separate runs (all dx, then all dy, dz, counts), the order
    // read's copyRun expects. Example: 2 entries take 1 + 4 + 2 x 28 + 8 = 69 bytes.
    for (const LeafEntry& e : entries)
        put<double>(out, e.dx);
    for (const LeafEntry& e : entries)
        put<double>(out, e.dy);
    for (const LeafEntry& e : entries)
        put<double>(out, e.dz);
    for (const LeafEntry& e : entries)
        put<int32_t>(out, e.count);
    put<uint64_t>(out, trailer);
}

std::vector<uint8_t> treeSizeFileBytes(int32_t length) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &length, 4);
    return out;
}

std::string parseTreeLength(const uint8_t* data, size_t size, int32_t& length) {
    // Only the first 4 bytes are used, and the length's sign is not checked here.
    if (size < 4) return "tree size file is shorter than 4 bytes";
    std::memcpy(&length, data, 4);
    return "";
}

std::string TreeRecordReader::read(bool& isLeaf, ProbePair& probe, LeafHistogram& leaf) {
    const int32_t start = pos_;
    const int64_t length = length_;
    // length is 64-bit, so this difference cannot overflow.
    auto remaining = [&] { return length - pos_; };

    // The tree ran out where another node was expected.
    if (remaining() < 1) {
        return format("tree ends at byte %d where a node record should start",
                      static_cast<int>(start));
    }
    isLeaf = data_[pos_] == kLeafRecordFlag;
    pos_ += 1;

    if (!isLeaf) {
        // 28 bytes must follow the flag byte.
        if (remaining() < kSplitRecordBytes - 1) {
            return format("split record at byte %d runs past the end of the tree (%lld bytes)",
                          static_cast<int>(start), static_cast<long long>(length));
        }
        probe.x1 = take<int32_t>(data_, pos_);
        probe.y1 = take<int32_t>(data_, pos_);
        probe.z1 = take<int32_t>(data_, pos_);
        probe.x2 = take<int32_t>(data_, pos_);
        probe.y2 = take<int32_t>(data_, pos_);
        probe.z2 = take<int32_t>(data_, pos_);
        probe.threshold = take<float>(data_, pos_);
        return "";
    }

    if (remaining() < 4) {
        return format("leaf record at byte %d runs past the end of the tree (%lld bytes)",
                      static_cast<int>(start), static_cast<long long>(length));
    }
    const int32_t n = take<int32_t>(data_, pos_);
    if (n < 0) {
        return format("leaf record at byte %d has a negative entry count (%d)",
                      static_cast<int>(start), static_cast<int>(n));
    }
    // Checked in 64 bits before anything is allocated: 28 bytes per entry and the trailer.
    if (remaining() < 28 * static_cast<int64_t>(n) + 8) {
        return format(
            "leaf record at byte %d with %d entries runs past the end of the tree (%lld bytes)",
            static_cast<int>(start), static_cast<int>(n), static_cast<long long>(length));
    }
    // n is non-negative and fits the remaining bytes, so these resizes are bounded by the tree's
    // length.
    leaf.entryCount = n;
    leaf.dx.resize(n);
    leaf.dy.resize(n);
    leaf.dz.resize(n);
    leaf.counts.resize(n);
    // Each run is copied as it lies; an empty leaf (n = 0) copies nothing.
    auto copyRun = [&](void* to, size_t entryBytes) {
        // The 64-bit check above keeps bytes within the data, and pos_ within int32.
        const size_t bytes = entryBytes * static_cast<size_t>(n);
        if (bytes > 0) std::memcpy(to, data_ + pos_, bytes);
        pos_ += static_cast<int32_t>(bytes);
    };
    copyRun(leaf.dx.data(), 8);
    copyRun(leaf.dy.data(), 8);
    copyRun(leaf.dz.data(), 8);
    copyRun(leaf.counts.data(), 4);
    // The trailer's 8 bytes were included in the check, so this take stays in bounds.
    leaf.trailer = take<uint64_t>(data_, pos_);
    return "";
}
