// The pieces of locate that decide what runs where: grid windows, scan ids,
// shards and seeds, and the result files a batch and its merge share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "imaging/scan_reader.h"
#include "imaging/scan_writer.h"
#include "locator/batch_output.h"
#include "locator/grid_windows.h"
#include "locator/locate_result.h"
#include "locator/locate_scan.h"
#include "locator/scan_jobs.h"
#include "support/test_support.h"

namespace {

TEST(GridWindows, CoverEveryScanLengthWithTheWalkerBandInside) {
    struct Case {
        int32_t slices;
        std::vector<std::pair<int32_t, int32_t>> windows;  // first, count
    };
    const Case cases[] = {
        {1, {{-110, 141}}},   // a single slice sits at the walkers' start band
        {60, {{-80, 141}}},   // short: centred on slice 110, air around
        {200, {{-10, 210}}},  // a little short: air below only
        {220, {{0, 220}}},    // as the training scans: unchanged
        {239, {{0, 239}}},
        {240, {{0, 240}}},
        {241, {{0, 240}, {1, 240}}},
        {500, {{0, 240}, {120, 240}, {240, 240}, {260, 240}}},  // neck to pelvis
    };
    for (const Case& c : cases) {
        const std::vector<GridWindow> got = chooseWindows(c.slices);
        ASSERT_EQ(got.size(), c.windows.size()) << c.slices << " slices";
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].firstSlice, c.windows[i].first) << c.slices << " slices, window " << i;
            EXPECT_EQ(got[i].sliceCount, c.windows[i].second)
                << c.slices << " slices, window " << i;
            // The walkers start in slices 81..140 of a window: all must exist.
            EXPECT_GE(got[i].sliceCount, kWalkerStartSlices);
        }
        // Every slice of the scan lies in some window.
        EXPECT_LE(got.front().firstSlice, 0);
        EXPECT_GE(got.back().firstSlice + got.back().sliceCount, c.slices);
    }
    EXPECT_TRUE(chooseWindows(0).empty());
}

TEST(ScanJobs, IdsComeFromFileNamesAndMustBeUniqueAndSafe) {
    EXPECT_EQ(scanIdFromPath("/data/p1.nii.gz"), "p1");
    EXPECT_EQ(scanIdFromPath("scans/P2.NII"), "P2");
    EXPECT_EQ(scanIdFromPath("a/b/series_7/"), "series_7");
    EXPECT_EQ(scanIdFromPath("chest.mha"), "chest");
    EXPECT_FALSE(isValidScanId("../x"));
    EXPECT_FALSE(isValidScanId(".hidden"));
    EXPECT_FALSE(isValidScanId("a b"));
    EXPECT_FALSE(isValidScanId(""));

    std::vector<ScanJob> jobs;
    std::string error;
    EXPECT_FALSE(jobsFromPaths({"a/p1.nii.gz", "b/p1.nii"}, jobs, error));
    EXPECT_NE(error.find("\"p1\" occurs twice"), std::string::npos) << error;
}

