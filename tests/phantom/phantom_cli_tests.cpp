// The phantom program as a user runs it: files it writes, the set's list,
// reproducibility from the command line, and refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "volume_files.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, so that binary volumes can be compared directly as strings.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the built phantom program with all output discarded. The raw status from system is not
// decoded, so only zero counts as success.
int run(const std::string& args) {
    const std::string cmd = std::string(PHANTOM_BINARY) + " " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

using test_support::TempDir;

}  // namespace

TEST(PhantomCli, SetWritesPatientsAndListReproducibly) {
    TempDir t;
    // Two identical set runs check reproducibility, and a single patient is made from seed 41,
    // which is seed base 40 plus one.
    ASSERT_EQ(run("--set 2 --seed-base 40 --slices 16 --out " + (t.path / "a").string()), 0);
    ASSERT_EQ(run("--set 2 --seed-base 40 --slices 16 --out " + (t.path / "b").string()), 0);
    ASSERT_EQ(run("--seed 41 --slices 16 --out " + (t.path / "one").string()), 0);

    // Each line of the list gives the size file, the voxel file and the landmark x y z of one
    // patient, in patient order.
    std::istringstream list(readAll(t.path / "a" / "list.txt"));
    std::string line;
    int lines = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string sizeFile, voxelFile;
        int x, y, z;
        ASSERT_TRUE(fields >> sizeFile >> voxelFile >> x >> y >> z) << line;
        char expected[32];
        std::snprintf(expected, sizeof expected, "patient_%03d", lines);
        EXPECT_EQ(sizeFile, std::string(expected) + "/ct_001_size.bin");
        EXPECT_EQ(voxelFile, std::string(expected) + "/ct_001.bin");
        const fs::path dir = t.path / "a" / expected;
        // Every patient of the set shares the dimensions checked on the next line, so its size
        // header is the same twelve bytes.
        EXPECT_EQ(readAll(dir / "ct_001_size.bin"), std::string("\0\2\0\0\0\2\0\0\x10\0\0\0", 12));
        // 512 × 512 × 16 voxels at two bytes each.
        EXPECT_EQ(fs::file_size(dir / "ct_001.bin"), 512u * 512u * 16u * 2u);
        EXPECT_EQ(readAll(dir / "landmark.txt"),
                  std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n");
        // The same seed base gives byte-identical volumes in the two output folders.
        EXPECT_EQ(readAll(dir / "ct_001.bin"), readAll(t.path / "b" / expected / "ct_001.bin"));
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    // Patient i of a set is the single patient of seed base + i.
    EXPECT_EQ(readAll(t.path / "a" / "patient_001" / "ct_001.bin"),
              readAll(t.path / "one" / "ct_001.bin"));
    EXPECT_NE(readAll(t.path / "a" / "patient_000" / "ct_001.bin"),
              readAll(t.path / "a" / "patient_001" / "ct_001.bin"));
    // A finished run leaves no name containing .partial anywhere under the output.
    for (const auto& entry : fs::recursive_directory_iterator(t.path))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
}

TEST(PhantomCli, PreviewWritesPngs) {
    TempDir t;
    ASSERT_EQ(run("--seed 3 --slices 16 --out " + (t.path / "v").string() + " --preview " +
                  (t.path / "png").string()),
              0);
    for (const char* name :
         {"axial_carina.png", "axial_above.png", "axial_below.png", "coronal.png", "sagittal.png"})
        EXPECT_EQ(readAll(t.path / "png" / name).substr(1, 3), "PNG") << name;
}

TEST(PhantomCli, RejectsBadArgumentsWithoutWriting) {
    TempDir t;
    const std::string out = " --out " + (t.path / "x").string();
    // Each case must fail and leave no output folder. 4294967296 is one past the 32-bit range, and
    // seed base 4294967294 with three patients would pass that range. Slice counts of 15 and 2001
    // lie outside the accepted range, which admits the 16 used above.
    for (const std::string& args :
         {std::string(), std::string("--seed 1"), "--seed" + out, "--seed -1" + out,
          "--seed 4294967296" + out, "--seed 12abc" + out, "--seed 1 --set 2 --seed-base 0" + out,
          "--set 2" + out, "--set 0 --seed-base 1" + out, "--seed 1 --seed-base 3" + out,
          "--set 3 --seed-base 4294967294" + out, "--seed 1 --slices 15" + out,
          "--seed 1 --slices 2001" + out, "--seed 1 --bogus" + out}) {
        EXPECT_NE(run(args), 0) << args;
        EXPECT_FALSE(fs::exists(t.path / "x")) << args;
    }
    // --help alone exits with status zero.
    EXPECT_EQ(run("--help"), 0);
}

TEST(PhantomFiles, PatientFilesInTheRawFormat) {
    TempDir t;
    const int landmark[3] = {1, 0, 2};
    std::string error;
    ASSERT_TRUE(phantom::writePatient(t.path.string(), 2, 1, 1, {-1000, 1}, landmark, error))
        << error;
    // Width 2, height 1 and depth 1 as three little-endian 32-bit counts.
    EXPECT_EQ(readAll(t.path / "ct_001_size.bin"), std::string("\2\0\0\0\1\0\0\0\1\0\0\0", 12));
    // -1000 is 0xFC18 and 1 is 0x0001 as 16-bit values, each stored low byte first.
    EXPECT_EQ(readAll(t.path / "ct_001.bin"), std::string("\x18\xFC\x01\x00", 4));
    // The landmark array is written as x y z on one line.
    EXPECT_EQ(readAll(t.path / "landmark.txt"), "1 0 2\n");
}
