// The phantom program as a user runs it: files it writes, the set's list,
// reproducibility from the command line, and refusal of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "imaging/markups.h"
#include "imaging/scan_reader.h"
#include "support/test_support.h"
#include "volume_files.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run(const std::string& args) {
    // Output is discarded and the raw system() status returned, so callers only compare it with 0.
    const std::string cmd = std::string(PHANTOM_BINARY) + " " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

using test_support::TempDir;

// EXPECT rather than ASSERT, so a failed read is recorded and the test goes on with whatever scan
// the result holds.
Scan readOk(const fs::path& path) {
    ScanResult read = readScan(path.string());
    EXPECT_TRUE(read.ok()) << read.error;
    return read.scan;
}

Point markupsOk(const fs::path& path) {
    // Every markups file the program writes must name the carina.
    const MarkupsPoint m = readMarkups(path.string());
    EXPECT_TRUE(m.ok()) << m.error;
    EXPECT_EQ(m.label, "carina");
    return m.lps;
}

// The integer index of an LPS point in a scan, which must fall on a voxel centre inside it.
void voxelAt(const Scan& scan, Point p, long index[3]) {
    // physicalToScanIndex gives continuous (i, j, k) coordinates in the scan's voxel grid.
    const ContinuousIndex at = physicalToScanIndex(scan, p);
    const double c[3] = {at.i, at.j, at.k};
    const ScanGeometry g = scanGeometry(scan);
    for (int a = 0; a < 3; ++a) {
        // Rounds each coordinate and requires it within 1e-4 of a whole number and inside the
        // scan; failures return from this function only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        index[a] = std::lround(c[a]);
        ASSERT_NEAR(c[a], index[a], 1e-4) << "axis " << a;
        ASSERT_TRUE(index[a] >= 0 && index[a] < g.size[a]) << "axis " << a;
    }
}

// Every `step`-th voxel of `got` holds the value of `want` at the same physical point.
void expectSameContent(const Scan& got, const Scan& want, int step) {
    const ScanGeometry g = scanGeometry(got);
    // Scans of more than 32 slices advance by 1 + step slices, smaller ones check every slice:
    // with step 7 all 16 slices are checked, with every 7th voxel along rows and columns.
    for (int k = 0; k < g.size[2]; k += 1 + (g.size[2] > 32 ? step : 0))
        for (int j = 0; j < g.size[1]; j += step)
            for (int i = 0; i < g.size[0]; i += step) {
                // Each sampled voxel of got is mapped to a physical point and back into want,
                // where it must land on a voxel centre, so the two grids must share voxels.
                long w[3];
                ASSERT_NO_FATAL_FAILURE(
                    voxelAt(want, scanIndexToPhysical(got, {double(i), double(j), double(k)}), w))
                    << i << "," << j << "," << k;
                // Compared with no tolerance: both scans must hold identical stored values.
                ASSERT_EQ(scanVoxel(got, i, j, k), scanVoxel(want, w[0], w[1], w[2]))
                    << i << "," << j << "," << k;
            }
}

}  // namespace