TEST(ScanJobs, ListsArePathsOrCsvWithIdAndPathColumns) {
    std::vector<ScanJob> jobs;
    std::string error;
    ASSERT_TRUE(parseJobList("# scans\nx/p1.nii.gz\n\n/abs/p2.nii\n", "/lists/l.txt", jobs, error))
        << error;
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, "p1");
    EXPECT_EQ(jobs[0].path, "/lists/x/p1.nii.gz");
    EXPECT_EQ(jobs[1].path, "/abs/p2.nii");
    EXPECT_EQ(jobs[1].line, 4);

    jobs.clear();
    ASSERT_TRUE(parseJobList("path,site,scan_id\n/d/a.nii,x,case-01\n", "l.csv", jobs, error));
    EXPECT_EQ(jobs[0].id, "case-01");
    EXPECT_EQ(jobs[0].path, "/d/a.nii");
    jobs.clear();
    ASSERT_TRUE(parseJobList("scan,x,y,z\nb/p9.nii,1,2,3\n", "/l/l.csv", jobs, error)) << error;
    EXPECT_EQ(jobs[0].id, "p9");
    EXPECT_EQ(jobs[0].path, "/l/b/p9.nii");
    // A header of one column named path is a header, not a scan called "path".
    jobs.clear();
    ASSERT_TRUE(parseJobList("Path\nb/p9.nii\n", "/l/l.csv", jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, "p9");

    const std::pair<const char*, const char*> bad[] = {
        {"name,file\na,b\n", "l.csv:1: a CSV list needs a header"},
        {"id,x\na,b\n", "l.csv:1: a CSV list needs a header"},
        {"id,path\na\n", "l.csv:2: expected 2 columns, found 1"},
        {"id,path\na,x.nii\na,y.nii\n", "l.csv:3: scan id \"a\" occurs twice"},
        {"id,path\n../a,x.nii\n", "l.csv:2: scan id \"../a\" is not usable"},
        {"# nothing\n", "l.csv: lists no scans"},
    };
    for (const auto& [text, message] : bad) {
        jobs.clear();
        EXPECT_FALSE(parseJobList(text, "l.csv", jobs, error)) << text;
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

TEST(ScanJobs, ShardsPartitionTheListWhateverItsOrder) {
    std::vector<ScanJob> jobs;
    for (int i = 0; i < 200; ++i)
        jobs.push_back({"scan" + std::to_string(i), "p", "p", 0});
    std::set<std::string> seen;
    for (int32_t s = 0; s < 7; ++s) {
        const std::vector<ScanJob> shard = selectShard(jobs, s, 7);
        EXPECT_GT(shard.size(), 10u);  // roughly even
        for (const ScanJob& j : shard)
            EXPECT_TRUE(seen.insert(j.id).second) << j.id << " in two shards";
        // The same ids whatever the list's order.
        std::vector<ScanJob> reversed(jobs.rbegin(), jobs.rend());
        EXPECT_EQ(selectShard(reversed, s, 7).size(), shard.size());
    }
    EXPECT_EQ(seen.size(), jobs.size());

    int32_t i = -1, n = -1;
    EXPECT_TRUE(parseShard("2/5", i, n));
    EXPECT_EQ(i, 2);
    EXPECT_EQ(n, 5);
    for (const char* bad : {"5/5", "-1/3", "1/0", "1", "1/2/3", "a/b", "1/2x"})
        EXPECT_FALSE(parseShard(bad, i, n)) << bad;
}

TEST(ScanJobs, BatchSeedsDependOnSeedAndIdOnly) {
    EXPECT_EQ(batchSeed(7, "p1"), batchSeed(7, "p1"));
    EXPECT_NE(batchSeed(7, "p1"), batchSeed(8, "p1"));
    EXPECT_NE(batchSeed(7, "p1"), batchSeed(7, "p2"));
    EXPECT_LT(batchSeed(0xFFFFFFFFu, "x"), 0x80000000u);
}

LocateResult sampleResult() {
    LocateResult r;
    r.scanId = "p1";
    r.scan = "/data/p,1.nii.gz";
    r.ok = true;
    r.landmark = "carina";
    r.modelFingerprint = "0123456789abcdef";
    r.seed = 42;
    r.positionLps = {-12.3456789, 100.0 / 3.0, -0.0004};
    r.rawPositionLps = {-10.0, 30.0, 1.0};
    r.calibrationApplied = true;
    r.voxelIndex = {255.5, 1.0 / 7.0, 99.999};
    r.voxelIndexRounded = {256, 0, 100};
    r.variance = 12.345678;
    r.gridSpacing = {0.8, 0.8, 1.25};
    r.windowFirstSlice = -20;
    r.windowSlices = 141;
    r.gridPosition = {250, 260, 110};
    r.totalSeconds = 1.5;
    return r;
}

TEST(LocateResult, JsonRoundTripsAndCsvRowsDoNotDependOnTimes) {
    const LocateResult r = sampleResult();
    LocateResult back;
    std::string error;
    ASSERT_TRUE(resultFromJson(resultToJson(r), back, error)) << error;
    EXPECT_EQ(csvRow(back), csvRow(r));
    EXPECT_EQ(back.positionLps, r.positionLps);
    EXPECT_EQ(back.gridPosition, r.gridPosition);
    back.totalSeconds = 99.0;
    EXPECT_EQ(csvRow(back), csvRow(r));
    EXPECT_EQ(csvRow(r),
              "p1,\"/data/p,1.nii.gz\",ok,-12.346,33.333,-0.000,12.346,-33.333,-0.000,255.500,"
              "0.143,99.999,12.3457,42,yes,,,,42,\n");
    // The verdict and its reason round-trip and close the row, before the scan's seed.
    LocateResult judged = r;
    judged.verdict = "doubtful";
    judged.verdictReason = "variance 120.0 above 55.3, the highest on the model's held-out scans";
    ASSERT_TRUE(resultFromJson(resultToJson(judged), back, error)) << error;
    EXPECT_EQ(back.verdict, judged.verdict);
    EXPECT_EQ(back.verdictReason, judged.verdictReason);
    const std::string row = csvRow(back);
    EXPECT_EQ(row.substr(row.find(",yes,")),
              ",yes,,doubtful,\"variance 120.0 above 55.3, the highest on the model's held-out "
              "scans\",42,\n");

    // A confidence (from a verdict rule) round-trips and takes the last cell; one out of range is
    // refused.
    judged.confidence = 0.25;
    ASSERT_TRUE(resultFromJson(resultToJson(judged), back, error)) << error;
    EXPECT_EQ(back.confidence, 0.25);
    EXPECT_EQ(csvRow(back).substr(csvRow(back).rfind(",42,")), ",42,0.250\n");
    std::string text = resultToJson(judged);
    text.replace(text.find("0.25"), 4, "1.5");
    EXPECT_FALSE(resultFromJson(text, back, error));
    EXPECT_NE(error.find("confidence"), std::string::npos) << error;

    LocateResult failed;
    failed.scanId = "p2";
    failed.scan = "p2.nii";
    failed.error = "p2.nii: cannot read";
    ASSERT_TRUE(resultFromJson(resultToJson(failed), back, error)) << error;
    EXPECT_FALSE(back.ok);
    EXPECT_EQ(csvRow(back), "p2,p2.nii,failed,,,,,,,,,,,,,p2.nii: cannot read,,,,\n");

    for (const char* bad : {"", "[]", "{\"scan_id\":\"a\"}",
                            "{\"scan_id\":\"a\",\"scan\":\"b\",\"status\":\"maybe\"}"})
        EXPECT_FALSE(resultFromJson(bad, back, error)) << bad;
}

TEST(LocateResult, ListedResultsHoldEveryLandmarkAndGiveOneRowEach) {
    ScanResults results;
    results.listed = true;
    results.seed = 7;
    LocateResult carina = sampleResult();
    LocateResult arch = sampleResult();
    arch.landmark = "aortic_arch";
    arch.positionLps = {1.0, 2.0, 3.0};
    arch.seed = 99;
    results.entries = {carina, arch};
    const std::string text = resultsToJson(results);
    ScanResults back;
    std::string error;
    ASSERT_TRUE(resultsFromJson(text, back, error)) << error;
    EXPECT_TRUE(back.listed);
    EXPECT_EQ(back.seed, 7u);
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].landmark, "aortic_arch");
    EXPECT_EQ(back.entries[1].modelFingerprint, carina.modelFingerprint);
    EXPECT_EQ(resultsToJson(back), text);
    EXPECT_EQ(csvHeader(true).rfind("scan_id,scan,landmark,status,", 0), 0u);
    EXPECT_EQ(csvRows(back),
              "p1,\"/data/p,1.nii.gz\",carina,ok,-12.346,33.333,-0.000,12.346,-33.333,-0.000,"
              "255.500,0.143,99.999,12.3457,42,yes,,,,7,\n"
              "p1,\"/data/p,1.nii.gz\",aortic_arch,ok,1.000,2.000,3.000,-1.000,-2.000,3.000,"
              "255.500,0.143,99.999,12.3457,99,yes,,,,7,\n");

    // A failed scan keeps the names of the landmarks it was searched for: one row each.
    results.fail("p1.nii: cannot read");
    ASSERT_TRUE(resultsFromJson(resultsToJson(results), back, error)) << error;
    EXPECT_FALSE(back.ok());
    EXPECT_EQ(csvRows(back),
              "p1,\"/data/p,1.nii.gz\",carina,failed,,,,,,,,,,,,,p1.nii: cannot read,,,,\n"
              "p1,\"/data/p,1.nii.gz\",aortic_arch,failed,,,,,,,,,,,,,p1.nii: "
              "cannot read,,,,\n");

    // A single result reads back as today's, one unlisted entry.
    ASSERT_TRUE(resultsFromJson(resultToJson(carina), back, error)) << error;
    EXPECT_FALSE(back.listed);
    EXPECT_EQ(resultsToJson(back), resultToJson(carina));
    EXPECT_EQ(csvHeader(false), csvHeader());
    for (const char* bad :
         {"{\"scan_id\":\"a\",\"scan\":\"b\",\"status\":\"ok\",\"landmarks\":[]}",
          "{\"scan_id\":\"a\",\"scan\":\"b\",\"status\":\"ok\",\"seed\":1,\"times_s\":{},"
          "\"landmarks\":[7]}"})
        EXPECT_FALSE(resultsFromJson(bad, back, error)) << bad;
}

