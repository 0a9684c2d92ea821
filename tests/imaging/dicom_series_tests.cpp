// DICOM series directories: written slice by slice with ITK's GDCM writer, read back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <itkGDCMImageIO.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>

#include "imaging/scan_reader.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

// Writes the slices `slices` of `scan` as CT files slice_NNN.dcm of one series in `dir`.
void writeSeries(const Scan& scan, const std::filesystem::path& dir, const std::string& seriesUid,
                 const std::vector<int>& slices) {
    std::filesystem::create_directories(dir);
    // Each slice copies the scan's width, height, spacing and direction, so only its origin
    // differs from file to file.
    const ScanGeometry g = scanGeometry(scan);
    for (int k : slices) {
        auto slice = ScanImage::New();
        ScanImage::SizeType size = {{size_t(g.size[0]), size_t(g.size[1]), 1}};
        slice->SetRegions(size);
        slice->SetSpacing(scan.image->GetSpacing());
        slice->SetDirection(scan.image->GetDirection());
        // The origin is the physical point of voxel (0, 0, k), so the reader can rebuild slice
        // order and spacing from positions alone; for an axial scan with z spacing 1.25 and origin
        // z -100, slice 4 sits at z -95.
        const Point p = scanIndexToPhysical(scan, {0, 0, double(k)});
        slice->SetOrigin(ScanImage::PointType(std::array<double, 3>{p.x, p.y, p.z}.data()));
        slice->Allocate();
        for (int j = 0; j < g.size[1]; ++j)
            for (int i = 0; i < g.size[0]; ++i)
                slice->SetPixel({{i, j, 0}}, scanVoxel(scan, i, j, k));
        // The dictionary keys are DICOM tags written as group|element; the series UID is shared by
        // every slice, while the per-slice UID and the number below are built from k + 1, so they
        // start at 1 and differ in every file.
        auto& dict = slice->GetMetaDataDictionary();
        itk::EncapsulateMetaData<std::string>(dict, "0008|0060", "CT");
        itk::EncapsulateMetaData<std::string>(dict, "0008|0016", "1.2.840.10008.5.1.4.1.1.2");
        itk::EncapsulateMetaData<std::string>(dict, "0020|000d", "1.2.826.0.1.3680043.2.1125.7");
        itk::EncapsulateMetaData<std::string>(dict, "0020|000e", seriesUid);
        itk::EncapsulateMetaData<std::string>(dict, "0008|0018",
                                              seriesUid + "." + std::to_string(k + 1));
        itk::EncapsulateMetaData<std::string>(dict, "0020|0013", std::to_string(k + 1));
        // Fixed times: converters split a series whose slices differ in them.
        for (const char* date : {"0008|0012", "0008|0020", "0008|0021", "0008|0022", "0008|0023"})
            itk::EncapsulateMetaData<std::string>(dict, date, "20260101");
        for (const char* time : {"0008|0013", "0008|0030", "0008|0031", "0008|0032", "0008|0033"})
            itk::EncapsulateMetaData<std::string>(dict, time, "120000");
        itk::EncapsulateMetaData<std::string>(dict, "0020|0012", "1");
        auto io = itk::GDCMImageIO::New();
        // With this off, ITK's GDCM writer generates its own UIDs, and the slices written here
        // would not share the given series UID.
        io->KeepOriginalUIDOn();
        auto writer = itk::ImageFileWriter<ScanImage>::New();
        writer->SetImageIO(io);
        writer->SetInput(slice);
        char name[32];
        // Three-digit zero padding keeps name order equal to slice order for k below 1000; 32
        // bytes hold the name for any int k.
        std::snprintf(name, sizeof name, "slice_%03d.dcm", k);
        writer->SetFileName((dir / name).string());
        writer->Update();
    }
}

// Returns 0 to n - 1, the index of every slice of an n-slice scan.
std::vector<int> range(int n) {
    std::vector<int> all;
    for (int k = 0; k < n; ++k)
        all.push_back(k);
    return all;
}

void expectSameScan(const Scan& got, const Scan& want, double tolerance) {
    const ScanGeometry a = scanGeometry(got), b = scanGeometry(want);
    for (int r = 0; r < 3; ++r) {
        // ASSERT rather than EXPECT, so the voxel loops below never index past either scan.
        ASSERT_EQ(a.size[r], b.size[r]);
        EXPECT_NEAR(a.spacing[r], b.spacing[r], tolerance);
        EXPECT_NEAR(a.origin[r], b.origin[r], tolerance);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.direction[r][c], b.direction[r][c], tolerance);
    }
    // ASSERT_EQ stops at the first differing voxel instead of reporting every later one.
    for (int k = 0; k < a.size[2]; ++k)
        for (int j = 0; j < a.size[1]; ++j)
            for (int i = 0; i < a.size[0]; ++i)
                ASSERT_EQ(scanVoxel(got, i, j, k), scanVoxel(want, i, j, k))
                    << i << "," << j << "," << k;
}

// The series UID for every test; the second series in the refusal test uses a different final
// number.
const char* kSeries = "1.2.826.0.1.3680043.2.1125.7.1";