TEST(PhantomCli, SetWritesPatientsAndListReproducibly) {
    TempDir t;
    ASSERT_EQ(run("--set 2 --seed-base 40 --slices 16 --out " + (t.path / "a").string()), 0);
    // The same arguments into a second directory, to show the output repeats byte for byte.
    ASSERT_EQ(run("--set 2 --seed-base 40 --slices 16 --out " + (t.path / "b").string()), 0);
    // Seed 41 is seed base 40 plus patient index 1.
    ASSERT_EQ(run("--seed 41 --slices 16 --out " + (t.path / "one").string()), 0);

    std::istringstream list(readAll(t.path / "a" / "list.txt"));
    std::string line;
    int lines = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string sizeFile, voxelFile;
        int x, y, z;
        // Each line holds the size file, the voxel file and the landmark's x, y and z.
        ASSERT_TRUE(fields >> sizeFile >> voxelFile >> x >> y >> z) << line;
        char expected[32];
        // Patients are numbered from 0 with three digits: patient_000, patient_001.
        std::snprintf(expected, sizeof expected, "patient_%03d", lines);
        EXPECT_EQ(sizeFile, std::string(expected) + "/ct_001_size.bin");
        EXPECT_EQ(voxelFile, std::string(expected) + "/ct_001.bin");
        const fs::path dir = t.path / "a" / expected;
        EXPECT_EQ(readAll(dir / "ct_001_size.bin"), std::string("\0\2\0\0\0\2\0\0\x10\0\0\0", 12));
        // 512 × 512 × 16 voxels of two bytes each.
        EXPECT_EQ(fs::file_size(dir / "ct_001.bin"), 512u * 512u * 16u * 2u);
        EXPECT_EQ(readAll(dir / "landmark.txt"),
                  std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n");
        EXPECT_EQ(readAll(dir / "ct_001.bin"), readAll(t.path / "b" / expected / "ct_001.bin"));
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    // Patient i of a set is the single patient of seed base + i.
    EXPECT_EQ(readAll(t.path / "a" / "patient_001" / "ct_001.bin"),
              readAll(t.path / "one" / "ct_001.bin"));
    EXPECT_NE(readAll(t.path / "a" / "patient_000" / "ct_001.bin"),
              readAll(t.path / "a" / "patient_001" / "ct_001.bin"));
    // No file with .partial in its name may remain anywhere under the temporary directory.
    for (const auto& entry : fs::recursive_directory_iterator(t.path))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
}

TEST(PhantomCli, PreviewWritesPngs) {
    TempDir t;
    ASSERT_EQ(run("--seed 3 --slices 16 --out " + (t.path / "v").string() + " --preview " +
                  (t.path / "png").string()),
              0);
    // A PNG file's signature holds "PNG" in bytes 1 to 3.
    for (const char* name :
         {"axial_carina.png", "axial_above.png", "axial_below.png", "coronal.png", "sagittal.png"})
        EXPECT_EQ(readAll(t.path / "png" / name).substr(1, 3), "PNG") << name;
}

TEST(PhantomCli, RejectsBadArgumentsWithoutWriting) {
    TempDir t;
    const std::string out = " --out " + (t.path / "x").string();
    // No arguments, no --out, a seed without a value, a negative seed, 4294967296 (2^32), trailing
    // characters, --seed with --set, a set without --seed-base, a set of 0, --seed-base without
    // --set, a seed base whose three patients would reach 2^32, slice counts 15 and 2001, and an
    // unknown option.
    for (const std::string& args :
         {std::string(), std::string("--seed 1"), "--seed" + out, "--seed -1" + out,
          "--seed 4294967296" + out, "--seed 12abc" + out, "--seed 1 --set 2 --seed-base 0" + out,
          "--set 2" + out, "--set 0 --seed-base 1" + out, "--seed 1 --seed-base 3" + out,
          "--set 3 --seed-base 4294967294" + out, "--seed 1 --slices 15" + out,
          "--seed 1 --slices 2001" + out, "--seed 1 --bogus" + out}) {
        EXPECT_NE(run(args), 0) << args;
        // A refused call must not create the output directory.
        EXPECT_FALSE(fs::exists(t.path / "x")) << args;
    }
    // --help is the one call without --out that succeeds.
    EXPECT_EQ(run("--help"), 0);
}

TEST(PhantomFiles, PatientFilesInTheRawFormat) {
    TempDir t;
    const int landmark[3] = {1, 0, 2};
    std::string error;
    // A 2 × 1 × 1 volume of the stored values -1000 and 1, so the voxel file is 4 bytes.
    ASSERT_TRUE(phantom::writePatient(t.path.string(), 2, 1, 1, {-1000, 1}, landmark, error))
        << error;
    EXPECT_EQ(readAll(t.path / "ct_001_size.bin"), std::string("\2\0\0\0\1\0\0\0\1\0\0\0", 12));
    EXPECT_EQ(readAll(t.path / "ct_001.bin"), std::string("\x18\xFC\x01\x00", 4));
    EXPECT_EQ(readAll(t.path / "landmark.txt"), "1 0 2\n");
}

TEST(PhantomScanCli, ScanDicomAndMarkupsDescribeTheRawPatient) {
    TempDir t;
    // One run writes the raw patient, a NIfTI scan and a DICOM series of the same seed.
    ASSERT_EQ(run("--seed 41 --slices 16 --out " + (t.path / "raw").string() + " --scan " +
                  (t.path / "p.nii.gz").string() + " --dicom " + (t.path / "dicom").string()),
              0);
    const Scan scan = readOk(t.path / "p.nii.gz");
    const ScanGeometry g = scanGeometry(scan);
    // 512 across and 16 slices as requested; in-plane spacing is equal on both axes and within
    // 0.65 to 0.97, and slices are 1.25 apart.
    ASSERT_EQ(g.size[0], 512);
    ASSERT_EQ(g.size[2], 16);
    EXPECT_EQ(g.spacing[0], g.spacing[1]);
    EXPECT_GE(g.spacing[0], 0.65);
    EXPECT_LE(g.spacing[0], 0.97);
    EXPECT_EQ(g.spacing[2], 1.25);
    for (int r = 0; r < 3; ++r) {
        // Centred on LPS (0, 0, 0), axes as the raw volume's: left, back, head.
        EXPECT_NEAR(g.origin[r] + (g.size[r] - 1) / 2.0 * g.spacing[r], 0.0, 1e-4);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(g.direction[r][c], r == c ? 1.0 : 0.0);
    }
    const std::string raw = readAll(t.path / "raw" / "ct_001.bin");
    ASSERT_EQ(raw.size(), 512u * 512u * 16u * 2u);
    // The NIfTI buffer matches the raw voxel file byte for byte, so neither voxel order nor values
    // change.
    EXPECT_EQ(std::memcmp(raw.data(), scan.image->GetBufferPointer(), raw.size()), 0);

    // The markups name the centre of the carina's voxel (NIfTI keeps the geometry in float).
    std::istringstream landmark(readAll(t.path / "raw" / "landmark.txt"));
    double want[3];
    ASSERT_TRUE(landmark >> want[0] >> want[1] >> want[2]);
    // The markups file sits beside the scan, named with .mrk.json in place of .nii.gz.
    const Point carina = markupsOk(t.path / "p.mrk.json");
    // The raw landmark is a voxel index; the physical point of that voxel's centre must match the
    // markups within 1e-4.
    const Point centre = scanIndexToPhysical(scan, {want[0], want[1], want[2]});
    EXPECT_NEAR(carina.x, centre.x, 1e-4);
    EXPECT_NEAR(carina.y, centre.y, 1e-4);
    EXPECT_NEAR(carina.z, centre.z, 1e-4);

    const Scan dicom = readOk(t.path / "dicom");
    const ScanGeometry d = scanGeometry(dicom);
    // The DICOM series has the NIfTI scan's sizes, spacing and origin.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(d.size[r], g.size[r]);
        EXPECT_NEAR(d.spacing[r], g.spacing[r], 1e-6);
        EXPECT_NEAR(d.origin[r], g.origin[r], 1e-4);
    }
    EXPECT_EQ(std::memcmp(raw.data(), dicom.image->GetBufferPointer(), raw.size()), 0);
    // Both markups files have identical text.
    EXPECT_EQ(readAll(t.path / "dicom.mrk.json"), readAll(t.path / "p.mrk.json"));
}

