// Reading and writing scan files: NIfTI, NRRD and MetaImage, HU conversion, bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <itkImageFileWriter.h>

#include "imaging/scan_reader.h"
#include "imaging/scan_writer.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

// Geometry is compared within a tolerance, but voxels are compared byte for byte as int16. The
// ASSERT on equal voxel counts stops memcmp from reading past a smaller buffer.
void expectSameScan(const Scan& got, const Scan& want, double geometryTolerance) {
    const ScanGeometry a = scanGeometry(got), b = scanGeometry(want);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a.size[r], b.size[r]);
        EXPECT_NEAR(a.spacing[r], b.spacing[r], geometryTolerance);
        EXPECT_NEAR(a.origin[r], b.origin[r], geometryTolerance);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.direction[r][c], b.direction[r][c], geometryTolerance);
    }
    // Casting the first factor to size_t makes the whole product size_t, so large volumes do not
    // overflow int arithmetic.
    const size_t count = size_t(a.size[0]) * a.size[1] * a.size[2];
    ASSERT_EQ(count, size_t(b.size[0]) * b.size[1] * b.size[2]);
    EXPECT_EQ(std::memcmp(got.image->GetBufferPointer(), want.image->GetBufferPointer(),
                          count * sizeof(int16_t)),
              0);
}

TEST(ScanFileTest, EveryFormatReadsBackVoxelsAndGeometry) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases().back().geometry);  // oblique
    for (const char* name : {"p.nii", "p.nii.gz", "p.nrrd", "p.mha", "p.mhd"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path / name).string();
        // extension() of "p.nii.gz" is ".gz". Both NIfTI names are therefore written by writeScan,
        // while NRRD and MetaImage are written by ITK directly, so those cases test only reading.
        const std::string ext = std::filesystem::path(path).extension().string();
        if (ext == ".nii" || ext == ".gz") {
            ASSERT_EQ(writeScan(patient, path), "");
        } else {
            auto writer = itk::ImageFileWriter<ScanImage>::New();
            writer->SetInput(patient.image);
            writer->SetFileName(path);
            writer->Update();
        }
        ScanResult read = readScan(path);
        ASSERT_TRUE(read.ok()) << read.error;
        // NIfTI keeps its matrices in single precision.
        expectSameScan(read.scan, patient, ext == ".nii" || ext == ".gz" ? 2e-5 : 1e-12);
    }
}

