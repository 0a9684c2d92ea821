/*
 * Checks importScan on NIfTI-1 files written by writeNifti. It covers every scalar type with the
 * file's slope and intercept, rounding to the nearest integer and clamping to the int16 Hounsfield
 * range. It also checks that voxel axes are reordered from any sform or qform to L, P, S, with
 * matching spacing and origin. Cases trace each output voxel back to the file voxel it must come
 * from and check which warnings the import raises. Four-dimensional data is cut down to its first
 * volume.
 */
#include <gtest/gtest.h>
#include <nifti1.h>

#include <cmath>
#include <functional>
#include <string>

#include "import_error.h"
#include "scan_fixtures.h"
#include "scan_import.h"

namespace {

// Voxel axes already along L, P, S, so values come out in stored order.
NiftiFixture lpsFixture(int datatype, std::vector<double> values) {
    // NIfTI matrices map voxels to RAS, so negating the first two rows points i to L and j to P.
    // With one row of values along i, the output order equals the stored order.
    NiftiFixture f;
    f.dims[0] = static_cast<int>(values.size());
    f.datatype = datatype;
    f.values = std::move(values);
    f.matrix = {{{{-1, 0, 0, 0}}, {{0, -1, 0, 0}}, {{0, 0, 1, 0}}}};
    return f;
}

}  // namespace

TEST(NiftiImport, ConvertsEveryScalarTypeWithScalingRoundingAndClamping) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int datatype;
        std::vector<double> stored;
        float slope;
        float inter;
        std::vector<int16_t> hu;
        bool clamped;
        bool hasNan;
    };
    // A slope of 0 turns scaling off, intercept included. Worked cases: uint8 gives 255 × 4 − 1024
    // = -4. uint16 gives 65535 − 1024 = 64511, which clamps to 32767. float32 rounds halves away
    // from zero (2.5 to 3, -2.5 to -3) and maps NaN to -1024. float64 gives 3.0 × 0.5 + 0.25 =
    // 1.75, which rounds to 2.
    const Case cases[] = {
        {"int8", DT_INT8, {-128, -1, 0, 127}, 0, 0, {-128, -1, 0, 127}, false, false},
        {"uint8 scaled",
         DT_UINT8,
         {0, 1, 128, 255},
         4,
         -1024,
         {-1024, -1020, -512, -4},
         false,
         false},
        {"int16",
         DT_INT16,
         {-32768, -1024, 0, 32767},
         0,
         0,
         {-32768, -1024, 0, 32767},
         false,
         false},
        {"uint16 offset",
         DT_UINT16,
         {0, 1024, 33791, 65535},
         1,
         -1024,
         {-1024, 0, 32767, 32767},
         true,
         false},
        {"int32",
         DT_INT32,
         {-100000, -32768, 40000, 7},
         0,
         0,
         {-32768, -32768, 32767, 7},
         true,
         false},
        {"float32", DT_FLOAT32, {2.5, -2.5, 1.49f, nan}, 0, 0, {3, -3, 1, -1024}, false, true},
        {"float64 scaled",
         DT_FLOAT64,
         {3.0, -0.5, 1e9, 0.25},
         0.5f,
         0.25f,
         {2, 0, 32767, 0},
         true,
         false},
        {"slope 0 ignores intercept", DT_INT16, {5, -5, 0, 1}, 0, 100, {5, -5, 0, 1}, false, false},
    };
    const std::string dir = makeScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiftiFixture f = lpsFixture(c.datatype, c.stored);
        f.sclSlope = c.slope;
        f.sclInter = c.inter;
        // Each case's file is named by datatype and slope and is read back right after it is
        // written.
        const std::string path =
            dir + "/" + std::to_string(c.datatype) + "_" + std::to_string(c.slope) + ".nii";
        writeNifti(path, f);
        const ScanImport scan = importScan({path});
        EXPECT_EQ(scan.volume.hu, c.hu);
        // The clamping warning must appear only for cases with values outside int16, and the NaN
        // warning only for NaN input.
        EXPECT_EQ(hasWarning(scan, "clamped"), c.clamped);
        EXPECT_EQ(hasWarning(scan, "NaN"), c.hasNan);
    }
}