TEST(PhantomScanCli, OtherGeometriesHoldTheSamePatientAtTheSamePoints) {
    TempDir t;
    // Only --scan is given, so the base scan has the default geometry.
    ASSERT_EQ(run("--seed 41 --slices 16 --scan " + (t.path / "base.nii").string()), 0);
    const Scan base = readOk(t.path / "base.nii");
    const Point carina = markupsOk(t.path / "base.mrk.json");
    long c[3];
    ASSERT_NO_FATAL_FAILURE(voxelAt(base, carina, c));
    // The carina's stored value in the base scan, checked again after each change that keeps the
    // voxel grid.
    const int16_t carinaHu = scanVoxel(base, c[0], c[1], c[2]);
    struct Case {
        const char* spec;
        bool exact;
    };
    // Flips, permutations and a crop keep the voxel grid, so values must match exactly; a changed
    // slice count, spacing or oblique angle resamples, so only the point and the DICOM copy are
    // checked.
    const Case cases[] = {{"flip-x,flip-z", true},
                          {"flip-y,permute-zyx", true},
                          {"permute-yzx,crop-z=100:400", true},
                          {"slices=5", false},
                          {"spacing=1.5:0.8:0.625", false},
                          {"oblique=20", false}};
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.spec);
        const fs::path scanPath = t.path / ("g" + std::to_string(n) + ".nii.gz");
        const fs::path dicomPath = t.path / ("d" + std::to_string(n++));
        const std::string args = "--seed 41 --slices 16 --geometry " + std::string(k.spec) +
                                 " --scan " + scanPath.string();
        // A DICOM series is written only for the resampled cases.
        ASSERT_EQ(run(args + (k.exact ? "" : " --dicom " + dicomPath.string())), 0);
        const Point p =
            markupsOk(fs::path(scanPath).replace_extension("").replace_extension(".mrk.json"));
        // The carina's physical point is exactly the same under every geometry.
        EXPECT_EQ(p.x, carina.x);
        EXPECT_EQ(p.y, carina.y);
        EXPECT_EQ(p.z, carina.z);
        const Scan scan = readOk(scanPath);
        if (k.exact) {
            long at[3];
            ASSERT_NO_FATAL_FAILURE(voxelAt(scan, p, at));
            EXPECT_EQ(scanVoxel(scan, at[0], at[1], at[2]), carinaHu);
            // Every 7th voxel of the changed scan equals the base scan's voxel at the same point.
            expectSameContent(scan, base, 7);
        } else {
            // A resampled scan still holds the carina's point, and its DICOM series is the same
            // scan.
            const ContinuousIndex at = physicalToScanIndex(scan, p);
            const ScanGeometry g = scanGeometry(scan);
            // Strictly inside, so the carina is not on the outermost voxels of the resampled scan.
            EXPECT_TRUE(at.i > 0 && at.j > 0 && at.k > 0 && at.i < g.size[0] - 1 &&
                        at.j < g.size[1] - 1 && at.k < g.size[2] - 1);
            // The DICOM series, sampled every 11th voxel, holds exactly the NIfTI scan's values at
            // the same points.
            expectSameContent(readOk(dicomPath), scan, 11);
        }
    }
}

