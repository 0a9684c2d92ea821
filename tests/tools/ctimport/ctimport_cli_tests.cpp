/*
 * Runs the built ctimport program as a child process and checks only what it leaves behind: its
 * exit status, its standard output and standard error, and the files in the output directory.
 * runImport sends each stream to its own file in a fresh scratch directory and reads them back, so
 * the two can be checked apart. Scans come from the scan_fixtures helpers. The failure test plants
 * known files in the output directory first, so it can show that every rejected input leaves them
 * untouched.
 */
#include <gtest/gtest.h>
#include <nifti1.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "scan_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string rather than failing.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each run gets its own log directory, so one case's output can never be read as another's. The
// status is -1 when the program did not exit normally.
ProgramRun runImport(const std::string& args) {
    const std::string logs = makeScratchDir();
    const std::string command =
        std::string(CTIMPORT_PROGRAM) + " " + args + " >" + logs + "/out 2>" + logs + "/err";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readText(logs + "/out");
    run.err = readText(logs + "/err");
    return run;
}

// Takes only the names directly inside dir and walks no subdirectories, so a set comparison shows
// that no extra file was written.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// Eight voxels in a 2 × 2 × 2 grid whose lowest value, -1000, comes first, so the reported HU
// range runs from -1000 to 7.
NiftiFixture smallRasVolume() {
    NiftiFixture f;
    f.dims[0] = 2;
    f.dims[1] = 2;
    f.dims[2] = 2;
    f.values = {-1000, 1, 2, 3, 4, 5, 6, 7};
    return f;
}

}  // namespace

