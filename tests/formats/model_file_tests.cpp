// model.json: round trips, malformed documents, the model directory's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/model_file.h"
#include "support/test_support.h"

namespace {

// Sets every field, optional ones included, so a round trip writes every key. seeds[1] is the
// largest 32-bit value, to check it survives intact. The verdict counts leave some cases
// undecided: 9 + 0 of 10 positives and 29 + 3 of 33 negatives.
ModelInfo fullInfo() {
    ModelInfo info;
    info.landmark = "carina";
    info.spacing[0] = 0.8;
    info.spacing[1] = 0.8;
    info.spacing[2] = 1.25;
    info.training.scans = {"p01.nii.gz", "p02.nii.gz"};
    info.training.seeds[0] = 1767225600u;
    info.training.seeds[1] = 4294967295u;
    info.training.date = "2026-01-01";
    info.training.notes = "40 scans, 10 held out";
    info.accuracy = AccuracyInfo{3.25, 4.0};
    CalibrationInfo c;
    c.offsetLpsMm = std::array<double, 3>{0.5, -1.0, 2.0};
    c.n = 10;
    c.heldOutVariance = std::vector<double>{12.5, 31.0, 18.25};
    VerdictRule rule;
    rule.varianceFound = 22.5;
    rule.varianceAbsent = 41.25;
    rule.treeDistanceFoundMm = 6.5;
    rule.treeDistanceAbsentMm = 6.5;
    rule.positives = 10;
    rule.positivesFound = 9;
    rule.positivesNotFound = 0;
    rule.negatives = 33;
    rule.negativesNotFound = 29;
    rule.negativesFound = 3;
    c.verdictRule = rule;
    info.calibration = c;
    // Written as a two-element integer array under walker_start_voxels, which the malformed cases
    // edit.
    info.startOffset = StartOffset{0, 75};
    info.writtenBy = WrittenBy{"0.23.0", "abc1234+changes"};
    return info;
}

TEST(ModelFileTest, RoundTripsThroughItsText) {
    // Runs once with every optional part and once with none, so both the present and the absent
    // forms must parse and reserialize to identical text.
    for (bool optional : {true, false}) {
        ModelInfo info = fullInfo();
        if (!optional) {
            info.accuracy.reset(), info.calibration.reset(), info.training.notes = "";
            info.startOffset.reset(), info.writtenBy.reset();
        }
        const std::string text = toJson(info);
        ModelInfoResult parsed = parseModelJson(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_EQ(toJson(parsed.info), text);
        EXPECT_EQ(parsed.info.training.seeds[1], 4294967295u);
        EXPECT_EQ(parsed.info.accuracy.has_value(), optional);
        // Read back into the model's one landmark, as the other measured fields are.
        const StartOffset want = optional ? StartOffset{0, 75} : StartOffset{0, 0};
        EXPECT_EQ(startOffsetOf(parsed.info.landmarks.at(0)), want);
        if (optional) {
            // spreadMm was never set, so after parsing it must stay absent rather than gain a
            // default.
            EXPECT_FALSE(parsed.info.calibration->spreadMm);
            EXPECT_EQ(*parsed.info.calibration->n, 10);
            EXPECT_EQ(*parsed.info.calibration->heldOutVariance,
                      (std::vector<double>{12.5, 31.0, 18.25}));
            const VerdictRule& rule = *parsed.info.landmarks.at(0).calibration->verdictRule;
            EXPECT_EQ(rule.varianceAbsent, 41.25);
            EXPECT_EQ(rule.treeDistanceFoundMm, 6.5);
            EXPECT_EQ(rule.negativesNotFound, 29);
            EXPECT_EQ(rule.negativesFound, 3);
            EXPECT_EQ(parsed.info.writtenBy->build, "abc1234+changes");
        }
        EXPECT_EQ(text.find("written_by") != std::string::npos, optional);
    }
    // Key order is fixed: format_version comes first, then landmark, with two-space indentation.
    EXPECT_EQ(toJson(fullInfo()).find("{\n  \"format_version\": 1,\n  \"landmark\": \"carina\""),
              0u);
}

TEST(ModelFileTest, MalformedDocumentsNameTheKey) {
    const std::string good = toJson(fullInfo());
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Each edit breaks one key in otherwise good text. replaced changes only the first match, so
    // "0.8," hits the first spacing value and "\"n\": 10" hits the calibration count.
    const std::pair<std::string, std::string> cases[] = {
        {"not json {", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {replaced("\"format_version\": 1", "\"format_version\": 3"), "format_version"},
        {replaced("\"landmark\": \"carina\"", "\"landmark\": 7"), "landmark"},
        {replaced("\"landmark\"", "\"name\""), "\"landmark\" is missing"},
        {replaced("0.8,", "0.0,"), "grid.spacing_mm"},
        {replaced("0.8,", "-0.8,"), "grid.spacing_mm"},
        {replaced("0.8,", "\"0.8\","), "grid.spacing_mm"},
        {replaced("1.25", "1.25, 2"), "grid.spacing_mm"},
        {replaced("512,", "0,"), "grid.canvas"},
        {replaced("\"seeds\"", "\"seed\""), "training.seeds"},
        {replaced("4294967295", "4294967296"), "training.seeds"},
        {replaced("\"date\": \"2026-01-01\"", "\"date\": null"), "training.date"},
        {replaced("\"held_out_mm\"", "\"held_out\""), "accuracy.held_out_mm"},
        {replaced("\"n\": 10", "\"n\": -1"), "calibration.n"},
        {replaced("31.0", "\"high\""), "calibration.held_out_variance"},
        {replaced("\"variance_found_max\": 22.5", "\"variance_found_max\": -1"),
         "verdict_rule.variance_found_max"},
        {replaced("\"variance_absent_above\": 41.25", "\"variance_absent_above\": 20"),
         "verdict_rule.variance_absent_above"},
        {replaced("\"tree_distance_absent_above_mm\": 6.5,", ""),
         "verdict_rule.tree_distance_absent_above_mm\" is missing"},
        {replaced("\"positives_found\": 9", "\"positives_found\": 11"),
         "verdict_rule.positives_found"},
        {replaced("\"negatives_found\": 3", "\"negatives_found\": 5"),
         "verdict_rule.negatives_found"},
        {replaced("    75\n", "    70000\n"), "walker_start_voxels"},
        {replaced("[\n    0,", "[\n    0.5,"), "walker_start_voxels"},
        {replaced("    0,\n    75\n", "    75\n"), "walker_start_voxels"},
        {replaced("\"build\": \"abc1234+changes\"", "\"build\": 7"), "written_by.build"},
    };
    // The error must name the broken key's path. The cases refuse non-positive, non-numeric or
    // extra spacing values, a zero canvas, a seed above 4294967295, variance_absent_above below
    // variance_found_max (20 under 22.5), found plus not-found counts above their total, and start
    // offsets that are out of range, fractional or not two long.
    for (const auto& [text, key] : cases) {
        ModelInfoResult parsed = parseModelJson(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_NE(parsed.error.find(key), std::string::npos) << parsed.error;
    }
}

// Switches to format version 2, where the top-level landmark, accuracy and calibration are cleared
// and each landmark carries its own. carina is calibrated with the offset applied, aortic_arch has
// only a start offset, and one relation links the two.
ModelInfo listedInfo() {
    ModelInfo info = fullInfo();
    info.formatVersion = 2;
    info.landmark.clear();
    info.accuracy.reset();
    info.calibration.reset();
    LandmarkInfo carina;
    carina.name = "carina";
    carina.treeDir = "carina";
    carina.accuracy = AccuracyInfo{1.5, 1.75};
    CalibrationInfo c;
    c.offsetLpsMm = std::array<double, 3>{0.5, -1.0, 2.0};
    c.applied = true;
    carina.calibration = c;
    LandmarkInfo arch;
    arch.name = "aortic_arch";
    arch.treeDir = "aortic_arch";
    arch.startOffset = StartOffset{-25, 50};
    info.landmarks = {carina, arch};
    LandmarkRelation r;
    r.from = "carina";
    r.to = "aortic_arch";
    r.meanMm = {1.5, -20.25, 38.0};
    r.sdMm = {2.0, 1.25, 3.5};
    r.n = 10;
    info.relations = {r};
    return info;
}

TEST(ModelFileTest, SeveralLandmarksRoundTripAndTheSingleFormatReadsAsOne) {
    const std::string text = toJson(listedInfo());
    ModelInfoResult parsed = parseModelJson(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(toJson(parsed.info), text);
    ASSERT_EQ(parsed.info.landmarks.size(), 2u);
    EXPECT_EQ(parsed.info.landmarks[1].name, "aortic_arch");
    EXPECT_FALSE(parsed.info.landmarks[1].calibration);
    EXPECT_EQ(startOffsetOf(parsed.info.landmarks[1]), (StartOffset{-25, 50}));
    EXPECT_FALSE(parsed.info.landmarks[0].startOffset);
    EXPECT_EQ((*parsed.info.landmarks[0].calibration->offsetLpsMm)[2], 2.0);
    // Version 2 text has no top-level landmark key.
    EXPECT_EQ(text.find("\"landmark\":"), std::string::npos);
    ASSERT_EQ(parsed.info.relations.size(), 1u);
    EXPECT_EQ(parsed.info.relations[0].to, "aortic_arch");
    EXPECT_EQ(parsed.info.relations[0].sdMm[2], 3.5);
    EXPECT_EQ(parsed.info.relations[0].n, 10);

    // The single-landmark format: one entry, its trees in the model directory itself.
    ModelInfoResult single = parseModelJson(toJson(fullInfo()));
    ASSERT_TRUE(single.ok()) << single.error;
    ASSERT_EQ(single.info.landmarks.size(), 1u);
    EXPECT_EQ(single.info.landmarks[0].name, "carina");
    // An empty treeDir places the trees in the model directory itself.
    EXPECT_EQ(single.info.landmarks[0].treeDir, "");
    EXPECT_EQ(single.info.landmarks[0].accuracy->heldOutMm, 3.25);

    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // Landmark names and tree directories must be unique and non-empty; "a b" is refused as a name
    // and "../x" as a directory. Relations must name listed landmarks, with n above 0 and no
    // negative sd. Here "\"n\": 10" first matches the relation, since carina's calibration has no
    // n.
    const std::pair<std::string, std::string> cases[] = {
        {replaced("\"name\": \"aortic_arch\"", "\"name\": \"carina\""), "repeats"},
        {replaced("\"trees\": \"aortic_arch\"", "\"trees\": \"carina\""), "repeats"},
        {replaced("\"trees\": \"aortic_arch\"", "\"trees\": \"../x\""), "landmarks[1].trees"},
        {replaced("\"name\": \"aortic_arch\"", "\"name\": \"\""), "landmarks[1].name"},
        {replaced("\"name\": \"aortic_arch\"", "\"name\": \"a b\""), "landmarks[1].name"},
        {replaced("\"held_out_mm\"", "\"held\""), "landmarks[0].accuracy.held_out_mm"},
        {replaced("\"applied\": true", "\"applied\": 1"), "landmarks[0].calibration.applied"},
        {replaced("\"landmarks\"", "\"landmark\""), "\"landmarks\" is missing"},
        {replaced("\"to\": \"aortic_arch\"", "\"to\": \"spleen\""), "relations[0]"},
        {replaced("\"n\": 10", "\"n\": 0"), "relations[0].n"},
        {replaced("3.5", "-3.5"), "relations[0].sd_mm"},
    };
    for (const auto& [bad, key] : cases) {
        ModelInfoResult p = parseModelJson(bad);
        EXPECT_FALSE(p.ok()) << bad;
        EXPECT_NE(p.error.find(key), std::string::npos) << p.error;
    }
    ModelInfo none = listedInfo();
    none.landmarks.clear();
    // An empty landmark list is refused even when everything else is valid.
    EXPECT_NE(parseModelJson(toJson(none)).error.find("\"landmarks\" is empty"), std::string::npos);
}

TEST(ModelFileTest, LoadModelDirNamesTheMissingFile) {
    test_support::TempDir dir;
    const std::string d = dir.path.string();
    // model.json must open and then parse, and the error carries that file's path.
    EXPECT_EQ(loadModelDir(d).error, d + "/model.json: cannot be opened");
    dir.write("model.json", "{}");
    EXPECT_EQ(loadModelDir(d).error, d + "/model.json: key \"format_version\" is missing");
    dir.write("model.json", toJson(fullInfo()));
    // Tree files need only exist and be non-empty, so one byte each is enough; the missing file is
    // named with its full path.
    for (const char* name : {"h00_size.bin", "h00.bin", "h01_size.bin"})
        dir.write(name, "x");
    EXPECT_EQ(loadModelDir(d).error, d + "/h01.bin: is missing or empty");
    dir.write("h01.bin", "x");
    ModelDir model = loadModelDir(d);
    ASSERT_TRUE(model.ok()) << model.error;
    EXPECT_EQ(model.info.landmark, "carina");
    // tree1Size holds the full path of the second tree's size file.
    EXPECT_EQ(model.tree1Size, d + "/h01_size.bin");

    // Several landmarks: each one's trees in its own subdirectory.
    dir.write("model.json", toJson(listedInfo()));
    // Every file but aortic_arch/h01.bin is written, so the error must come from the second
    // landmark's directory.
    for (const char* sub : {"carina", "aortic_arch"}) {
        std::filesystem::create_directories(dir.path / sub);
        for (const char* name : {"h00_size.bin", "h00.bin", "h01_size.bin", "h01.bin"})
            if (std::string(sub) != "aortic_arch" || std::string(name) != "h01.bin")
                dir.write(std::string(sub) + "/" + name, "x");
    }
    EXPECT_EQ(loadModelDir(d).error, d + "/aortic_arch/h01.bin: is missing or empty");
    dir.write("aortic_arch/h01.bin", "x");
    model = loadModelDir(d);
    ASSERT_TRUE(model.ok()) << model.error;
    ASSERT_EQ(model.trees.size(), 2u);
    EXPECT_EQ(model.trees[1].tree0, d + "/aortic_arch/h00.bin");
    // model.tree0 holds the first landmark's path, alongside the per-landmark list in model.trees.
    EXPECT_EQ(model.tree0, d + "/carina/h00.bin");
}

TEST(ModelFileTest, FineStageRoundTripsAndIsOptional) {
    FineStage fine;
    fine.spacing = {0.4, 0.4, 0.625};
    fine.canvas = {256, 256, 224};
    // One landmark: the key only when the model has the stage, read back into its one entry.
    ModelInfo info = fullInfo();
    const std::string without = toJson(info);
    EXPECT_EQ(without.find("fine_stage"), std::string::npos);
    ModelInfoResult parsed = parseModelJson(without);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_FALSE(parsed.info.fineStage);
    EXPECT_FALSE(parsed.info.landmarks.at(0).fineStage);
    info.fineStage = fine;
    const std::string with = toJson(info);
    parsed = parseModelJson(with);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(toJson(parsed.info), with);
    ASSERT_TRUE(parsed.info.landmarks.at(0).fineStage);
    EXPECT_EQ(parsed.info.landmarks[0].fineStage->spacing[2], 0.625);
    EXPECT_EQ(parsed.info.landmarks[0].fineStage->canvas[2], 224);
    // treeDir reads back as "fine", the value the written text carries under trees.
    EXPECT_EQ(parsed.info.landmarks[0].fineStage->treeDir, "fine");
    // Dropping the stage gives the model's text without it, byte for byte.
    parsed.info.fineStage.reset();
    EXPECT_EQ(toJson(parsed.info), without);

    // Several landmarks: per landmark.
    ModelInfo listed = listedInfo();
    listed.landmarks[1].fineStage = fine;
    const std::string text = toJson(listed);
    parsed = parseModelJson(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(toJson(parsed.info), text);
    EXPECT_FALSE(parsed.info.landmarks[0].fineStage);
    ASSERT_TRUE(parsed.info.landmarks[1].fineStage);
    EXPECT_EQ(parsed.info.landmarks[1].fineStage->canvas[0], 256);

    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = with;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // The fine stage is held to the same rules: positive spacing, a nonzero canvas, a trees
    // directory that does not climb out, and a trees key that must be present.
    const std::pair<std::string, std::string> cases[] = {
        {replaced("      0.625\n", "      -0.625\n"), "fine_stage.spacing_mm"},
        {replaced("      224\n", "      0\n"), "fine_stage.canvas"},
        {replaced("\"trees\": \"fine\"", "\"trees\": \"../x\""), "fine_stage.trees"},
        {replaced("\"trees\": \"fine\"", "\"tree\": \"fine\""), "fine_stage.trees"},
    };
    for (const auto& [bad, key] : cases) {
        ModelInfoResult p = parseModelJson(bad);
        EXPECT_FALSE(p.ok()) << bad;
        EXPECT_NE(p.error.find(key), std::string::npos) << p.error;
    }

    // The stage's four tree files are required beside the first stage's.
    test_support::TempDir dir;
    const std::string d = dir.path.string();
    dir.write("model.json", with);
    for (const char* name : {"h00_size.bin", "h00.bin", "h01_size.bin", "h01.bin"})
        dir.write(name, "x");
    // With the first stage's four files present, the fine stage's size file under fine/ is
    // reported missing.
    EXPECT_EQ(loadModelDir(d).error, d + "/fine/h00_size.bin: is missing or empty");
    std::filesystem::create_directories(dir.path / "fine");
    for (const char* name : {"h00_size.bin", "h00.bin", "h01_size.bin", "h01.bin"})
        dir.write(std::string("fine/") + name, "x");
    const ModelDir model = loadModelDir(d);
    ASSERT_TRUE(model.ok()) << model.error;
    ASSERT_EQ(model.fineTrees.size(), 1u);
    EXPECT_EQ(model.fineTrees[0].tree1, d + "/fine/h01.bin");
}

TEST(ModelFileTest, TheDemoModelsReadAndWriteByteForByte) {
    // Both demo models under the source tree must parse and reserialize to identical bytes, so any
    // change to key order, number formatting or defaults fails here; neither model has a fine
    // stage.
    for (const char* name : {"/data/model/model.json", "/data/model3/model.json"}) {
        std::ifstream in(std::string(LANDMARK_SOURCE_DIR) + name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(text.empty()) << name;
        const ModelInfoResult parsed = parseModelJson(text);
        ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error;
        EXPECT_EQ(toJson(parsed.info), text) << name;
        for (const LandmarkInfo& l : parsed.info.landmarks)
            EXPECT_FALSE(l.fineStage) << name;
    }
}

}  // namespace