TEST(PhantomScanCli, SetWritesScansMarkupsAndThreeListsOfTheSamePoints) {
    TempDir t;
    const fs::path dir = t.path / "set";
    // The geometry moves the origin to (10, -20, 300) and flips y for both patients.
    ASSERT_EQ(run("--set 2 --seed-base 40 --slices 16 --geometry origin=10:-20:300,flip-y "
                  "--scan-dir " +
                  dir.string()),
              0);
    // One row per patient, pairing the scan and markups names.
    EXPECT_EQ(readAll(dir / "annotations_markups.csv"),
              "scan,markups\npatient_000.nii.gz,patient_000.mrk.json\n"
              "patient_001.nii.gz,patient_001.mrk.json\n");
    std::istringstream lps(readAll(dir / "annotations_lps.csv")),
        ras(readAll(dir / "annotations_ras.csv"));
    std::string a, b;
    ASSERT_TRUE(std::getline(lps, a) && std::getline(ras, b));
    EXPECT_EQ(a, "scan,x,y,z");
    EXPECT_EQ(b, "scan,x,y,z");
    for (const char* name : {"patient_000", "patient_001"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::getline(lps, a) && std::getline(ras, b));
        const Point m = markupsOk(dir / (std::string(name) + ".mrk.json"));
        char l[4][64], r[4][64];
        // %63[^,] reads up to a comma, limited to the 63 characters each buffer holds besides its
        // terminator.
        ASSERT_EQ(std::sscanf(a.c_str(), "%63[^,],%63[^,],%63[^,],%63s", l[0], l[1], l[2], l[3]),
                  4);
        ASSERT_EQ(std::sscanf(b.c_str(), "%63[^,],%63[^,],%63[^,],%63s", r[0], r[1], r[2], r[3]),
                  4);
        EXPECT_EQ(std::string(l[0]), std::string(name) + ".nii.gz");
        EXPECT_EQ(std::string(r[0]), std::string(name) + ".nii.gz");
        // The LPS values parse back to the markups' exact doubles.
        EXPECT_EQ(std::strtod(l[1], nullptr), m.x);
        EXPECT_EQ(std::strtod(l[2], nullptr), m.y);
        EXPECT_EQ(std::strtod(l[3], nullptr), m.z);
        // The RAS list negates x and y and keeps z.
        EXPECT_EQ(-std::strtod(r[1], nullptr), m.x);
        EXPECT_EQ(-std::strtod(r[2], nullptr), m.y);
        EXPECT_EQ(std::strtod(r[3], nullptr), m.z);
        // The patient moved with the origin: the carina still lies on its voxel.
        const Scan scan = readOk(dir / (std::string(name) + ".nii.gz"));
        long at[3];
        ASSERT_NO_FATAL_FAILURE(voxelAt(scan, m, at));
        // With the origin's z at 300 the carina's z must exceed 250, showing the shift reached the
        // markups.
        EXPECT_GT(m.z, 250.0);
    }
    // Exactly two patient rows.
    EXPECT_FALSE(std::getline(lps, a));
}