// File voxel (i, j, k) holds i + 10 j + 100 k; each case names the file voxel that output voxel
// (x, y, z) must hold, worked out from the matrix by hand.
TEST(NiftiImport, ReordersAnyAxisOrderToLeftPosteriorSuperior) {
    // The cosine and sine of 20 degrees rotate i and j within the x-y plane for the oblique case.
    const float c20 = std::cos(20.0 * M_PI / 180.0), s20 = std::sin(20.0 * M_PI / 180.0);
    struct Case {
        const char* name;
        const char* file;
        std::array<std::array<float, 4>, 3> matrix;
        bool useSform;
        bool noOrientation;
        int outDims[3];
        std::function<std::array<int, 3>(int, int, int)> source;  // (x, y, z) -> (i, j, k)
        const char* warning;
    };
    const Case cases[] = {
        {"RAS sform",
         "ras.nii",
         {{{{0.5f, 0, 0, 0}}, {{0, 0.75f, 0, 0}}, {{0, 0, 2, 0}}}},
         true,
         false,
         {4, 3, 2},
         [](int x, int y, int z) {
             // A positive diagonal points i to R and j to A, so both flip; along the 4-wide axis,
             // output x comes from file i = 3 − x.
             return std::array<int, 3>{3 - x, 2 - y, z};
         },
         nullptr},
        {"i to S, j to L, k to A",
         "permuted.nii.gz",
         {{{{0, -1, 0, 0}}, {{0, 0, 1, 0}}, {{2.5f, 0, 0, 0}}}},
         true,
         false,
         {3, 2, 4},
         [](int x, int y, int z) {
             // Column i is (0, 0, 2.5), toward S. Column j is (-1, 0, 0), toward L. Column k is
             // (0, 1, 0), toward A and so flipped. Output x is j, y is the flipped k, and z is i.
             return std::array<int, 3>{z, x, 1 - y};
         },
         nullptr},
        {"qform L P I",
         "qform.nii.gz",
         {{{{-1, 0, 0, 0}}, {{0, -1, 0, 0}}, {{0, 0, -1, 0}}}},
         false,
         false,
         {4, 3, 2},
         [](int x, int y, int z) {
             // Only the third axis points to I, so only z flips.
             return std::array<int, 3>{x, y, 1 - z};
         },
         nullptr},
        {"oblique by 20 degrees",
         "oblique.nii",
         {{{{c20, -s20, 0, 0}}, {{s20, c20, 0, 0}}, {{0, 0, 1, 0}}}},
         true,
         false,
         {4, 3, 2},
         [](int x, int y, int z) {
             // Each axis lies 20 degrees off its nearest one, so the layout matches the RAS case
             // and a warning reports the obliqueness.
             return std::array<int, 3>{3 - x, 2 - y, z};
         },
         "oblique by up to 20.0 degrees"},
        {"no orientation",
         "plain.nii",
         {},
         true,
         true,
         {4, 3, 2},
         [](int x, int y, int z) {
             // Without any orientation, the data is laid out as in the RAS case and a warning is
             // raised.
             return std::array<int, 3>{3 - x, 2 - y, z};
         },
         "no qform or sform"},
    };
    const std::string dir = makeScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NiftiFixture f;
        f.dims[0] = 4;
        f.dims[1] = 3;
        f.dims[2] = 2;
        for (int k = 0; k < 2; ++k) {
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 4; ++i)
                    f.values.push_back(i + 10 * j + 100 * k);
            }
        }
        f.matrix = c.matrix;
        f.useSform = c.useSform;
        f.noOrientation = c.noOrientation;
        writeNifti(dir + "/" + c.file, f);

        const ScanImport scan = importScan({dir + "/" + c.file});
        expectVolume(scan.volume, c.outDims, [&](int x, int y, int z) {
            const auto ijk = c.source(x, y, z);
            return ijk[0] + 10 * ijk[1] + 100 * ijk[2];
        });
        // A warning must appear exactly when the case names one.
        EXPECT_EQ(c.warning != nullptr, !scan.warnings.empty());
        if (c.warning && !scan.warnings.empty()) {
            EXPECT_TRUE(hasWarning(scan, c.warning)) << scan.warnings[0];
        }
    }
}

TEST(NiftiImport, SpacingAndOriginFollowThePermutedAxes) {
    const std::string dir = makeScratchDir();
    NiftiFixture f;
    f.dims[0] = 2;
    f.dims[1] = 2;
    f.dims[2] = 2;
    f.values.assign(8, 0);
    // i->S, j->L, k->A; the output's first voxel is file voxel (0, 0, 1), k being flipped.
    f.matrix = {{{{0, -0.5f, 0, 10}}, {{0, 0, 0.75f, 20}}, {{2.5f, 0, 0, 30}}}};
    writeNifti(dir + "/s.nii", f);
    const LpsVolume v = importScan({dir + "/s.nii"}).volume;
    // Spacing follows the permuted axes: L takes j's 0.5, P takes k's 0.75, and S takes i's 2.5.
    EXPECT_DOUBLE_EQ(v.spacing[0], 0.5);
    EXPECT_DOUBLE_EQ(v.spacing[1], 0.75);
    EXPECT_DOUBLE_EQ(v.spacing[2], 2.5);
    EXPECT_NEAR(v.origin[0], -10.0, 1e-9);  // RAS (10, 20.75, 30) in LPS
    EXPECT_NEAR(v.origin[1], -20.75, 1e-9);
    EXPECT_NEAR(v.origin[2], 30.0, 1e-9);
}

// Only the first 2 × 2 × 1 block, the stored values 0, 7, 14, 21, is kept, and a warning reports
// the 3 volumes.
TEST(NiftiImport, TakesTheFirstVolumeOfFourDimensionalData) {
    const std::string dir = makeScratchDir();
    NiftiFixture f = lpsFixture(DT_INT16, {});
    f.ndim = 4;
    f.dims[0] = 2;
    f.dims[1] = 2;
    f.dims[2] = 1;
    f.dims[3] = 3;
    for (int i = 0; i < 12; ++i)
        f.values.push_back(i * 7);
    writeNifti(dir + "/series.nii.gz", f);
    const ScanImport scan = importScan({dir + "/series.nii.gz"});
    EXPECT_EQ(scan.volume.hu, (std::vector<int16_t>{0, 7, 14, 21}));
    EXPECT_TRUE(hasWarning(scan, "3 volumes in the file: imported the first one only"));
}
