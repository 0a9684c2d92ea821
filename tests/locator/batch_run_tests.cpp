// The batch protocol driven in-process through BatchRun: a scan left marked by a dead run is
// filed as failed and never read again, a stored result is skipped, --redo reads a scan again and
// --views-only draws a stored result's views without filing anything.
// Which scans are read is seen through prepareScan's hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "formats/text_file.h"
#include "imaging/scan.h"
#include "imaging/scan_writer.h"
#include "locator/batch_run.h"
#include "locator/locate_scan.h"
#include "locator/scan_marks.h"
#include "support/test_support.h"

namespace {

std::mutex readMutex;
std::vector<std::string> readPaths;  // every scan prepareScan began reading

void recordRead(const std::string& path) {
    std::lock_guard<std::mutex> lock(readMutex);
    readPaths.push_back(std::filesystem::path(path).filename().string());
}

struct Recorder : BatchObserver {
    std::map<std::string, ScanFate> fates;
    std::map<std::string, ScanResults> results;
    void scanEnded(size_t, const ScanJob& job, ScanFate fate, const ScanResults& r) override {
        fates[job.id] = fate;
        results[job.id] = r;
    }
};

class BatchRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        readPaths.clear();
        setScanReadHook(recordRead);
    }
    void TearDown() override { setScanReadHook(nullptr); }

    // A scan of uniform soft tissue: big enough to be searched, or (small) refused unsearched.
    void writeScanFile(const std::string& name, bool big) {
        ScanGeometry g;
        g.size[0] = big ? 96 : 8;
        g.size[1] = big ? 96 : 8;
        g.size[2] = big ? 40 : 4;
        g.spacing[0] = g.spacing[1] = 1.0;
        g.spacing[2] = 2.5;
        const size_t n = size_t(g.size[0]) * size_t(g.size[1]) * size_t(g.size[2]);
        std::vector<int16_t> voxels(n, 40);
        for (size_t i = 0; i < n; i += 7)
            voxels[i] = -900;  // some texture for the filter and the walkers
        ScanResult made = makeScan(std::move(voxels), g);
        ASSERT_TRUE(made.ok()) << made.error;
        ASSERT_EQ(writeScan(made.scan, (dir.path / name).string()), "");
    }
    BatchOptions options() const {
        BatchOptions o;
        o.model = std::string(LANDMARK_SOURCE_DIR) + "/data/model";
        o.list = (dir.path / "list.csv").string();
        o.out = (dir.path / "out").string();
        o.csv = (dir.path / "rows.csv").string();
        o.noReport = true;
        return o;
    }
    bool wasRead(const std::string& file) const {
        return std::find(readPaths.begin(), readPaths.end(), file) != readPaths.end();
    }
    std::string outFile(const std::string& name) const {
        return (dir.path / "out" / name).string();
    }

    test_support::TempDir dir;
};

TEST_F(BatchRunTest, ScanMarkedByDeadRunIsFiledFailedAndNotReadAgain) {
    writeScanFile("a.nii", false);
    writeScanFile("b.nii", false);
    dir.write("list.csv", "id,path\na,a.nii\nb,b.nii\n");
    // The only mark of a run that is gone: this process's id with another start time.
    RunIdentity dead = thisRun();
    dead.start += 1;
    std::filesystem::create_directories(dir.path / "out");
    dir.write("out/a.inprogress", markText(dead));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        readPaths.clear();
        Recorder seen;
        const BatchSummary summary = BatchRun(options()).run(seen);
        EXPECT_EQ(summary.status, 1);
        EXPECT_EQ(seen.fates["a"], run == 0 ? ScanFate::Failed : ScanFate::FailedBefore);
        EXPECT_EQ(seen.results["a"].failure(), FailureKind::StoppedProcess);
        EXPECT_EQ(seen.results["a"].entries.front().error,
                  "a.nii: " + std::string(kStoppedProcessReason));
        EXPECT_FALSE(wasRead("a.nii"));
        // The other scan is read and fails in the ordinary way (too small to search).
        EXPECT_EQ(seen.fates["b"], ScanFate::Failed);
        EXPECT_EQ(seen.results["b"].failure(), FailureKind::Fault);
        EXPECT_TRUE(wasRead("b.nii"));
        ASSERT_EQ(summary.failed.size(), 2u);
        EXPECT_EQ(summary.failed[0].first, "a");
        EXPECT_TRUE(std::filesystem::exists(outFile("a.failed.json")));
        EXPECT_FALSE(std::filesystem::exists(outFile("a.inprogress")));
    }

    // --redo ID reads it again; its failure is now whatever reading it gives.
    readPaths.clear();
    BatchOptions redo = options();
    redo.redoIds = {"a"};
    Recorder seen;
    BatchRun(redo).run(seen);
    EXPECT_TRUE(wasRead("a.nii"));
    EXPECT_EQ(seen.results["a"].failure(), FailureKind::Fault);
    EXPECT_EQ(seen.fates["b"], ScanFate::Failed);
}