// The NIfTI library, asked for p.nii.gz, reads a p.nii beside it if there is one (and p.hdr's
// neighbours likewise): each name must read its own file, and leave no link behind.
TEST(ScanFileTest, EachNiftiNameReadsItsOwnFileBesideOthersOfTheSameName) {
    // `tmp` is made TMPDIR below. Whatever readScan places in the temporary directory lands there
    // and can be checked afterwards.
    test_support::TempDir dir, tmp;
    const std::vector<GeometryCase> cases = geometryCases();
    const char* names[] = {"p.nii", "p.nii.gz", "p.hdr"};
    std::vector<Scan> patients;
    for (size_t n = 0; n < 3; ++n) {
        patients.push_back(makePatient(cases[n].geometry));
        const std::string path = (dir.path / names[n]).string();
        auto writer = itk::ImageFileWriter<ScanImage>::New();
        writer->SetInput(patients[n].image);
        writer->SetFileName(path);
        writer->Update();
    }
    struct TmpDirFor {  // links go to `tmp`, so that they can be seen to be removed
        std::string saved;
        bool had;
        // Records whether TMPDIR was set, so the destructor restores the old value or unsets the
        // variable. Declared after `dir` and `tmp`, it is destroyed before them.
        explicit TmpDirFor(const std::string& dir) : had(std::getenv("TMPDIR") != nullptr) {
            if (had) saved = std::getenv("TMPDIR");
            setenv("TMPDIR", dir.c_str(), 1);
        }
        ~TmpDirFor() { had ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
    } tmpDir(tmp.path.string());
    const char* asked[] = {"p.nii", "p.nii.gz", "p.hdr", "p.img"};
    const size_t wrote[] = {0, 1, 2, 2};  // p.img is the voxels of the p.hdr pair
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(asked[n]);
        // Each of the three files was written with a different geometry case. Reading the wrong
        // neighbour would therefore show up as a geometry mismatch.
        ScanResult read = readScan((dir.path / asked[n]).string());
        ASSERT_TRUE(read.ok()) << read.error;
        expectSameScan(read.scan, patients[wrote[n]], 2e-5);
    }
    // Any link readScan made in TMPDIR must be gone once every read has finished.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

TEST(ScanFileTest, StoredValuesBecomeRoundedClampedHu) {
    test_support::TempDir dir;
    // int16 with slope 0.5 and intercept -1024: halves round away from zero.
    RawNifti scaled;
    // Worked values: 1 → 0.5 − 1024 = −1023.5 → −1024; 2 → −1023; 3 → −1022.5 → −1023; −4 → −2 −
    // 1024 = −1026.
    scaled.dims[1] = 4, scaled.dims[2] = 1, scaled.dims[3] = 1;
    const int16_t stored[4] = {1, 2, 3, -4};
    scaled.data.assign(reinterpret_cast<const char*>(stored), sizeof stored);
    scaled.sclSlope = 0.5f;
    scaled.sclInter = -1024.0f;
    // float32: rounding, clamping and NaN.
    RawNifti floats;
    floats.dims[1] = 6, floats.dims[2] = 1, floats.dims[3] = 1;
    floats.datatype = 16;
    floats.bitpix = 32;
    // Expected: ±2.5 round away from zero to ±3; ±1e6 clamp to 32767 and −32768; ±0.4 round to 0.
    const float values[6] = {2.5f, -2.5f, 1e6f, -1e6f, 0.4f, -0.4f};
    floats.data.assign(reinterpret_cast<const char*>(values), sizeof values);
    struct Case {
        const char* name;
        RawNifti nifti;
        std::vector<int16_t> hu;
    };
    const Case cases[] = {{"scaled.nii", scaled, {-1024, -1023, -1023, -1026}},
                          {"floats.nii", floats, {3, -3, 32767, -32768, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        writeRawNifti(path, c.nifti);
        ScanResult read = readScan(path);
        ASSERT_TRUE(read.ok()) << read.error;
        for (size_t n = 0; n < c.hu.size(); ++n)
            EXPECT_EQ(scanVoxel(read.scan, int32_t(n), 0, 0), c.hu[n]) << n;
    }
}

// Every bad input must fail with no image, and with a single-line error that starts with "path: "
// and contains the case's fragment.
TEST(ScanFileTest, BadInputsGiveOneLineNamingTheFile) {
    test_support::TempDir dir;
    const std::string shortData(48, '\0');  // 4 x 3 x 2 int16
    struct Case {
        const char* name;
        RawNifti nifti;
        const char* message;
    };
    std::vector<Case> cases;
    // Each case starts from a sound 4 × 3 × 2 int16 file, and `spoil` changes only what that case
    // is about.
    auto add = [&](const char* name, const char* message, auto spoil) {
        RawNifti n;
        n.data = shortData;
        spoil(n);
        cases.push_back({name, n, message});
    };
    // The sform is switched off while the qform keeps the fixture's default, and the reader must
    // then report that it has no geometry.
    add("nogeometry.nii", "no geometry", [](RawNifti& n) { n.sformCode = 0; });
    add("zerospacing.nii", "spacing",
        [](RawNifti& n) { n.sformCode = 0, n.qformCode = 1, n.pixdim[2] = 0.0f; });
    add("nanspacing.nii", "spacing",
        [](RawNifti& n) { n.sformCode = 0, n.qformCode = 1, n.pixdim[1] = std::nanf(""); });
    add("fourd.nii", "4-D", [](RawNifti& n) {
        n.dims[0] = 4, n.dims[4] = 2;
        // The voxel data is doubled to hold two volumes. The refusal must therefore come from the
        // fourth dimension, not from data that is too short.
        n.data += n.data;
    });
    add("rgb.nii", "components", [](RawNifti& n) {
        n.datatype = 128, n.bitpix = 24;
        // Three bytes per voxel over 24 voxels needs 72 bytes: the 48 already held plus 24. The
        // file is therefore complete, and only the component count is refused.
        n.data.append(24, '\0');
    });
    // An empty fragment is found at position 0 of any string. This case therefore checks only the
    // failure, the absent image, the path prefix and the single line.
    add("singular.nii", "", [](RawNifti& n) {
        n.srow[0][1] = 1, n.srow[1][1] = 0;  // j along x, like i
    });
    add("truncated.nii", "shorter", [](RawNifti& n) { n.truncateTo = 352 + 10; });
    for (const Case& c : cases)
        writeRawNifti((dir.path / c.name).string(), c.nifti);
    dir.write("empty.nii", "");
    dir.write("junk.nii.gz", "this is not a scan at all");
    dir.write("notes.txt", "hello");
    // These files are written directly, so the default-constructed RawNifti goes unused.
    cases.push_back({"empty.nii", {}, "unreadable"});
    cases.push_back({"junk.nii.gz", {}, "unreadable"});
    cases.push_back({"notes.txt", {}, "unreadable"});
    cases.push_back({"missing.nii", {}, "no such file"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        ScanResult read = readScan(path);
        EXPECT_FALSE(read.ok());
        EXPECT_FALSE(read.scan.image);
        EXPECT_EQ(read.error.rfind(path + ": ", 0), 0u) << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
        EXPECT_EQ(read.error.find('\n'), std::string::npos) << read.error;
    }

    // One 4-D volume is a 3-D scan.
    RawNifti single;
    single.data = shortData;
    // dims[0] says 4 while the fourth size keeps its default. A single volume must read as a 3-D
    // scan.
    single.dims[0] = 4;
    writeRawNifti((dir.path / "single.nii").string(), single);
    EXPECT_TRUE(readScan((dir.path / "single.nii").string()).ok());
}

TEST(ScanWriterTest, WritesAtomicallyAndRefusesOtherNames) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases().front().geometry);
    const std::string path = (dir.path / "out.nii.gz").string();
    // The stale "old" file must be replaced. Afterwards the directory holds exactly one entry, so
    // no temporary file is left beside the result.
    dir.write("out.nii.gz", "old");
    ASSERT_EQ(writeScan(patient, path), "");
    EXPECT_TRUE(readScan(path).ok());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);

    const std::string wrongName = (dir.path / "out.png").string();
    // A name outside the NIfTI extensions is refused, and the message names ".nii".
    EXPECT_NE(writeScan(patient, wrongName).find(".nii"), std::string::npos);
    const std::string noDir = (dir.path / "nowhere" / "out.nii").string();
    // The parent directory does not exist, so the write must fail with "cannot create" and leave
    // no file at the target.
    EXPECT_EQ(writeScan(patient, noDir).rfind("cannot create", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(noDir));
}

}  // namespace