TEST(LocateResult, LandmarkSeedsKeepTheSingleFormatsSeedAndDependOnNameOnly) {
    LocateModel single;
    single.info.formatVersion = 1;
    LocateModel listed;
    listed.info.formatVersion = 2;
    EXPECT_EQ(landmarkSeed(single, 12345u, "carina"), 12345u);
    const uint32_t a = landmarkSeed(listed, 12345u, "carina");
    EXPECT_EQ(a, landmarkSeed(listed, 12345u, "carina"));
    EXPECT_NE(a, landmarkSeed(listed, 12345u, "aortic_arch"));
    EXPECT_NE(a, landmarkSeed(listed, 12346u, "carina"));
    EXPECT_LT(a, 0x80000000u);
}

}  // namespace

namespace {

TEST(BatchOutput, IdsSortAsPeopleNumberThem) {
    std::vector<std::string> ids = {"p42", "p7", "p007", "a", "p7b", "p10", "", "b2c10", "b2c9"};
    std::sort(ids.begin(), ids.end(), naturalLess);
    // Equal numbers written differently: the shorter first, at the first run that differs.
    const std::vector<std::string> expected = {"",    "a",    "b2c9", "b2c10", "p7",
                                               "p7b", "p007", "p10",  "p42"};
    EXPECT_EQ(ids, expected);
    for (const std::string& a : ids)
        EXPECT_FALSE(naturalLess(a, a)) << a;
}

// A scan handed over in memory (borrowed, not copied) is placed and resampled as the same scan
// read from its file: the same windows, the same first window's voxels.
TEST(PrepareScan, AScanInMemoryIsPreparedAsItsFile) {
    ScanGeometry g;
    g.size[0] = 90, g.size[1] = 70, g.size[2] = 50;
    g.spacing[0] = 0.75, g.spacing[1] = 1.125,
    g.spacing[2] = 2.5;  // exact as float, as NIfTI stores it
    g.origin[0] = -40, g.origin[1] = 12.5, g.origin[2] = 300;
    g.direction[0][0] = -1, g.direction[1][1] = 1, g.direction[2][2] = -1;  // flipped x and z
    std::vector<int16_t> v(size_t(90) * 70 * 50);
    for (size_t n = 0; n < v.size(); ++n)
        v[n] = static_cast<int16_t>(int((n * 2654435761u) % 2400) - 1000);
    ScanResult borrowed = borrowScan(v.data(), g);
    ASSERT_TRUE(borrowed.ok()) << borrowed.error;
    test_support::TempDir dir;
    const std::string path = (dir.path / "s.nii").string();
    ASSERT_EQ(writeScan(borrowed.scan, path), "");

    ModelGrid grid;
    grid.spacing[0] = 0.8, grid.spacing[1] = 0.8, grid.spacing[2] = 1.25;
    grid.dimX = 128, grid.dimY = 96;
    const PreparedScan fromFile = prepareScan(grid, path);
    const PreparedScan inMemory = prepareLoadedScan(grid, borrowed.scan, "array");
    ASSERT_TRUE(fromFile.ok()) << fromFile.error;
    ASSERT_TRUE(inMemory.ok()) << inMemory.error;
    EXPECT_EQ(inMemory.path, "array");
    EXPECT_EQ(inMemory.scan.image->GetBufferPointer(), v.data());
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(inMemory.whole.origin[a], fromFile.whole.origin[a]);
    EXPECT_EQ(inMemory.whole.dimZ, fromFile.whole.dimZ);
    ASSERT_EQ(inMemory.windows.size(), fromFile.windows.size());
    EXPECT_EQ(inMemory.firstWindow.voxels, fromFile.firstWindow.voxels);
}

}  // namespace

