/*
 * Runs the evaluate tool against a shell-script detector and checks its report, and unit-tests
 * summariseErrors and parseLandmarkLine. FakeDetectorRun owns a temporary directory holding the
 * script, a trees folder and a tmp folder. volume() writes one volume's files and returns their
 * list fields, run() writes list.txt, invokes the tool from inside the directory and captures its
 * output, and runDirectories() reads back where each detector run happened. The script fails a run
 * unless the tool gave it a working directory holding the tree and volume files with DISPLAY
 * empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/evaluate/detector_run.h"
#include "tools/evaluate/error_stats.h"

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;

// A stand-in detector: checks its working directory as the real one would need
// it, logs where it ran, and prints what the "voxel file" holds; a line
// "EXIT n" there sets its exit status.
const char* kFakeDetector = R"(#!/bin/sh
pwd >> "$FAKE_LOG"
[ -z "$DISPLAY" ] || { echo "a display was reachable"; exit 3; }
for f in h00.bin h00_size.bin h01.bin h01_size.bin ct_001_size.bin ct_001.bin; do
  [ -f "$f" ] || { echo "no $f"; exit 4; }
done
grep -v '^EXIT' ct_001.bin
exit $(sed -n 's/^EXIT //p' ct_001.bin | grep . || echo 0)
)";

struct FakeDetectorRun {
    TempDir dir;
    // The script looks for the four tree files by name in its working directory, so they sit under
    // trees/ for the tool to supply to each run; tmp/ is passed as TMPDIR so tests can check it is
    // left empty.
    FakeDetectorRun() {
        dir.write("ferrowin", kFakeDetector);
        // owner_all makes the script executable by its owner; without it the tool could not start
        // it.
        fs::permissions(dir.path / "ferrowin", fs::perms::owner_all);
        fs::create_directory(dir.path / "trees");
        for (const char* name : {"h00.bin", "h00_size.bin", "h01.bin", "h01_size.bin"})
            dir.write(std::string("trees/") + name, "tree");
        fs::create_directory(dir.path / "tmp");
    }
    // One volume whose detector run prints `output`.
    std::string volume(const std::string& name, const std::string& output) const {
        // The fake detector never reads the size file, so any content serves.
        dir.write(name + "_size.bin", "size");
        dir.write(name + ".bin", output);
        // The caller appends the expected landmark to complete one list line.
        return name + "_size.bin " + name + ".bin";
    }
    int run(const std::string& list, std::string& out, std::string& err) const {
        dir.write("list.txt", list);
        fs::path outPath = dir.path / "stdout", errPath = dir.path / "stderr";
        // DISPLAY is set on purpose: the script exits 3 if the tool passes it through. The
        // relative paths work because the command first changes into the directory.
        std::string command = "cd '" + dir.path.string() +
                              "' && DISPLAY=:99 TMPDIR=tmp FAKE_LOG='" +
                              (dir.path / "log").string() + "' " + EVALUATE_PATH +
                              " list.txt --ferrowin ./ferrowin --trees trees >stdout 2>stderr";
        int status = std::system(command.c_str());
        std::ifstream o(outPath), e(errPath);
        out.assign(std::istreambuf_iterator<char>(o), {});
        err.assign(std::istreambuf_iterator<char>(e), {});
        // A run ended by a signal gives -1 rather than an exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> runDirectories() const {
        std::ifstream log(dir.path / "log");
        std::vector<std::string> dirs;
        for (std::string line; std::getline(log, line);)
            dirs.push_back(line);
        return dirs;
    }
};

std::string landmarkLine(int x, int y, int z) {
    char text[80];
    // %3d pads each number to three characters, as in "(  13,  24,  30 )".
    std::snprintf(text, sizeof text, "loading...\n\nLandmark_Pos: ( %3d, %3d, %3d )\n\n", x, y, z);
    return text;
}

TEST(Evaluate, TableAndStatisticsOverSeveralVolumes) {
    FakeDetectorRun s;
    std::string list = s.volume("a", landmarkLine(100, 100, 100)) + " 100 100 100\n" +
                       s.volume("b", landmarkLine(13, 24, 30)) + " 10 20 30\n" +
                       s.volume("c", landmarkLine(10, 10, 0)) + " 0 0 0\n";
    std::string out, err;
    // Errors are 0 for a, 5 for b (offsets 3, 4, 0) and sqrt(200) ≈ 14.14 for c, so the mean is
    // 19.142 / 3 ≈ 6.38.
    ASSERT_EQ(s.run(list, out, err), 0) << out << err;
    EXPECT_NE(out.find("(13, 24, 30)"), std::string::npos) << out;
    EXPECT_NE(out.find("(10, 20, 30)"), std::string::npos) << out;
    EXPECT_NE(out.find("5.00"), std::string::npos) << out;
    EXPECT_NE(out.find("14.14"), std::string::npos) << out;
    // Errors 0, 5 and 14.142: the 90th percentile lies 0.8 of the way from 5 to 14.142.
    EXPECT_NE(out.find("mean 6.38  median 5.00  90th percentile 12.31  maximum 14.14"),
              std::string::npos)
        << out;
    // An error of exactly 5 counts as within 5 voxels.
    EXPECT_NE(out.find("within 5 voxels:   2 of 3"), std::string::npos) << out;
    EXPECT_NE(out.find("within 10 voxels:  2 of 3"), std::string::npos) << out;

    // Each run had a working directory of its own, removed afterwards.
    std::vector<std::string> dirs = s.runDirectories();
    EXPECT_EQ(dirs.size(), 3u);
    EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()).size(), 3u);
    EXPECT_TRUE(fs::is_empty(s.dir.path / "tmp"));
}

TEST(Evaluate, FailedRunsAreNamedAndMakeTheExitStatusNonZero) {
    FakeDetectorRun s;
    // Only good succeeds, off by 1 in z, hence maximum 1.00; crash exits 2 through its EXIT line,
    // silent prints no landmark, and the last line names files that do not exist.
    std::string list = s.volume("good", landmarkLine(1, 2, 3)) + " 1 2 4\n" +
                       s.volume("crash", "partial output\nEXIT 2\n") + " 1 1 1\n" +
                       s.volume("silent", "no landmark here\n") + " 1 1 1\n" +
                       "missing_size.bin missing.bin 1 1 1\n";
    std::string out, err;
    EXPECT_EQ(s.run(list, out, err), 1);
    EXPECT_NE(err.find("3 of 4 runs failed"), std::string::npos) << err;
    // Volumes are numbered from 1 in list order.
    EXPECT_NE(err.find("volume 2"), std::string::npos) << err;
    EXPECT_NE(err.find("exited with status 2"), std::string::npos) << err;
    EXPECT_NE(err.find("volume 3"), std::string::npos) << err;
    EXPECT_NE(err.find("no Landmark_Pos line"), std::string::npos) << err;
    EXPECT_NE(err.find("volume 4"), std::string::npos) << err;
    EXPECT_NE(err.find("missing_size.bin"), std::string::npos) << err;
    // The successful run still counts.
    EXPECT_NE(out.find("volumes evaluated: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("maximum 1.00"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(s.dir.path / "tmp"));
}

TEST(Evaluate, SummaryStatistics) {
    // Expected p90 values interpolate between sorted errors at position 0.9 × (n - 1): for 1, 2,
    // 3, 4 that is 2.7, giving 3.7; for 0, 5, 10, 10.5, 20 it is 3.6, giving 10.5 + 0.6 × 9.5 =
    // 16.2. An even count's median averages the middle two, and an empty list gives all zeros.
    const struct {
        std::vector<double> errors;
        double mean, median, p90, max;
        int within5, within10;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0, 0},
        {{7.0}, 7, 7, 7, 7, 0, 1},
        {{4.0, 1.0, 3.0, 2.0}, 2.5, 2.5, 3.7, 4, 4, 4},
        {{5.0, 10.0, 10.5, 0.0, 20.0}, 9.1, 10.0, 16.2, 20, 2, 3},
    };
    for (const auto& c : cases) {
        ErrorSummary s = summariseErrors(c.errors);
        EXPECT_EQ(s.count, static_cast<int>(c.errors.size()));
        EXPECT_NEAR(s.mean, c.mean, 1e-12);
        EXPECT_NEAR(s.median, c.median, 1e-12);
        EXPECT_NEAR(s.percentile90, c.p90, 1e-12);
        EXPECT_EQ(s.maximum, c.max);
        EXPECT_EQ(s.within5, c.within5);
        EXPECT_EQ(s.within10, c.within10);
    }
}

TEST(Evaluate, ParsesOnlyAWholeLandmarkLine) {
    int32_t x = 0, y = 0, z = 0;
    // Other text may surround the line and values may be negative; a line missing its third number
    // or its closing parenthesis is refused.
    EXPECT_TRUE(parseLandmarkLine("x\n\nLandmark_Pos: ( 256, -3,  17 )\n\n", x, y, z));
    EXPECT_EQ(x, 256);
    EXPECT_EQ(y, -3);
    EXPECT_EQ(z, 17);
    EXPECT_FALSE(parseLandmarkLine("Landmark_Pos: ( 256, 3", x, y, z));
    EXPECT_FALSE(parseLandmarkLine("Landmark_Pos: ( 256, 3, 4 ", x, y, z));
    EXPECT_FALSE(parseLandmarkLine("no landmark", x, y, z));
}

}  // namespace