TEST(PhantomScanCli, RefusesBadGeometryAndOutputsWithOneLine) {
    TempDir t;
    const std::string scan = " --scan " + (t.path / "s.nii").string();
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    // Status 2 marks refused arguments, and status 1 the two cases refused against the scan's
    // slices or a non-empty output directory; every message is a single line.
    const Case cases[] = {
        {"--seed 1 --geometry flip-q" + scan, 2, "--geometry: unknown change 'flip-q'"},
        {"--seed 1 --geometry slices=0" + scan, 2, "'slices=0' needs a slice spacing"},
        {"--seed 1 --geometry oblique=45", 2, "--geometry applies to"},
        {"--seed 1 --scan " + (t.path / "s.mha").string(), 2, "ending in .nii or .nii.gz"},
        {"--seed 1 --scan-dir " + t.path.string(), 2, "--scan-dir belongs with --set"},
        {"--set 1 --seed-base 1" + scan, 2, "a set takes --scan-dir"},
        {"--seed 1 --slices 16 --geometry crop-z=10:20" + scan, 1, "beyond the scan's 16 slices"},
        {"--seed 1 --slices 16 --dicom " + t.path.string(), 1, "not an empty directory"}};
    // keep.txt makes the directory non-empty, so --dicom into it is refused, and lets the end
    // check that nothing else was written.
    t.write("keep.txt", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = test_support::runCommand(std::string(PHANTOM_BINARY) + " " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The first newline must be the last character, so the output is one line ending in a
        // newline.
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
    }
    EXPECT_EQ(readAll(t.path / "keep.txt"), "keep");
    // Only keep.txt remains: no refused call wrote anything.
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(t.path), fs::directory_iterator())), 1u);
}