TEST_F(BatchRunTest, FailureFileOfAnEarlierVersionIsRecognisedByItsMessage) {
    // A stopped scan's file as versions before the failure kind wrote it: the message alone.
    ScanResults back;
    std::string error;
    ASSERT_TRUE(
        resultsFromJson("{\"scan_id\": \"a\", \"scan\": \"a.nii\", \"status\": \"failed\", "
                        "\"error\": \"a.nii: stopped the process while being read; not "
                        "retried\", \"model_fingerprint\": \"f\"}",
                        back, error))
        << error;
    EXPECT_EQ(back.failure(), FailureKind::StoppedProcess);
    ASSERT_TRUE(
        resultsFromJson("{\"scan_id\": \"a\", \"scan\": \"a.nii\", \"status\": \"failed\", "
                        "\"error\": \"a.nii: unreadable\", \"model_fingerprint\": \"f\"}",
                        back, error))
        << error;
    EXPECT_EQ(back.failure(), FailureKind::Fault);
}

TEST_F(BatchRunTest, StoredResultIsSkippedAndRedoLocatesAgain) {
    writeScanFile("c.nii", true);
    dir.write("list.csv", "id,path\nc,c.nii\n");
    Recorder first;
    const BatchSummary done = BatchRun(options()).run(first);
    ASSERT_EQ(done.status, 0) << (done.failed.empty() ? done.error : done.failed[0].second);
    EXPECT_EQ(first.fates["c"], ScanFate::Located);
    EXPECT_TRUE(wasRead("c.nii"));
    std::string rows, result;
    ASSERT_TRUE(readTextFile((dir.path / "rows.csv").string(), rows));
    ASSERT_TRUE(readTextFile(outFile("c.json"), result));

    readPaths.clear();
    Recorder second;
    const BatchSummary again = BatchRun(options()).run(second);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(second.fates["c"], ScanFate::Skipped);
    EXPECT_EQ(again.skipped, std::vector<std::string>{"c"});
    EXPECT_TRUE(readPaths.empty());
    std::string text;
    ASSERT_TRUE(readTextFile(outFile("c.json"), text));
    EXPECT_EQ(text, result);  // left as it was
    ASSERT_TRUE(readTextFile((dir.path / "rows.csv").string(), text));
    EXPECT_EQ(text, rows);

    BatchOptions redo = options();
    redo.redoAll = true;
    Recorder third;
    EXPECT_EQ(BatchRun(redo).run(third).status, 0);
    EXPECT_EQ(third.fates["c"], ScanFate::Located);
    EXPECT_TRUE(wasRead("c.nii"));
    ASSERT_TRUE(readTextFile((dir.path / "rows.csv").string(), text));
    EXPECT_EQ(text, rows);  // the same seed gives the same answer
}

TEST_F(BatchRunTest, ViewsOnlyRedrawsStoredResultsViewsWithoutFilingAnything) {
    writeScanFile("c.nii", true);
    writeScanFile("n.nii", true);
    dir.write("list.csv", "id,path\nc,c.nii\nn,n.nii\n");
    BatchOptions first = options();
    first.list = (dir.path / "first.csv").string();
    dir.write("first.csv", "id,path\nc,c.nii\n");
    first.png = true;
    Recorder located;
    ASSERT_EQ(BatchRun(first).run(located).status, 0);
    std::map<std::string, std::string> views;
    for (const char* plane : {"axial", "coronal", "sagittal"}) {
        const std::string path = outFile(std::string("c_") + plane + ".png");
        ASSERT_TRUE(readTextFile(path, views[plane])) << path;
        std::filesystem::remove(path);
    }
    std::string result;
    ASSERT_TRUE(readTextFile(outFile("c.json"), result));

    // c has a stored result: its views come back byte for byte; n has none and is only named.
    BatchOptions redraw = options();
    redraw.png = true;
    redraw.viewsOnly = true;
    Recorder second;
    const BatchSummary summary = BatchRun(redraw).run(second);
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(second.fates["c"], ScanFate::Redrawn);
    EXPECT_EQ(summary.redrawn, std::vector<std::string>{"c"});
    EXPECT_EQ(second.fates["n"], ScanFate::Failed);
    EXPECT_NE(second.results["n"].entries.front().error.find("--views-only"), std::string::npos)
        << second.results["n"].entries.front().error;
    EXPECT_FALSE(std::filesystem::exists(outFile("n.failed.json")));
    EXPECT_FALSE(wasRead("n.nii"));
    for (const auto& [plane, bytes] : views) {
        std::string text;
        ASSERT_TRUE(readTextFile(outFile(std::string("c_") + plane + ".png"), text)) << plane;
        EXPECT_EQ(text, bytes) << plane;
    }
    std::string text;
    ASSERT_TRUE(readTextFile(outFile("c.json"), text));
    EXPECT_EQ(text, result);

    BatchOptions elsewhere = redraw;
    elsewhere.out = (dir.path / "none").string();
    Recorder nothing;
    EXPECT_EQ(BatchRun(elsewhere).run(nothing).status, 2);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.out));

    BatchOptions contradictory = redraw;
    contradictory.redoAll = true;
    Recorder third;
    EXPECT_EQ(BatchRun(contradictory).run(third).status, 2);
}

}  // namespace
