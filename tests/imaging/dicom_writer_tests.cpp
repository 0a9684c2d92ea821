// DICOM CT series written by writeDicomSeries: read back whole with the same voxels at the same
// physical points, reproducible to the byte, and never written over existing files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/dicom_writer.h"
#include "imaging/scan_reader.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Valid dotted-digit UIDs and a description used by every write; the refusal test spoils the
// series UID to reach that check.
DicomSeriesInfo testSeries() {
    DicomSeriesInfo info;
    info.studyUid = "1.2.826.0.1.3680043.2.1125.7.9";
    info.seriesUid = "1.2.826.0.1.3680043.2.1125.7.9.1";
    info.description = "test";
    return info;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file through its stream buffer in binary mode, so byte comparisons see every
    // byte.
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every voxel of `want` is found, with its value, at its physical point in `got` (which may
// order its slices the other way).
void expectSamePhysicalScan(const Scan& got, const Scan& want) {
    const ScanGeometry a = scanGeometry(got), b = scanGeometry(want);
    // Only the total voxel count is asserted; the per-voxel mapping below checks where each voxel
    // lies.
    ASSERT_EQ(size_t(a.size[0]) * a.size[1] * a.size[2], size_t(b.size[0]) * b.size[1] * b.size[2]);
    // Absolute values allow for an axis the reader reversed, whose direction column changes sign.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(std::fabs(a.direction[r][c]), std::fabs(b.direction[r][c]), 1e-5);
    for (int k = 0; k < b.size[2]; ++k)
        for (int j = 0; j < b.size[1]; ++j)
            for (int i = 0; i < b.size[0]; ++i) {
                const ContinuousIndex at = physicalToScanIndex(
                    got, scanIndexToPhysical(want, {double(i), double(j), double(k)}));
                // The rounded index has to be within 1e-4 of the mapped one, so the lattices
                // coincide, and has to lie inside got before its voxel is read.
                const long gi = std::lround(at.i), gj = std::lround(at.j), gk = std::lround(at.k);
                ASSERT_NEAR(at.i, gi, 1e-4);
                ASSERT_NEAR(at.j, gj, 1e-4);
                ASSERT_NEAR(at.k, gk, 1e-4);
                ASSERT_TRUE(gi >= 0 && gj >= 0 && gk >= 0 && gi < a.size[0] && gj < a.size[1] &&
                            gk < a.size[2]);
                ASSERT_EQ(scanVoxel(got, gi, gj, gk), scanVoxel(want, i, j, k))
                    << i << "," << j << "," << k;
            }
}

}  // namespace

TEST(DicomWriterTest, SeriesReadsBackAtTheSamePhysicalPoints) {
    test_support::TempDir dir;
    for (const GeometryCase& c : geometryCases()) {
        SCOPED_TRACE(c.name);
        Scan scan = makePatient(c.geometry);
        // The extremes of int16 survive: the stored values are the HU.
        scan.image->GetBufferPointer()[0] = -32768;
        scan.image->GetBufferPointer()[1] = 32767;
        const fs::path series = dir.path / c.name;
        ASSERT_EQ(writeDicomSeries(scan, series.string(), testSeries()), "");
        // One file per slice of the scan.
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(series), fs::directory_iterator())),
                  size_t(c.geometry.size[2]));
        const ScanResult read = readScan(series.string());
        ASSERT_TRUE(read.ok()) << read.error;
        const ScanGeometry g = scanGeometry(read.scan);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(g.spacing[a], c.geometry.spacing[a], 1e-6);
        expectSamePhysicalScan(read.scan, scan);
    }
    // No entry with .partial in its name is left at the top level once every series is written.
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

TEST(DicomWriterTest, SameScanGivesTheSameBytes) {
    test_support::TempDir dir;
    const Scan scan = makePatient(geometryCases()[0].geometry);
    ASSERT_EQ(writeDicomSeries(scan, (dir.path / "a").string(), testSeries()), "");
    // An empty directory is filled; a trailing slash names the same directory.
    fs::create_directory(dir.path / "b");
    // b already exists and is empty, and is named with a trailing slash; the writer must still
    // fill it with the same files as a.
    ASSERT_EQ(writeDicomSeries(scan, (dir.path / "b").string() + "/", testSeries()), "");
    // a's files drive the loop, and each must have a byte-identical twin in b, so nothing that
    // varies between runs enters the output.
    for (const auto& entry : fs::directory_iterator(dir.path / "a"))
        EXPECT_EQ(readAll(entry.path()), readAll(dir.path / "b" / entry.path().filename()))
            << entry.path();
}

TEST(DicomWriterTest, RefusesWithoutTouchingExistingFiles) {
    test_support::TempDir dir;
    const Scan scan = makePatient(geometryCases()[0].geometry);
    dir.write("file", "keep");
    fs::create_directory(dir.path / "full");
    dir.write("full/old.dcm", "keep");
    DicomSeriesInfo badUid = testSeries();
    // Not dotted digits, so the write is refused with that message.
    badUid.seriesUid = "1.2.x";
    struct Case {
        std::string dir;
        DicomSeriesInfo info;
        const char* message;
    };
    // An existing file, a non-empty directory, a bad UID, and a target whose parent directory does
    // not exist.
    const Case cases[] = {{(dir.path / "file").string(), testSeries(), "not an empty directory"},
                          {(dir.path / "full").string(), testSeries(), "not an empty directory"},
                          {(dir.path / "new").string(), badUid, "dotted digits"},
                          {(dir.path / "missing" / "new").string(), testSeries(), "cannot create"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string error = writeDicomSeries(scan, c.dir, c.info);
        // Every refusal starts with the target path followed by ": ".
        EXPECT_EQ(error.rfind(c.dir + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(readAll(dir.path / "file"), "keep");
    EXPECT_EQ(readAll(dir.path / "full" / "old.dcm"), "keep");
    // The bad-UID case is refused before its directory is created.
    EXPECT_FALSE(fs::exists(dir.path / "new"));
    // Only file and full remain, so no case left a new file or directory behind.
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator())),
              2u);
}
