// Reading a tree from its size file and its preorder tree file.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "detector/walker_search.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "tree files are little-endian and are copied as they lie");

namespace {

constexpr uint8_t kLeafFlag = 0x31;  // '1'
// A split record after its flag byte holds six int32 probe offsets and one float threshold: 6 * 4
// + 4 = 28 bytes.
constexpr int32_t kSplitFieldBytes = 28;

// Copies sizeof(T) bytes at pos with memcpy, which needs no alignment, and moves pos past them;
// the callers check the remaining length first, since readField does no check of its own.
template <typename T>
T readField(const std::vector<uint8_t>& buffer, int32_t& pos) {
    T value;
    std::memcpy(&value, buffer.data() + pos, sizeof value);
    pos += static_cast<int32_t>(sizeof value);
    return value;
}

// Prints one fault line and returns false.
bool report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    return false;
}

}  // namespace

// Reads the 4-byte length from the size file, loads that many bytes of the tree file into the
// member treeBuffer, then parses it in preorder from byte 0 into tree.root. On a fault before
// parsing, tree.root is left as it was; a failed parse resets it.
bool WalkerSearch::loadTree(Tree& tree, const char* treeFileName, const char* sizeFileName) {
    std::cout << "READING TREE" << std::endl;

    treeFile = std::fopen(sizeFileName, "rb");
    if (treeFile == nullptr) return report("%s: cannot open the tree size file", sizeFileName);
    // The four bytes go straight into readPos in host byte order, which the static_assert ties to
    // little-endian.
    size_t got = std::fread(&readPos, 4, 1, treeFile);
    std::fclose(treeFile);
    treeFile = nullptr;
    if (got != 1) return report("%s: tree size file is shorter than 4 bytes", sizeFileName);

    std::cout << readPos << std::endl;
    const int32_t length = readPos;
    if (length < 0) {
        return report("%s: tree length %d is negative", sizeFileName, static_cast<int>(length));
    }

    treeFile = std::fopen(treeFileName, "rb");
    if (treeFile == nullptr) return report("%s: cannot open the tree file", treeFileName);
    // Compare the file's length before allocating, so that a short file never
    // costs a buffer of the length the size file claims.
    long fileBytes = -1;
    // If seeking or telling fails, fileBytes stays -1 and this test is skipped; the fread count
    // below still catches a short file.
    if (std::fseek(treeFile, 0, SEEK_END) == 0) fileBytes = std::ftell(treeFile);
    std::rewind(treeFile);
    if (fileBytes >= 0 && fileBytes < length) {
        std::fclose(treeFile);
        treeFile = nullptr;
        return report("%s: tree file holds %ld bytes, fewer than the %d its size file gives",
                      treeFileName, fileBytes, static_cast<int>(length));
    }
    treeBuffer.assign(static_cast<size_t>(length), 0);
    got = std::fread(treeBuffer.data(), 1, treeBuffer.size(), treeFile);
    std::fclose(treeFile);
    treeFile = nullptr;
    if (got != treeBuffer.size()) {
        return report("%s: tree file holds %zu bytes, fewer than the %d its size file gives",
                      treeFileName, got, static_cast<int>(length));
    }

    std::cout << "Tree Loaded. structing now." << std::endl;

    tree.root = std::make_unique<TreeNode>();
    // readPos stops holding the length and becomes the parse cursor; parseNode needs it to start
    // at 0.
    readPos = 0;
    parsingFile_ = treeFileName;
    bool parsed = parseNode(*tree.root, 1);
    std::vector<uint8_t>().swap(treeBuffer);
    if (!parsed) tree.root.reset();
    return parsed;
}

