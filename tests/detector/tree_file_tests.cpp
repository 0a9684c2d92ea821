/*
 * Checks the tree file loader against files laid down with TreeBytes: the byte offsets of the
 * records, the order in which splits and leaves are read back, and one error line for each kind of
 * broken file. Each test writes h00.bin and h00_size.bin into a fresh ScratchDir. load() then runs
 * loadTree with a stage callback and captures standard output, so both the stages reported and the
 * loader's silence can be checked. A failed load must return the full path of the file at fault
 * before the message and leave the tree's root null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "detector/tree_load.h"
#include "detector/walker_search.h"
#include "tests/detector/test_support.h"
#include "tests/detector/tree_bytes.h"

namespace {

// Reads a T from any byte offset through memcpy, so fields at odd offsets such as 13 or 25 are
// read without an aligned pointer cast; the caller keeps offset + sizeof(T) within bytes.
template <typename T>
T at(const TreeBytes& t, size_t offset) {
    T v;
    std::memcpy(&v, t.bytes.data() + offset, sizeof v);
    return v;
}

// What one loadTree call produced: ok is derived from an empty error string, and tree keeps
// whatever the loader left in it.
struct Loaded {
    bool ok = false;
    std::string error;
    std::string stages;  // the stages reached, one line each
    Tree tree;
};

// Turns each stage into one line: Reading as "reading", LengthRead as the length the size file
// gives (negative ones included), BytesRead as "read". A test can then see how far the loader got
// before it stopped.
Loaded load(const ScratchDir& dir, const std::string& stem = "h00") {
    Loaded result;
    std::string treeName = dir.file(stem + ".bin"), sizeName = dir.file(stem + "_size.bin");
    std::string console = consoleOf([&] {
        result.error =
            loadTree(result.tree, treeName, sizeName, [&](TreeLoadStage stage, int32_t length) {
                switch (stage) {
                    case TreeLoadStage::Reading:
                        result.stages += "reading\n";
                        break;
                    case TreeLoadStage::LengthRead:
                        result.stages += std::to_string(length) + "\n";
                        break;
                    case TreeLoadStage::BytesRead:
                        result.stages += "read\n";
                        break;
                }
            });
    });
    EXPECT_EQ(console, "");  // the loader never prints
    result.ok = result.error.empty();
    return result;
}

// A split record is 29 bytes: the flag, six int32 offsets and the float threshold. A leaf is 13 +
// 28n bytes: flag '1', int32 n, n doubles each of dx, dy and dz, n int32 counts, then the uint64
// trailer. For n = 1 that puts the count at 30, dx at 34, dy at 42, dz at 50, counts at 58, the
// trailer at 62 and the next record at 70.
TEST(TreeFile, SplitWithTwoLeavesFollowsTheByteLayout) {
    TreeBytes t;
    t.split(1, -2, 3, -4, 5, -6, 0.25f);
    t.leaf({{0.5, -0.25, 1.0, 7}}, 0x0102030405060708ull);
    t.leaf({{-1.0, 2.0, -3.0, 9}}, 0xFFFFFFFFFFFFFFFFull);
    // The record offsets as laid down: split 0..28, left leaf 29..69, right leaf 70..110.
    ASSERT_EQ(t.size(), 111);
    // Offset 13 is the flag byte plus three int32 values, which is the second probe's x.
    EXPECT_EQ(at<int32_t>(t, 13), -4);
    EXPECT_EQ(at<float>(t, 25), 0.25f);
    EXPECT_EQ(t.bytes[29], '1');
    EXPECT_EQ(at<int32_t>(t, 30), 1);
    EXPECT_EQ(at<double>(t, 42), -0.25);
    EXPECT_EQ(at<int32_t>(t, 58), 7);
    EXPECT_EQ(at<uint64_t>(t, 62), 0x0102030405060708ull);
    EXPECT_EQ(t.bytes[70], '1');

    ScratchDir dir;
    // Bytes past the tree and past the first 4 bytes of the size file change nothing.
    TreeBytes padded = t;
    padded.put<uint32_t>(0xDEADBEEF);
    int32_t sizeFile[2] = {111, -1};
    ASSERT_TRUE(writeBytes(dir.file("h00.bin"), padded.bytes.data(), padded.bytes.size()));
    ASSERT_TRUE(writeBytes(dir.file("h00_size.bin"), sizeFile, sizeof sizeFile));

    Loaded r = load(dir);
    ASSERT_TRUE(r.ok);
    // The length stage echoes 111 from the size file, not the 115 bytes the padded tree file
    // holds.
    EXPECT_EQ(r.stages, "reading\n111\nread\n");
    const TreeNode& root = *r.tree.root;
    ASSERT_FALSE(root.isLeaf);
    const ProbePair& p = root.probe;
    EXPECT_EQ(std::vector<int32_t>({p.x1, p.y1, p.z1, p.x2, p.y2, p.z2}),
              std::vector<int32_t>({1, -2, 3, -4, 5, -6}));
    EXPECT_EQ(p.threshold, 0.25f);
    const LeafHistogram& left = root.left->leaf;
    ASSERT_TRUE(root.left->isLeaf);
    ASSERT_EQ(left.entryCount, 1);
    EXPECT_EQ(left.dx[0], 0.5);
    EXPECT_EQ(left.dy[0], -0.25);
    EXPECT_EQ(left.dz[0], 1.0);
    EXPECT_EQ(left.counts[0], 7);
    EXPECT_EQ(left.trailer, 0x0102030405060708ull);
    ASSERT_TRUE(root.right->isLeaf);
    EXPECT_EQ(root.right->leaf.dx[0], -1.0);
    EXPECT_EQ(root.right->leaf.counts[0], 9);
}

// Records follow in pre-order: the root split, then its left subtree (the inner split at byte 29
// with its two leaves), then the root's right leaf. Both 0x00 and 0xFF are read as split flags,
// and the 13-byte leaf with no entries is accepted.
TEST(TreeFile, SplitRecordAtAnOddOffsetAndAnyNonLeafFlag) {
    TreeBytes t;
    t.split(0, 0, 0, 0, 0, 0, 1.0f, 0x00);
    // Extreme int32 offsets check that the six fields come back exactly as written, with no
    // clamping when the file is loaded.
    t.split(INT_MIN, 123456789, -7, INT_MAX, -1, 42, -0.375f, 0xFF);  // at byte 29
    t.leaf({});
    t.leaf({{1, 2, 3, 1}, {4, 5, 6, 2}});
    t.leaf({{0, 0, 0, 1}});
    ScratchDir dir;
    ASSERT_TRUE(writeTreeFiles(dir.path, "h00", t));

    Loaded r = load(dir);
    ASSERT_TRUE(r.ok);
    const TreeNode& inner = *r.tree.root->left;
    ASSERT_FALSE(inner.isLeaf);
    const ProbePair& p = inner.probe;
    EXPECT_EQ(std::vector<int32_t>({p.x1, p.y1, p.z1, p.x2, p.y2, p.z2}),
              std::vector<int32_t>({INT_MIN, 123456789, -7, INT_MAX, -1, 42}));
    EXPECT_EQ(p.threshold, -0.375f);
    EXPECT_EQ(inner.left->leaf.entryCount, 0);
    const LeafHistogram& two = inner.right->leaf;
    ASSERT_EQ(two.entryCount, 2);
    EXPECT_EQ(two.dx, (std::vector<double>{1, 4}));
    EXPECT_EQ(two.dy, (std::vector<double>{2, 5}));
    EXPECT_EQ(two.dz, (std::vector<double>{3, 6}));
    EXPECT_EQ(two.counts, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(r.tree.root->right->isLeaf);
}

TEST(TreeFile, LoneLeafIsAWholeTree) {
    TreeBytes t;
    t.leaf({{0.1, 0.2, 0.3, 5}});
    // One entry adds 28 bytes to the 13 of flag, count and trailer; a file holding only this leaf
    // gives a leaf root.
    ASSERT_EQ(t.size(), 13 + 28);
    ScratchDir dir;
    ASSERT_TRUE(writeTreeFiles(dir.path, "h00", t));
    Loaded r = load(dir);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.tree.root->isLeaf);
    EXPECT_EQ(r.tree.root->leaf.counts[0], 5);
}

// Broken files: one line naming the file and the fault, false, and no read
// outside the buffer or the files (the sanitizer build watches that).
TEST(TreeFile, BrokenFilesAreReportedNotRead) {
    TreeBytes leaf1;
    leaf1.leaf({{1, 0, 0, 1}});
    TreeBytes split;
    split.split(1, 1, 1, 0, 0, 0, 0.0f);
    // A leaf header with count -3 followed by 8 trailer bytes: 13 bytes in all, the size a leaf
    // with no entries would take.
    TreeBytes negativeN;
    negativeN.put<uint8_t>('1');
    negativeN.put<int32_t>(-3);
    negativeN.put<uint64_t>(0);
    // A count of INT_MAX asks for entry arrays of 28 × 2147483647 bytes, far past the 13-byte
    // tree; the message must still report the count as it was given.
    TreeBytes hugeN;
    hugeN.put<uint8_t>('1');
    hugeN.put<int32_t>(INT_MAX);
    hugeN.put<uint64_t>(0);
    // kMaxTreeDepth + 1 splits, each one the left child of the one before, with no leaves at all.
    // The depth fault is raised at the split of index 4096, at byte 4096 × 29 = 118784, rather
    // than the tree-end fault.
    TreeBytes deep;
    for (int i = 0; i <= kMaxTreeDepth; ++i)
        deep.split(0, 0, 0, 0, 0, 0, 0.0f);

    struct Case {
        const char* name;
        std::vector<uint8_t> tree;  // empty with writeTree false: no tree file
        bool writeTree;
        std::vector<uint8_t> sizeFile;  // empty with writeSize false: no size file
        bool writeSize;
        std::string expected;  // the last line, after the scratch directory
    };
    // Size file contents: one int32 length in native byte order.
    auto length = [](int32_t n) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    // leaf1 is 41 bytes, so length 40 ends the tree inside its trailer and 42 lies one byte past
    // the file. Lengths 20 and 29 cut the 29-byte split short or leave it without children.
    const std::vector<Case> cases = {
        {"no size file",
         leaf1.bytes,
         true,
         {},
         false,
         "h00_size.bin: cannot open the tree size file"},
        {"short size file",
         leaf1.bytes,
         true,
         {41, 0},
         true,
         "h00_size.bin: tree size file is shorter than 4 bytes"},
        {"negative length", leaf1.bytes, true, length(-5), true,
         "h00_size.bin: tree length -5 is negative"},
        {"no tree file", {}, false, length(41), true, "h00.bin: cannot open the tree file"},
        {"tree file shorter than its length", leaf1.bytes, true, length(42), true,
         "h00.bin: tree file holds 41 bytes, fewer than the 42 its size file gives"},
        {"empty tree", leaf1.bytes, true, length(0), true,
         "h00.bin: tree ends at byte 0 where a node record should start"},
        {"split record cut short", split.bytes, true, length(20), true,
         "h00.bin: split record at byte 0 runs past the end of the tree (20 bytes)"},
        {"split without children", split.bytes, true, length(29), true,
         "h00.bin: tree ends at byte 29 where a node record should start"},
        {"leaf trailer cut short", leaf1.bytes, true, length(40), true,
         "h00.bin: leaf record at byte 0 with 1 entries runs past the end of the tree (40 bytes)"},
        {"negative entry count", negativeN.bytes, true, length(13), true,
         "h00.bin: leaf record at byte 0 has a negative entry count (-3)"},
        {"entry arrays larger than the file", hugeN.bytes, true, length(13), true,
         "h00.bin: leaf record at byte 0 with 2147483647 entries runs past the end of the tree "
         "(13 bytes)"},
        {"nesting too deep", deep.bytes, true, length(deep.size()), true,
         "h00.bin: node at byte 118784 nests deeper than 4096 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.writeTree) {
            ASSERT_TRUE(writeBytes(dir.file("h00.bin"), c.tree.data(), c.tree.size()));
        }
        if (c.writeSize) {
            ASSERT_TRUE(writeBytes(dir.file("h00_size.bin"), c.sizeFile.data(), c.sizeFile.size()));
        }
        Loaded r = load(dir);
        EXPECT_FALSE(r.ok);
        // Errors carry the full path of the file at fault, so the expected text is joined to this
        // case's scratch directory.
        EXPECT_EQ(r.error, dir.path + "/" + c.expected);
        // A failed load must not leave a partial tree behind.
        EXPECT_EQ(r.tree.root, nullptr);
    }
}

// Only the size file exists: the negative length still reaches the LengthRead stage before the
// loader stops, and no "read" stage follows.
TEST(TreeFile, NegativeLengthIsEchoedFirst) {
    ScratchDir dir;
    int32_t length = -5;
    ASSERT_TRUE(writeBytes(dir.file("h00_size.bin"), &length, 4));
    Loaded r = load(dir);
    EXPECT_EQ(r.stages, "reading\n-5\n");
}

}  // namespace
