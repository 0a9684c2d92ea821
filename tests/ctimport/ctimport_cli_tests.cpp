/*
 * Runs the built ctimport program as a child process and checks what it leaves behind: the files
 * in its output directory, their bytes, its exit status and its stdout and stderr text. runImport
 * is the single path for every run; it captures both streams through files in a fresh scratch
 * directory, so each test inspects them after the program has ended. Scan inputs are built on the
 * spot with the fixture writers, and the failure test reuses one pre-filled output directory
 * across all cases to prove no case touches it.
 */
#include <gtest/gtest.h>
#include <nifti1.h>
#include <sys/wait.h>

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

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds one shell command, so args is split on spaces by the shell; stdout and stderr go to
// separate files so each can be checked on its own.
ProgramRun runImport(const std::string& args) {
    const std::string logs = makeScratchDir();
    const std::string command =
        std::string(CTIMPORT_PROGRAM) + " " + args + " >" + logs + "/out 2>" + logs + "/err";
    ProgramRun run;
    const int raw = std::system(command.c_str());
    // A run ended by a signal has no exit code and reports -1, which no test case expects.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readText(logs + "/out");
    run.err = readText(logs + "/err");
    return run;
}

// Only file names are kept, and a set compares them without regard to directory order.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

NiftiFixture smallRasVolume() {
    NiftiFixture f;
    f.dims[0] = 2;
    f.dims[1] = 2;
    f.dims[2] = 2;
    // Eight voxels in file order, index x + 2y + 4z, with one low value so the reported range has
    // a negative end.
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
    // Exactly two entries, so any extra file left in the output directory fails the test.
    EXPECT_EQ(listing(out), (std::set<std::string>{"patient7.bin", "patient7_size.bin"}));
    // Three 32-bit little-endian values of 2, one per axis.
    EXPECT_EQ(readText(out + "/patient7_size.bin"),
              std::string("\x02\0\0\0\x02\0\0\0\x02\0\0\0", 12));
    // RAS on disk: i and j flip, so (0,0,0) comes from file voxel (1,1,0) = 3.
    const std::string expected("\x03\0\x02\0\x01\0\x18\xfc\x07\0\x06\0\x05\0\x04\0", 16);
    // The flip reverses each z slice: file order 0,1,2,3 comes out as 3,2,1,0 (with 0 holding
    // -1000), and 4..7 as 7,6,5,4.
    EXPECT_EQ(readText(out + "/patient7.bin"), expected);
    EXPECT_NE(run.out.find("HU range:    -1000 .. 7"), std::string::npos) << run.out;
}

// Every failure: one line on stderr, a non-zero status, and the files already in the output
// directory left exactly as they were.
TEST(CtimportProgram, FailsWithOneLineAndLeavesExistingOutputIntact) {
    const std::string dir = makeScratchDir();
    writeNifti(dir + "/good.nii", smallRasVolume());
    const std::string good = readText(dir + "/good.nii");
    std::ofstream(dir + "/garbage.nii") << std::string(400, 'x');
    std::ofstream(dir + "/notes.txt") << "not a scan\n";
    // Dropping the last 4 of the 16 voxel bytes gives the 12 of 16 named in the expected message.
    std::ofstream(dir + "/truncated.nii") << good.substr(0, good.size() - 4);
    // A header alone, with 2048 x 2048 x 1024 voxels declared, so the size check must fail before
    // any voxel data is needed.
    writeNiftiHeaderOnly(dir + "/huge.nii", 2048, 2048, 1024);
    fs::create_directory(dir + "/empty");
    {
        DicomSliceFixture s;
        s.stored.assign(6, 0);
        fs::create_directory(dir + "/mixed");
        writeDicomSlice(dir + "/mixed/a.dcm", s);
        s.columns = 2;
        s.stored.assign(4, 0);
        s.position[2] = 1;
        // The second slice has 2 columns and 4 stored values against the first slice's 6, at the
        // next z position.
        writeDicomSlice(dir + "/mixed/b.dcm", s);
    }
    std::ofstream(dir + "/file-not-dir") << "x";

    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::string out = dir + "/out";
    // Status 2 marks a command-line error; status 1 marks every input or output failure.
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
    // Files placed here before any run must keep their names and contents after each failing case.
    fs::create_directory(out);
    std::ofstream(out + "/ct_001_size.bin") << "previous size";
    std::ofstream(out + "/ct_001.bin") << "previous voxels";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = runImport(c.args);
        EXPECT_EQ(run.status, c.status);
        // rfind from position 0 tests only for the prefix; an empty stderr fails here.
        EXPECT_EQ(run.err.rfind("ctimport: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The first newline must be the last character, so the message is one line that ends with
        // a newline.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_EQ(listing(out), (std::set<std::string>{"ct_001.bin", "ct_001_size.bin"}));
        EXPECT_EQ(readText(out + "/ct_001_size.bin"), "previous size");
        EXPECT_EQ(readText(out + "/ct_001.bin"), "previous voxels");
    }
}