namespace {

// A patient of `g`: tissue inside an ellipse around (cx, cy) mm from the first voxel, over slices
// from `fromSlice` up, air elsewhere, with texture that interpolation has to get right.
Scan patientScan(const ScanGeometry& g, double cx, double cy, int32_t fromSlice,
                 std::vector<int16_t>& v) {
    v.assign(size_t(g.size[0]) * g.size[1] * g.size[2], -1000);
    for (int32_t k = fromSlice; k < g.size[2]; ++k)
        for (int32_t j = 0; j < g.size[1]; ++j)
            for (int32_t i = 0; i < g.size[0]; ++i) {
                const double x = (i * g.spacing[0] - cx) / (0.35 * g.size[0] * g.spacing[0]);
                const double y = (j * g.spacing[1] - cy) / (0.3 * g.size[1] * g.spacing[1]);
                if (x * x + y * y > 1.0) continue;
                const size_t n = (size_t(k) * g.size[1] + size_t(j)) * g.size[0] + size_t(i);
                v[n] = int16_t(int((n * 2654435761u) % 1400) - 300);
            }
    ScanResult made = borrowScan(v.data(), g);
    EXPECT_TRUE(made.ok()) << made.error;
    return made.scan;
}

void expectSamePrepared(const PreparedScan& got, const PreparedScan& want) {
    EXPECT_EQ(got.error, want.error);
    if (!want.ok()) return;
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(got.whole.origin[a], want.whole.origin[a]);
    EXPECT_EQ(got.whole.dimZ, want.whole.dimZ);
    ASSERT_EQ(got.windows.size(), want.windows.size());
    for (size_t w = 0; w < want.windows.size(); ++w) {
        EXPECT_EQ(got.windows[w].firstSlice, want.windows[w].firstSlice);
        EXPECT_EQ(got.windows[w].sliceCount, want.windows[w].sliceCount);
    }
    EXPECT_EQ(got.firstWindow.error, want.firstWindow.error);
    EXPECT_TRUE(got.firstWindow.voxels == want.firstWindow.voxels);
    EXPECT_EQ(want.slicesAhead, 0);
}

// A compressed scan read alone has its first window resampled beside the reader; the window,
// the placement and the windows are exactly those of the scan read and then resampled (read
// ahead, which overlaps nothing): odd sizes that end slabs and inflater steps mid-slice, flipped
// and oblique axes, a scan of a few voxels, one long enough for several windows, and one whose
// tissue lies only in its upper half (the guess from the first half misses, and slabs resampled
// on it are dropped). An uncompressed file comes whole and overlaps nothing. A file cut short
// fails alike, without hanging.
TEST(PrepareScan, AWindowResampledBesideTheReaderIsTheWindowResampledAfter) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    struct Case {
        const char* name;
        int32_t nx, ny, nz;
        double sx, sy, sz;
        double dir[3][3];
        double cx, cy;
        int32_t fromSlice;
    };
    const Case cases[] = {
        {"axial, odd slices",
         173,
         141,
         77,
         0.7,
         0.7,
         2.5,
         {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
         50,
         40,
         0},
        {"oblique", 97, 89, 61, 0.9, 0.9, 1.5, {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, 40, 45, 0},
        {"several windows",
         64,
         48,
         331,
         1.6,
         1.6,
         1.25,
         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         50,
         40,
         0},
        {"tiny", 6, 5, 3, 0.8, 0.8, 1.25, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 2, 2, 0},
        {"tissue only above",
         173,
         141,
         77,
         0.7,
         0.7,
         2.5,
         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         30,
         70,
         50},
    };
    ModelGrid grid;
    grid.spacing[0] = 0.8, grid.spacing[1] = 0.8, grid.spacing[2] = 1.25;
    grid.dimX = 128, grid.dimY = 96;
    test_support::TempDir dir;
    int file = 0;
    int64_t ahead = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScanGeometry g;
        g.size[0] = k.nx, g.size[1] = k.ny, g.size[2] = k.nz;
        g.spacing[0] = k.sx, g.spacing[1] = k.sy, g.spacing[2] = k.sz;
        g.origin[0] = -30.5, g.origin[1] = 14, g.origin[2] = 210;
        for (int r = 0; r < 3; ++r)
            for (int a = 0; a < 3; ++a)
                g.direction[r][a] = k.dir[r][a];
        std::vector<int16_t> v;
        const Scan scan = patientScan(g, k.cx, k.cy, k.fromSlice, v);
        const std::string path = (dir.path / ("p" + std::to_string(file++) + ".nii.gz")).string();
        ASSERT_EQ(writeScan(scan, path), "");
        for (int run = 0; run < 3; ++run) {
            const PreparedScan overlapped = prepareScan(grid, path);
            const PreparedScan sequential = prepareScan(grid, path, nullptr, true);
            ASSERT_TRUE(sequential.ok()) << sequential.error;
            expectSamePrepared(overlapped, sequential);
            ahead += overlapped.slicesAhead;
        }
    }
    // How much was resampled beside the reader depends on timing (almost always some of these
    // windows, so the slabs kept are compared above); it is shown, not checked.
    RecordProperty("grid_slices_resampled_beside_the_reader", std::to_string(ahead));
    // Uncompressed, a scan comes whole: nothing to overlap.
    {
        ScanGeometry g;
        g.size[0] = 64, g.size[1] = 48, g.size[2] = 40;
        g.spacing[0] = 1.6, g.spacing[1] = 1.6, g.spacing[2] = 1.25;
        std::vector<int16_t> v;
        const std::string path = (dir.path / "plain.nii").string();
        ASSERT_EQ(writeScan(patientScan(g, 50, 40, 0, v), path), "");
        const PreparedScan overlapped = prepareScan(grid, path);
        expectSamePrepared(overlapped, prepareScan(grid, path, nullptr, true));
        EXPECT_EQ(overlapped.slicesAhead, 0);
    }
    // Cut short: both fail with the same line.
    std::vector<int16_t> v;
    ScanGeometry g;
    g.size[0] = 173, g.size[1] = 141, g.size[2] = 77;
    g.spacing[0] = 0.7, g.spacing[1] = 0.7, g.spacing[2] = 2.5;
    const std::string whole = (dir.path / "whole.nii.gz").string();
    ASSERT_EQ(writeScan(patientScan(g, 50, 40, 0, v), whole), "");
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (size_t keep : {bytes.size() / 3, bytes.size() * 4 / 5, bytes.size() - 3}) {
        const std::string cut = (dir.path / ("cut" + std::to_string(keep) + ".nii.gz")).string();
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, keep);
        const PreparedScan overlapped = prepareScan(grid, cut);
        const PreparedScan sequential = prepareScan(grid, cut, nullptr, true);
        EXPECT_FALSE(sequential.ok());
        expectSamePrepared(overlapped, sequential);
    }
}

}  // namespace