TEST(DicomSeriesTest, ASeriesReadsBackWithItsGeometry) {
    test_support::TempDir dir;
    // Three of the geometry cases, each written to its own subdirectory so that their series do
    // not mix.
    for (const GeometryCase& c : {geometryCases()[0], geometryCases()[2], geometryCases()[5]}) {
        SCOPED_TRACE(c.name);
        const Scan patient = makePatient(c.geometry);
        const auto series = dir.path / c.name;
        writeSeries(patient, series, kSeries, range(c.geometry.size[2]));
        ScanResult read = readScan(series.string());
        ASSERT_TRUE(read.ok()) << read.error;
        // The slice order follows the positions, so a series stored head first reads feet first.
        const ScanGeometry g = scanGeometry(read.scan);
        // The z components of the slice axes agree in sign when the reader kept the written slice
        // order, and disagree when it reversed it.
        if (g.direction[2][2] * c.geometry.direction[2][2] > 0) {
            expectSameScan(read.scan, patient, 1e-4);
        } else {
            // When reversed, the read origin lies on the last written slice, and read slice 0
            // holds that slice's voxels, checked at voxel (3, 4).
            EXPECT_NEAR(g.origin[2], scanIndexToPhysical(patient, {0, 0, g.size[2] - 1.0}).z, 1e-4);
            EXPECT_EQ(scanVoxel(read.scan, 3, 4, 0), scanVoxel(patient, 3, 4, g.size[2] - 1));
        }
    }
}

TEST(DicomSeriesTest, Dcm2niixConversionReadsBackTheSameScan) {
    // command -v exits non-zero when dcm2niix is not on the shell's path, so the test is skipped
    // rather than failed.
    if (std::system("command -v dcm2niix > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "dcm2niix is not installed";
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases()[5].geometry);  // oblique
    writeSeries(patient, dir.path / "dicom", kSeries,
                range(patient.image->GetLargestPossibleRegion().GetSize()[2]));
    // -z n writes an uncompressed file and -f converted names it, which is why converted.nii is
    // read below.
    const auto run = test_support::runCommand("dcm2niix -z n -o " + dir.path.string() +
                                              " -f converted " + (dir.path / "dicom").string());
    ASSERT_EQ(run.status, 0) << run.output;
    ScanResult fromDicom = readScan((dir.path / "dicom").string());
    ScanResult fromNifti = readScan((dir.path / "converted.nii").string());
    ASSERT_TRUE(fromDicom.ok()) << fromDicom.error;
    ASSERT_TRUE(fromNifti.ok()) << fromNifti.error;
    // dcm2niix may store the axes in another order; compare in physical space.
    const ScanGeometry g = scanGeometry(fromDicom.scan);
    // The first corner, one interior voxel and the far corner are each mapped through physical
    // space into the converted scan.
    for (const ContinuousIndex& index :
         {ContinuousIndex{0, 0, 0}, ContinuousIndex{5, 11, 3},
          ContinuousIndex{g.size[0] - 1.0, g.size[1] - 1.0, g.size[2] - 1.0}}) {
        const Point p = scanIndexToPhysical(fromDicom.scan, index);
        // The physical point goes back into the NIfTI scan's own index space, whatever order it
        // stores its axes in.
        const ContinuousIndex there = physicalToScanIndex(fromNifti.scan, p);
        const int i = int(std::lround(there.i)), j = int(std::lround(there.j)),
                  k = int(std::lround(there.k));
        // Indices within 1e-3 of whole numbers show that both scans share one voxel lattice, not
        // just an overlapping extent.
        EXPECT_NEAR(there.i, i, 1e-3);
        EXPECT_NEAR(there.j, j, 1e-3);
        EXPECT_NEAR(there.k, k, 1e-3);
        const ScanGeometry n = scanGeometry(fromNifti.scan);
        ASSERT_TRUE(i >= 0 && j >= 0 && k >= 0 && i < n.size[0] && j < n.size[1] && k < n.size[2])
            << i << "," << j << "," << k << " in " << n.size[0] << "," << n.size[1] << ","
            << n.size[2];
        // int(index.i) is exact because every index compared here is a whole number.
        EXPECT_EQ(scanVoxel(fromNifti.scan, i, j, k),
                  scanVoxel(fromDicom.scan, int(index.i), int(index.j), int(index.k)))
            << i << "," << j << "," << k;
    }
}

TEST(DicomSeriesTest, DirectoriesThatHoldNoSingleVolumeAreRefused) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases()[0].geometry);
    std::filesystem::create_directories(dir.path / "empty");
    // The directory holds a file but no DICOM, so there is no series to pick.
    dir.write("empty/readme.txt", "no scans here");
    writeSeries(patient, dir.path / "two", kSeries, {0, 1, 2});
    // Two series UIDs in one directory: the reader refuses rather than choosing one of them.
    writeSeries(patient, dir.path / "two", "1.2.826.0.1.3680043.2.1125.7.2", {3, 4, 5});
    // Slice 3 is absent, so the positions jump two spacings between slices 2 and 4.
    writeSeries(patient, dir.path / "gap", kSeries, {0, 1, 2, 4, 5});
    // A one-slice series whose file, not its directory, is passed to readScan.
    writeSeries(patient, dir.path / "dicomfile", kSeries, {0});
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {{(dir.path / "empty").string(), "no DICOM series"},
                          {(dir.path / "two").string(), "2 DICOM series"},
                          {(dir.path / "gap").string(), "missing, repeated or unevenly spaced"},
                          {(dir.path / "dicomfile" / "slice_000.dcm").string(), "directory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScanResult read = readScan(c.path);
        EXPECT_FALSE(read.ok());
        // rfind from position 0 can only match at the start, so this checks that the error begins
        // with the path and ": ".
        EXPECT_EQ(read.error.rfind(c.path + ": ", 0), 0u) << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
    }
}

}  // namespace
