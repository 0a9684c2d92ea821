// What a scan's header promises is known, and can stop the read, before any voxel is read; a
// scan can be checked that way alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "imaging/scan_check.h"
#include "imaging/scan_reader.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

// The file at path gzip-compressed to path + ".gz".
void gzipFile(const std::string& path) {
    // Reads the whole file into memory and writes it out as a single gzip stream beside it. The
    // uncompressed file stays in place, so a test must name the ".gz" path to read the compressed
    // copy.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gzFile out = gzopen((path + ".gz").c_str(), "wb");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

TEST(ScanAdmission, HeaderIsWeighedBeforeAnyVoxelIsRead) {
    test_support::TempDir dir;
    // 8000 x 8000 x 3000 int16 promised (358 GB), a few bytes held: reading would first allocate.
    RawNifti huge;
    // Only dims 1 to 3 change. The case table expects the fixture's other defaults to describe
    // 2-byte int16 voxels with spacing 1.
    huge.dims[1] = 8000, huge.dims[2] = 8000, huge.dims[3] = 3000;
    // Only 64 bytes are held where 8000 × 8000 × 3000 × 2 bytes are promised. A read could only
    // get past the header by allocating for the promise.
    huge.data = std::string(64, '\0');
    writeRawNifti((dir.path / "huge.nii").string(), huge);
    gzipFile((dir.path / "huge.nii").string());
    RawNifti floats;
    floats.datatype = 16, floats.bitpix = 32;
    // 4 × 3 × 2 voxels of 4-byte float32 gives 96 bytes. The case table's {4, 3, 2} confirms that
    // these are the fixture's default dims.
    floats.data = std::string(4 * 3 * 2 * 4, '\0');
    writeRawNifti((dir.path / "floats.nii").string(), floats);

    struct Case {
        const char* name;
        int64_t size[3];
        int32_t storedBytes;
        bool int16;
    };
    const Case cases[] = {
        {"huge.nii.gz", {8000, 8000, 3000}, 2, true},
        {"floats.nii", {4, 3, 2}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        ScanExtent seen;
        // The callback copies the extent it is shown and refuses with a fixed reason. readScan
        // must report that reason after "path: ". Seeing the header's values in `seen` shows the
        // callback ran before any voxel buffer existed.
        const ScanResult read = readScan(path, [&](const ScanExtent& e) {
            seen = e;
            return std::string("too large for the test");
        });
        EXPECT_EQ(read.error, path + ": too large for the test");
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(seen.size[a], c.size[a]);
        EXPECT_EQ(seen.storedBytes, c.storedBytes);
        EXPECT_EQ(seen.int16, c.int16);
        // Both files carry the fixture's default spacing. A first-axis spacing of 1 shows the
        // extent carries geometry as well as size.
        EXPECT_EQ(seen.geometry.spacing[0], 1.0);
    }
    // Admitted, the scan reads as it does without being asked.
    const std::string path = (dir.path / "floats.nii").string();
    const ScanResult plain = readScan(path);
    // An empty string from the callback admits the scan. The admitted read must then match a read
    // made with no callback.
    const ScanResult admitted = readScan(path, [](const ScanExtent&) { return std::string(); });
    ASSERT_TRUE(plain.ok() && admitted.ok()) << plain.error << admitted.error;
    // Voxel (3, 2, 1) is the last of the 4 × 3 × 2 volume.
    EXPECT_EQ(scanVoxel(plain.scan, 3, 2, 1), scanVoxel(admitted.scan, 3, 2, 1));
}

TEST(ScanAdmission, CheckingAScanReadsNoVoxels) {
    test_support::TempDir dir;
    RawNifti good;
    good.data = std::string(48, '\0');
    writeRawNifti((dir.path / "good.nii").string(), good);
    RawNifti shortOne = good;
    // The file keeps the 352 bytes before the voxels plus 10 of the 48 voxel bytes. Its header is
    // intact, but it promises more than the file holds.
    shortOne.truncateTo = 352 + 10;
    writeRawNifti((dir.path / "short.nii").string(), shortOne);
    RawNifti huge = good;
    huge.dims[1] = 8000, huge.dims[2] = 8000, huge.dims[3] = 3000;
    writeRawNifti((dir.path / "huge.nii").string(), huge);
    gzipFile((dir.path / "huge.nii").string());
    RawNifti zero = good;
    // With the sform off, the qform supplies the geometry, and a zero third spacing must be
    // refused from the header alone.
    zero.sformCode = 0, zero.qformCode = 1, zero.pixdim[3] = 0.0f;
    writeRawNifti((dir.path / "zero.nii").string(), zero);
    // An empty directory is treated as a DICOM series location, so its fault names the missing
    // series rather than a missing file.
    std::filesystem::create_directory(dir.path / "empty_dir");

    const std::pair<const char*, const char*> cases[] = {
        {"good.nii", ""},
        {"short.nii", "shorter"},
        {"huge.nii.gz", "promises"},  // more than its compressed bytes can hold
        {"zero.nii", "spacing"},
        {"empty_dir", "no DICOM series"},
        {"missing.nii", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string path = (dir.path / c.first).string();
        // checkScanHeader returns "" for an admissible scan. Otherwise it returns a fault that
        // begins with the path.
        const std::string fault = checkScanHeader(path);
        // An empty expected fragment marks the one sound file.
        if (*c.second == '\0') {
            EXPECT_EQ(fault, "");
            continue;
        }
        // rfind with position 0 matches only at the start, so this checks that the fault begins
        // with "path: ".
        EXPECT_EQ(fault.rfind(path + ": ", 0), 0u) << fault;
        EXPECT_NE(fault.find(c.second), std::string::npos) << fault;
    }
}

}  // namespace