TEST(CtimportProgram, WritesLittleEndianSizeAndVoxelFilesUnderTheChosenName) {
    const std::string dir = makeScratchDir();
    writeNifti(dir + "/scan.nii.gz", smallRasVolume());
    const std::string out = dir + "/out";  // created by the program

    const ProgramRun run = runImport("--name patient7 " + dir + "/scan.nii.gz " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    // --name replaces the default file prefix, and the program must write exactly the voxel file
    // and the size file, nothing more.
    EXPECT_EQ(listing(out), (std::set<std::string>{"patient7.bin", "patient7_size.bin"}));
    EXPECT_EQ(readText(out + "/patient7_size.bin"),
              std::string("\x02\0\0\0\x02\0\0\0\x02\0\0\0", 12));
    // RAS on disk: i and j flip, so (0,0,0) comes from file voxel (1,1,0) = 3.
    const std::string expected("\x03\0\x02\0\x01\0\x18\xfc\x07\0\x06\0\x05\0\x04\0", 16);
    EXPECT_EQ(readText(out + "/patient7.bin"), expected);
    EXPECT_NE(run.out.find("HU range:    -1000 .. 7"), std::string::npos) << run.out;
    // The geometry the raw files lose comes last: file voxel (1,1,0) is RAS (1, 1, 0).
    const std::string geometry =
        "geometry:    spacing 1 x 1 x 1 mm; voxel (0,0,0) at LPS (-1, -1, 0) mm\n";
    // Guards the substr below, which would throw if the output were shorter than the expected
    // line.
    ASSERT_GE(run.out.size(), geometry.size());
    EXPECT_EQ(run.out.substr(run.out.size() - geometry.size()), geometry) << run.out;
}

// A real head template that Debian ships (mricron-data): the voxels must match what the
// hand-written NIfTI reorientation produced, pinned by checksum and a few voxels.
TEST(CtimportProgram, ImportsTheColinHeadTemplateAsBefore) {
    const std::string template_ = "/usr/share/mricron/templates/ch2.nii.gz";
    // The template comes from a system package, so the test skips rather than fails where it is
    // not installed.
    if (!fs::exists(template_)) GTEST_SKIP() << template_ << " is absent (package mricron-data)";
    const std::string out = makeScratchDir();
    const ProgramRun run = runImport(template_ + " " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const RawVolume v = readRawVolume(out + "/ct_001_size.bin", out + "/ct_001.bin");
    EXPECT_EQ(v.dims[0], 181);
    EXPECT_EQ(v.dims[1], 217);
    EXPECT_EQ(v.dims[2], 181);
    ASSERT_EQ(v.voxels.size(), size_t{181} * 217 * 181);
    const std::string bytes = readText(out + "/ct_001.bin");
    // The checksum pins every byte of the voxel file; the four sampled voxels below make a
    // mismatch easier to locate.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()), 1225058254u);
    struct Voxel {
        int x, y, z, hu;
    };
    for (const Voxel& p : {Voxel{90, 108, 90, 33}, Voxel{60, 100, 120, 92}, Voxel{120, 50, 30, 170},
                           Voxel{100, 150, 100, 79}}) {
        // Voxels are stored with x fastest, then y, then z, so the index is (z × 217 + y) × 181 +
        // x.
        EXPECT_EQ(v.voxels[(size_t(p.z) * 217 + p.y) * 181 + p.x], p.hu)
            << p.x << "," << p.y << "," << p.z;
    }
    EXPECT_NE(run.out.find("voxel (0,0,0) at LPS (-90, -91, -71) mm"), std::string::npos)
        << run.out;
}

// Every failure: one line on stderr, a non-zero status, and the files already in the output
// directory left exactly as they were.
TEST(CtimportProgram, FailsWithOneLineAndLeavesExistingOutputIntact) {
    const std::string dir = makeScratchDir();
    writeNifti(dir + "/good.nii", smallRasVolume());
    const std::string good = readText(dir + "/good.nii");
    std::ofstream(dir + "/garbage.nii") << std::string(400, 'x');
    std::ofstream(dir + "/notes.txt") << "not a scan\n";
    // Dropping the last 4 bytes leaves 12 of the 16 that the eight voxels need, which the expected
    // message quotes.
    std::ofstream(dir + "/truncated.nii") << good.substr(0, good.size() - 4);
    // A header promising 2048 × 2048 × 1024 voxels, that is 2^32, more than the raw volume format
    // can count.
    writeNiftiHeaderOnly(dir + "/huge.nii", 2048, 2048, 1024);
    fs::create_directory(dir + "/empty");
    {
        // The second slice differs from the first in column count and position, so the directory
        // holds slices of two sizes.
        DicomSliceFixture s;
        s.stored.assign(6, 0);
        fs::create_directory(dir + "/mixed");
        writeDicomSlice(dir + "/mixed/a.dcm", s);
        s.columns = 2;
        s.stored.assign(4, 0);
        s.position[2] = 1;
        writeDicomSlice(dir + "/mixed/b.dcm", s);
    }
    // A regular file where the output directory should be, for the "not a directory" case.
    std::ofstream(dir + "/file-not-dir") << "x";

    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::string out = dir + "/out";
    // Status 2 marks usage errors (missing arguments, unknown options, a bad --name); status 1
    // marks inputs that cannot be imported.
    const Case cases[] = {
        {dir + "/missing.nii " + out, 1, "cannot open the file"},
        {dir + "/missing " + out, 1, "no such file or directory"},
        {dir + "/notes.txt " + out, 1, "neither a DICOM image nor a NIfTI-1 file"},
        {dir + "/garbage.nii " + out, 1, "not a readable NIfTI-1 file"},
        {dir + "/truncated.nii " + out, 1, "the voxel data is cut short (12 of 16 bytes)"},
        {dir + "/huge.nii " + out, 1, "more than the raw volume format can hold"},
        {dir + "/empty " + out, 1, "no DICOM image files"},
        {dir + "/mixed " + out, 1, "mixed slice sizes"},
        {dir + "/good.nii " + dir + "/file-not-dir", 1, "not a directory"},
        {dir + "/good.nii", 2, "need an input and an output directory"},
        {"--frobnicate " + dir + "/good.nii " + out, 2, "unknown option --frobnicate"},
        {"--name a/b " + dir + "/good.nii " + out, 2, "--name must be a plain file name"},
    };
    // These files are created once before the loop, so every case is checked against the same
    // prior contents.
    fs::create_directory(out);
    std::ofstream(out + "/ct_001_size.bin") << "previous size";
    std::ofstream(out + "/ct_001.bin") << "previous voxels";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = runImport(c.args);
        EXPECT_EQ(run.status, c.status);
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with the program's prefix.
        EXPECT_EQ(run.err.rfind("ctimport: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The first newline must be the last character, so the message is exactly one line, ended
        // by a newline.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(listing(out), (std::set<std::string>{"ct_001.bin", "ct_001_size.bin"}));
        EXPECT_EQ(readText(out + "/ct_001_size.bin"), "previous size");
        EXPECT_EQ(readText(out + "/ct_001.bin"), "previous voxels");
    }
}