// Parses the record at readPos into node and, for a split, its left and then its right subtree,
// matching the preorder layout: one flag byte, then 28 split bytes or a leaf. Each record moves
// readPos past itself; the first fault ends the && chain and is reported once.
bool WalkerSearch::parseNode(TreeNode& node, int depth) {
    const int32_t start = readPos;
    const int64_t length = static_cast<int64_t>(treeBuffer.size());
    auto remaining = [&] { return length - readPos; };

    if (depth > kMaxTreeDepth) {
        return report("%s: node at byte %d nests deeper than %d levels", parsingFile_,
                      static_cast<int>(start), kMaxTreeDepth);
    }
    if (remaining() < 1) {
        return report("%s: tree ends at byte %d where a node record should start", parsingFile_,
                      static_cast<int>(start));
    }
    // Any flag byte other than kLeafFlag is taken as a split.
    node.isLeaf = treeBuffer[readPos] == kLeafFlag;
    readPos += 1;

    if (!node.isLeaf) {
        if (remaining() < kSplitFieldBytes) {
            return report("%s: split record at byte %d runs past the end of the tree (%lld bytes)",
                          parsingFile_, static_cast<int>(start), static_cast<long long>(length));
        }
        ProbePair& p = node.probe;
        p.x1 = readField<int32_t>(treeBuffer, readPos);
        p.y1 = readField<int32_t>(treeBuffer, readPos);
        p.z1 = readField<int32_t>(treeBuffer, readPos);
        p.x2 = readField<int32_t>(treeBuffer, readPos);
        p.y2 = readField<int32_t>(treeBuffer, readPos);
        p.z2 = readField<int32_t>(treeBuffer, readPos);
        p.threshold = readField<float>(treeBuffer, readPos);
        node.left = std::make_unique<TreeNode>();
        node.right = std::make_unique<TreeNode>();
        // Both children exist before parsing, so a fault leaves a partial subtree, which is freed
        // when loadTree resets the root.
        return parseNode(*node.left, depth + 1) && parseNode(*node.right, depth + 1);
    }

    if (remaining() < 4) {
        return report("%s: leaf record at byte %d runs past the end of the tree (%lld bytes)",
                      parsingFile_, static_cast<int>(start), static_cast<long long>(length));
    }
    LeafHistogram& leaf = node.leaf;
    const int32_t n = readField<int32_t>(treeBuffer, readPos);
    if (n < 0) {
        return report("%s: leaf record at byte %d has a negative entry count (%d)", parsingFile_,
                      static_cast<int>(start), static_cast<int>(n));
    }
    // Checked in 64 bits before anything is allocated: 28 bytes per entry and the trailer.
    if (remaining() < 28 * static_cast<int64_t>(n) + 8) {
        return report(
            "%s: leaf record at byte %d with %d entries runs past the end of the tree (%lld bytes)",
            parsingFile_, static_cast<int>(start), static_cast<int>(n),
            static_cast<long long>(length));
    }
    // Example: n = 2 needs 2 * 28 + 8 = 64 bytes after the count: three runs of two 8-byte values,
    // one run of two 4-byte counts, then the 8-byte trailer.
    leaf.entryCount = n;
    leaf.dx.resize(n);
    leaf.dy.resize(n);
    leaf.dz.resize(n);
    leaf.counts.resize(n);
    // Each run is copied as it lies; an empty leaf (n = 0) copies nothing.
    auto copyRun = [&](void* to, size_t entryBytes) {
        const size_t bytes = entryBytes * static_cast<size_t>(n);
        if (bytes > 0) std::memcpy(to, treeBuffer.data() + readPos, bytes);
        readPos += static_cast<int32_t>(bytes);
    };
    // The runs lie one after another (all dx, all dy, all dz, then the counts), so the order of
    // these calls must match the file.
    copyRun(leaf.dx.data(), 8);
    copyRun(leaf.dy.data(), 8);
    copyRun(leaf.dz.data(), 8);
    copyRun(leaf.counts.data(), 4);
    // The length check above already covered these 8 bytes, so the trailer is read from inside the
    // buffer.
    leaf.trailer = readField<uint64_t>(treeBuffer, readPos);
    return true;
}
