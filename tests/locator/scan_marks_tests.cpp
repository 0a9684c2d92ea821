// Marks of scans in progress: which scan a dead run leaves as failed, which are read again,
// and which belong to a run still going.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "formats/text_file.h"
#include "locator/scan_marks.h"
#include "support/test_support.h"

namespace {

RunIdentity run(int64_t pid) {
    RunIdentity r;
    r.boot = "boot-a";
    r.pid = pid;
    r.start = 1000 + static_cast<uint64_t>(pid);
    return r;
}

TEST(ScanMarks, JudgeWhichScanStoppedARun) {
    // pid 7 is alive; 1, 2 and 3 died. 1 left one mark, 2 left two (one read ahead), and
    // "e" waits as a suspect without an owner.
    const std::map<std::string, RunIdentity> marks = {
        {"a", run(1)}, {"b", run(2)},        {"c", run(2)},
        {"d", run(7)}, {"e", RunIdentity()}, {"f", run(3)},
    };
    auto alive = [](const RunIdentity& r) { return r.pid == 7; };
    const std::map<std::string, LeftMark> expected = {
        {"a", LeftMark::Stopped}, {"b", LeftMark::Suspect}, {"c", LeftMark::Suspect},
        {"d", LeftMark::Running}, {"e", LeftMark::Suspect}, {"f", LeftMark::Stopped},
    };
    EXPECT_EQ(judgeMarks(marks, alive), expected);
    // The same process id after a reboot, or a new process reusing it, is another run.
    RunIdentity reused = run(2);
    reused.start += 1;
    EXPECT_EQ(judgeMarks({{"b", run(2)}, {"c", reused}}, alive).at("b"), LeftMark::Stopped);
}

TEST(ScanMarks, TextRoundTripsAndDamageIsRefused) {
    RunIdentity back;
    ASSERT_TRUE(parseMark(markText(run(42)), back));
    EXPECT_EQ(back.boot, "boot-a");
    EXPECT_EQ(back.pid, 42);
    EXPECT_EQ(back.start, 1042u);
    ASSERT_TRUE(parseMark(markText(RunIdentity()), back));
    EXPECT_EQ(back.pid, 0);
    for (const char* bad :
         {"", "{", "[]", "{\"pid\":3}", "{\"boot_id\":\"x\",\"pid\":-3,\"start\":1}",
          "{\"boot_id\":\"x\",\"pid\":\"3\",\"start\":1}", "{\"suspect\":1}"})
        EXPECT_FALSE(parseMark(bad, back)) << bad;
}

TEST(ScanMarks, LivenessFollowsTheProcess) {
    EXPECT_TRUE(isRunning(thisRun()));
    RunIdentity other = thisRun();
    other.start += 1;  // this pid, but started at another time: a reused id
    EXPECT_FALSE(isRunning(other));
    other = thisRun();
    other.boot = "another-boot";
    EXPECT_FALSE(isRunning(other));
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    RunIdentity dead = thisRun();
    dead.pid = child;
    EXPECT_FALSE(isRunning(dead));
}

TEST(ScanMarks, BeginEndAndSurveyInADirectory) {
    test_support::TempDir dir;
    const OutputDir out{dir.path.string()};
    RunIdentity dead = thisRun();
    dead.start += 1;
    dir.write("lone.inprogress", markText(dead));
    RunIdentity pair = dead;
    pair.pid = 1;  // another dead run, with two scans in progress
    dir.write("p1.inprogress", markText(pair));
    dir.write("p2.inprogress", markText(pair));
    dir.write("broken.inprogress", "{not json");

    ScanMarks marks(out);
    marks.survey({"lone", "p1", "broken", "fresh"});
    EXPECT_EQ(marks.left("lone"), LeftMark::Stopped);
    EXPECT_EQ(marks.left("p1"), LeftMark::Suspect);
    EXPECT_EQ(marks.left("broken"), LeftMark::Suspect);
    EXPECT_EQ(marks.left("fresh"), LeftMark::None);
    // A suspect stays one should this run die before reading it: its mark lost its owner.
    std::string text;
    RunIdentity owner;
    ASSERT_TRUE(readTextFile((dir.path / "p1.inprogress").string(), text));
    ASSERT_TRUE(parseMark(text, owner));
    EXPECT_EQ(owner.pid, 0);

    std::string error;
    ASSERT_TRUE(marks.begin("fresh", error)) << error;
    EXPECT_EQ(judgeMarksInDir(out).at("fresh"), LeftMark::Running);
    marks.end("fresh");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "fresh.inprogress"));
}

}  // namespace
