/*
 * Checks importScan on synthetic DICOM series. Slices are written in shuffled file-name order with
 * a set orientation, position and per-slice rescaling. They must come back as one volume reordered
 * to L, P, S axes, with spacing and origin taken from the slice geometry. Every stored value
 * encodes its column, row and slice index, so expectedHu gives the exact Hounsfield value any
 * output voxel should hold once its source is traced. Inputs are given both as a directory and as
 * a list of files. importError turns an ImportError into its message so rejection tests can match
 * the text.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "import_error.h"
#include "scan_fixtures.h"
#include "scan_import.h"

namespace {

// Slice p of a 3 x 2 series stores c + 10 r + 100 p at column c, row r, and rescales by
// its own slope and intercept.
double sliceSlope(int p) {
    // Odd slices use slope 2 and even ones slope 1, so a volume that applied one slice's rescaling
    // to another would show wrong values.
    return p % 2 ? 2.0 : 1.0;
}
double sliceIntercept(int p) {
    return -1000.0 - p;
}
// Example: column 2, row 1 of slice 1 stores 112, and 112 × 2 − 1001 gives -777.
int expectedHu(int c, int r, int p) {
    return static_cast<int>((c + 10 * r + 100 * p) * sliceSlope(p) + sliceIntercept(p));
}

// Values go in row by row, three columns each, so the pixel data is row-major.
DicomSliceFixture seriesSlice(int p, const double orientation[6], const double position[3]) {
    DicomSliceFixture s;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c)
            s.stored.push_back(static_cast<int16_t>(c + 10 * r + 100 * p));
    }
    for (int k = 0; k < 6; ++k)
        s.orientation[k] = orientation[k];
    for (int k = 0; k < 3; ++k)
        s.position[k] = position[k];
    s.slope = sliceSlope(p);
    s.intercept = sliceIntercept(p);
    return s;
}

// Writes four slices; file names run in a different order from the positions.
std::vector<std::string> writeShuffledSeries(const std::string& dir, const double orientation[6],
                                             const double step[3]) {
    // Sorting by file name gives slices 1, 3, 0, 2, so only ordering by position yields the right
    // stack.
    const int nameOrder[4] = {2, 0, 3, 1};  // slice p is written as file "s<nameOrder[p]>.dcm"
    std::vector<std::string> files;
    for (int p = 0; p < 4; ++p) {
        // Slice p sits p steps from (-20, 30, 10); files is returned in position order, not name
        // order.
        const double position[3] = {-20 + p * step[0], 30 + p * step[1], 10 + p * step[2]};
        const std::string file = dir + "/s" + std::to_string(nameOrder[p]) + ".dcm";
        writeDicomSlice(file, seriesSlice(p, orientation, position));
        files.push_back(file);
    }
    return files;
}

// Only ImportError is caught; any other exception still fails the test.
std::string importError(const std::vector<std::string>& inputs) {
    try {
        importScan(inputs);
    } catch (const ImportError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// Each case names, for output voxel (x, y, z), the column, row and slice position index it must
// come from, worked out by hand from the orientation.
TEST(DicomImport, OrdersSlicesByPositionAndReordersToLeftPosteriorSuperior) {
    struct Case {
        const char* name;
        double orientation[6];
        double step[3];  // between consecutive positions
        int outDims[3];
        std::function<std::array<int, 3>(int, int, int)> source;  // (x, y, z) -> (c, r, p)
    };
    const Case cases[] = {
        {"axial",
         {1, 0, 0, 0, 1, 0},
         {0, 0, 2.5},
         {3, 2, 4},
         [](int x, int y, int z) {
             return std::array<int, 3>{x, y, z};
         }},
        // Rows run toward anterior, so the normal points to the feet: both flip.
        {"axial, reversed slice direction",
         {1, 0, 0, 0, -1, 0},
         {0, 0, 2.5},
         {3, 2, 4},
         [](int x, int y, int z) {
             // With rows running toward anterior, output row y comes from file row 1 − y.
             return std::array<int, 3>{x, 1 - y, z};
         }},
        // Rows run toward the feet, the normal toward posterior.
        {"coronal",
         {1, 0, 0, 0, 0, -1},
         {0, 5, 0},
         {3, 4, 2},
         [](int x, int y, int z) {
             // Output y follows the slice position and output z the flipped rows, so the 2 rows
             // become the 2 output slices and the 4 slices span output y.
             return std::array<int, 3>{x, 1 - z, y};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeScratchDir();
        const std::vector<std::string> files = writeShuffledSeries(dir, c.orientation, c.step);
        // The same series, given as a directory and as an explicit file list, must import
        // identically.
        for (const std::vector<std::string>& inputs : {std::vector<std::string>{dir}, files}) {
            const ScanImport scan = importScan(inputs);
            expectVolume(scan.volume, c.outDims, [&](int x, int y, int z) {
                const auto crp = c.source(x, y, z);
                return expectedHu(crp[0], crp[1], crp[2]);
            });
            // The streamed warnings[0] is only evaluated when the expectation fails, that is, when
            // the list is not empty.
            EXPECT_TRUE(scan.warnings.empty()) << scan.warnings[0];
        }
    }
}

TEST(DicomImport, ReportsSpacingAndOriginFromTheSliceGeometry) {
    // Only the position step fixes the slice spacing of 2.5 mm; the in-plane 0.5 and 0.75 mm are
    // not set here and must come from the fixture slices.
    const double step[3] = {0, 0, 2.5};
    struct Case {
        const char* name;
        double orientation[6];
        double origin[3];  // LPS of output voxel (0, 0, 0)
    };
    // With rows running toward anterior, output y starts at the last row, 0.75 mm in front of
    // the first; the slices always start from the one nearest the feet.
    const Case cases[] = {
        {"axial", {1, 0, 0, 0, 1, 0}, {-20, 30, 10}},
        {"axial, reversed rows", {1, 0, 0, 0, -1, 0}, {-20, 29.25, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string caseDir = makeScratchDir();
        writeShuffledSeries(caseDir, c.orientation, step);
        const LpsVolume v = importScan({caseDir}).volume;
        EXPECT_NEAR(v.spacing[0], 0.5, 1e-9);
        EXPECT_NEAR(v.spacing[1], 0.75, 1e-9);
        EXPECT_NEAR(v.spacing[2], 2.5, 1e-9);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v.origin[a], c.origin[a], 1e-6) << a;
    }
}

TEST(DicomImport, SkipsFilesThatAreNotImagesInADirectoryOnly) {
    const std::string dir = makeScratchDir();
    const double axial[6] = {1, 0, 0, 0, 1, 0};
    const double step[3] = {0, 0, 2};
    std::vector<std::string> files = writeShuffledSeries(dir, axial, step);
    // A non-image file in the series folder: given as part of a directory it is skipped with a
    // warning, but named on its own it is an error.
    std::ofstream(dir + "/README.txt") << "scanned on Tuesday\n";

    const ScanImport scan = importScan({dir});
    // Only the four image slices form the volume.
    EXPECT_EQ(scan.volume.dims[2], 4);
    EXPECT_TRUE(hasWarning(scan, "skipped 1 file that"));

    files.push_back(dir + "/README.txt");
    EXPECT_NE(importError(files).find("README.txt: not a DICOM image file"), std::string::npos);
}

TEST(DicomImport, RejectsSeriesThatCannotFormOneVolume) {
    const double axial[6] = {1, 0, 0, 0, 1, 0};
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* message;
    };
    const Case cases[] = {
        {"empty directory", [](const std::string&) {}, "no DICOM image files"},
        {"only other files",
         [](const std::string& dir) { std::ofstream(dir + "/notes.txt") << "x"; },
         "no DICOM image files (1 other file)"},
        {"mixed sizes",
         [&](const std::string& dir) {
             const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1};
             writeDicomSlice(dir + "/a.dcm", seriesSlice(0, axial, a));
             DicomSliceFixture big = seriesSlice(1, axial, b);
             // Three rows of three columns need nine stored values, unlike the two-row first
             // slice.
             big.rows = 3;
             big.stored.resize(9, 0);
             writeDicomSlice(dir + "/b.dcm", big);
         },
         "mixed slice sizes"},
        {"repeated position",
         [&](const std::string& dir) {
             const double a[3] = {0, 0, 4};
             writeDicomSlice(dir + "/a.dcm", seriesSlice(0, axial, a));
             // Two distinct slices at one position cannot be stacked.
             writeDicomSlice(dir + "/b.dcm", seriesSlice(1, axial, a));
         },
         "lie at the same position"},
        {"two series",
         [&](const std::string& dir) {
             const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1};
             writeDicomSlice(dir + "/a.dcm", seriesSlice(0, axial, a));
             DicomSliceFixture other = seriesSlice(1, axial, b);
             // A different series UID on the second file makes the directory hold two series.
             other.seriesUid = "1.2.3.4";
             writeDicomSlice(dir + "/b.dcm", other);
         },
         "2 different series"},
        {"mixed orientations",
         [&](const std::string& dir) {
             const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1};
             const double coronal[6] = {1, 0, 0, 0, 0, -1};
             writeDicomSlice(dir + "/a.dcm", seriesSlice(0, axial, a));
             writeDicomSlice(dir + "/b.dcm", seriesSlice(1, coronal, b));
         },
         "mixed slice orientations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeScratchDir();
        c.write(dir);
        const std::string message = importError({dir});
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Every rejection message must fit on one line, with no newline.
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}
