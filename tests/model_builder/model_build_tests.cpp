// The resumable model build driven in-process through ModelBuild, on twelve small synthetic
// scans, stopped before any tree grows (growing whole trees, and the resumed model equal to an
// uninterrupted one, is train_e2e.sh's): a stopped build leaves OUT.partial with its inputs and
// training set and resumes from them only with the same inputs, one stopped while its training
// set is made leaves nothing, and a second build of the same model is refused while the first
// holds the lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/text_file.h"
#include "imaging/scan.h"
#include "imaging/scan_writer.h"
#include "model_builder/model_build.h"
#include "support/test_support.h"
#include "trainer/tree_lock.h"

namespace fs = std::filesystem;

namespace {

struct Recorder : ModelBuildObserver {
    std::vector<std::string> stages;
    std::string resumed;
    void stage(const std::string& text) override { stages.push_back(text); }
    void resuming(const std::string& partial) override { resumed = partial; }
};

class ModelBuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i) {
            ScanGeometry g;
            g.size[0] = g.size[1] = 64;
            g.size[2] = 24;
            g.spacing[0] = g.spacing[1] = 2.0;
            g.spacing[2] = 4.0;
            std::vector<int16_t> voxels(size_t(64) * 64 * 24, 40);
            for (size_t v = static_cast<size_t>(i); v < voxels.size(); v += 13)
                voxels[v] = -900;
            ScanResult made = makeScan(std::move(voxels), g);
            ASSERT_TRUE(made.ok()) << made.error;
            const std::string path = (dir.path / ("s" + std::to_string(i) + ".nii")).string();
            ASSERT_EQ(writeScan(made.scan, path), "");
            list.push_back({path, Point{60.0 + i, 64.0, 40.0}, i + 2});
        }
        grid.spacing[0] = grid.spacing[1] = 0.8;
        grid.spacing[2] = 1.25;
    }
    ModelBuildOptions options() const {
        ModelBuildOptions o;
        o.annotations = "list.csv";
        o.out = (dir.path / "model").string();
        // Stops as the first tree begins to grow, the training set written.
        const std::string crops = partial() + "/work/trainset/crops";
        o.cancelled = [crops] { return fs::exists(crops); };
        return o;
    }
    std::string partial() const { return (dir.path / "model.partial").string(); }

    test_support::TempDir dir;
    std::vector<Annotation> list;
    ModelGrid grid;
};

TEST_F(ModelBuildTest, StoppedBuildResumesOnlyWithTheSameInputs) {
    Recorder first;
    const ModelBuildResult stopped = ModelBuild(options(), list, grid).run(first);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.error, "stopped; run the same command again to continue from " + partial());
    EXPECT_FALSE(fs::exists(dir.path / "model"));
    for (const char* kept :
         {"work/inputs.json", "work/trainset/crops", "work/trainset/walker_start"})
        EXPECT_TRUE(fs::is_regular_file(partial() + "/" + kept)) << kept;
    EXPECT_FALSE(fs::exists(partial() + "/work/h00/.grown"));
    EXPECT_TRUE(first.resumed.empty());
    std::string crops, start;
    ASSERT_TRUE(readTextFile(partial() + "/work/trainset/crops", crops));
    ASSERT_TRUE(readTextFile(partial() + "/work/trainset/walker_start", start));

    // Other seeds: the stopped run is not continued, and nothing of it is touched.
    ModelBuildOptions other = options();
    other.seeds = {1, 2};
    Recorder refused;
    const ModelBuildResult mismatch = ModelBuild(other, list, grid).run(refused);
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_NE(mismatch.error.find("holds a stopped run with other scans, seeds or grid"),
              std::string::npos)
        << mismatch.error;

    // The same inputs: resumed, the training set taken as it is.
    Recorder second;
    EXPECT_EQ(ModelBuild(options(), list, grid).run(second).status, 1);
    EXPECT_EQ(second.resumed, partial());
    ASSERT_FALSE(second.stages.empty());
    EXPECT_EQ(second.stages.front(), "training set: done before");
    std::string text;
    ASSERT_TRUE(readTextFile(partial() + "/work/trainset/crops", text));
    EXPECT_TRUE(text == crops);
    ASSERT_TRUE(readTextFile(partial() + "/work/trainset/walker_start", text));
    EXPECT_EQ(text, start);
}

TEST_F(ModelBuildTest, BuildStoppedBeforeItsTrainingSetLeavesNothing) {
    ModelBuildOptions o = options();
    int asked = 0;
    o.cancelled = [&asked] { return ++asked == 3; };  // while the third scan is due
    Recorder seen;
    const ModelBuildResult r = ModelBuild(o, list, grid).run(seen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error,
              "stopped while the training set was made; run the same command again to start it "
              "over");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(dir.path / "model"));
}

void embeddersHandler(int) {}

TEST_F(ModelBuildTest, BuildGivesBackTheSignalHandlersItFound) {
    // An embedding (Python) has its own SIGINT handler; the build's own lasts only while a tree
    // grows, and a SIGINT that stopped one build does not stop the next.
    struct sigaction mine {
    }, before{}, after{};
    mine.sa_handler = embeddersHandler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);
    ModelBuildOptions o = options();
    const std::string crops = partial() + "/work/trainset/crops";
    o.cancelled = [crops] {
        if (fs::exists(crops)) raise(SIGINT);  // caught by the build's handler
        return false;
    };
    Recorder seen;
    const ModelBuildResult stopped = ModelBuild(o, list, grid).run(seen);
    EXPECT_EQ(stopped.error, "stopped; run the same command again to continue from " + partial());
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, embeddersHandler);
    sigaction(SIGINT, &before, nullptr);

    ModelBuildOptions again = options();
    int asked = 0;
    again.cancelled = [&asked] { return ++asked > 1; };  // lets the first question pass
    EXPECT_EQ(ModelBuild(again, list, grid).run(seen).error, stopped.error);
    EXPECT_EQ(asked, 2);
}

TEST_F(ModelBuildTest, BuildHeldByAnotherRunIsRefused) {
    fs::create_directories(partial());
    TreeLock other;
    ASSERT_EQ(other.acquire(partial(), nullptr, ".lock"), "");
    Recorder seen;
    const ModelBuildResult r = ModelBuild(options(), list, grid).run(seen);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "another train run is building " + (dir.path / "model").string() + " (" +
                           partial() + "/.lock is locked)");
    EXPECT_TRUE(seen.stages.empty());
    EXPECT_TRUE(fs::is_directory(partial()));  // not removed from under the other run
}

}  // namespace
