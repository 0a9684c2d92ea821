/*
 * Writes, reads and judges the per-scan in-progress marks of a batch's output directory. A run is
 * told apart by boot id, pid and the process's start time from /proc, so a mark is live only while
 * all three match. begin puts a mark's path in a fixed slot table before writing it, and end takes
 * it out and deletes the file. The signal handler that survey installs therefore unlinks just the
 * registered marks.
 */
#include "locator/scan_marks.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "locator/list_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkSuffix = ".inprogress";

// The process's start time, field 22 of /proc/PID/stat (counted after the command's closing
// parenthesis, which may itself hold blanks and parentheses); 0 when unknown.
uint64_t processStart(int64_t pid) {
    std::string text;
    if (!readTextFile("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = text.c_str() + close + 1;
    // p starts at field 3, and each pass skips the blanks before a field and then the field
    // itself. After 19 passes p stands before field 22, whose leading blank strtoull skips. A
    // short line leaves p at the end, giving 0.
    for (int field = 3; field < 22; ++field) {  // fields 3..21 skipped
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

std::string bootId() {
    std::string text;
    // Empty when unreadable, and isRunning then judges no run as running.
    return readTextFile("/proc/sys/kernel/random/boot_id", text) ? trimmed(text) : "";
}

// Marks this run has written and not yet removed, for the signal handler: fixed buffers, as a
// handler may only unlink.
constexpr int kSlots = 2;
constexpr size_t kPathMax = 4096;
char gMarkPaths[kSlots][kPathMax];
volatile std::sig_atomic_t gMarkUsed[kSlots];

// Unlinks each used slot's mark, then restores the default action and raises the signal again, so
// the process still ends by that signal.
extern "C" void removeMarksAndStop(int signal) {
    for (int s = 0; s < kSlots; ++s)
        if (gMarkUsed[s]) unlink(gMarkPaths[s]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeMarksAndStop;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// A path of kPathMax bytes or more, or a third concurrent mark, is not registered, and the handler
// then does not remove that mark.
bool registerMark(const std::string& path) {
    if (path.size() >= kPathMax) return false;
    for (int s = 0; s < kSlots; ++s) {
        if (gMarkUsed[s]) continue;
        // The path and its terminator are copied before the slot is flagged, so the handler never
        // finds a used slot holding a partial path.
        std::memcpy(gMarkPaths[s], path.c_str(), path.size() + 1);
        gMarkUsed[s] = 1;
        return true;
    }
    return false;
}

void unregisterMark(const std::string& path) {
    for (int s = 0; s < kSlots; ++s)
        if (gMarkUsed[s] && path == gMarkPaths[s]) gMarkUsed[s] = 0;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

RunIdentity thisRun() {
    RunIdentity r;
    r.boot = bootId();
    r.pid = static_cast<int64_t>(getpid());
    r.start = processStart(r.pid);
    return r;
}

bool isRunning(const RunIdentity& run) {
    // A run from another boot, a run with no boot id, or one whose pid now has another start time
    // is not running. A start of 0, meaning stat was unreadable, never matches.
    if (run.pid <= 0 || run.boot.empty() || run.boot != bootId()) return false;
    return processStart(run.pid) == run.start && run.start != 0;
}

std::string markText(const RunIdentity& owner) {
    nlohmann::ordered_json j;
    if (owner.pid == 0) {
        j["suspect"] = true;
    } else {
        j["boot_id"] = owner.boot;
        j["pid"] = owner.pid;
        j["start"] = owner.start;
    }
    return j.dump() + "\n";
}

bool parseMark(const std::string& text, RunIdentity& owner) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return false;
    owner = RunIdentity();
    // A suspect mark must hold just a boolean suspect key and parses to pid 0. Any other mark
    // needs all three typed fields and a positive pid.
    if (j.contains("suspect")) return j["suspect"].is_boolean() && j.size() == 1;
    if (!j.contains("boot_id") || !j["boot_id"].is_string() || !j.contains("pid") ||
        !j["pid"].is_number_integer() || !j.contains("start") || !j["start"].is_number_unsigned())
        return false;
    owner.boot = j["boot_id"].get<std::string>();
    owner.pid = j["pid"].get<int64_t>();
    owner.start = j["start"].get<uint64_t>();
    return owner.pid > 0;
}

std::map<std::string, LeftMark> judgeMarksInDir(const OutputDir& out,
                                                std::map<std::string, RunIdentity>* owners) {
    std::map<std::string, RunIdentity> marks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out.dir, ec)) {
        const std::string name = entry.path().filename().string();
        // The leading-dot test also drops a bare ".inprogress", which would give an empty id.
        if (!endsWith(name, kMarkSuffix) || name[0] == '.') continue;
        const std::string id = name.substr(0, name.size() - std::strlen(kMarkSuffix));
        std::string text;
        RunIdentity owner;
        // An unreadable or damaged mark: its run died while writing it (marks are written
        // whole, so this is a hand-made file); a suspect, read again alone.
        if (!readTextFile(entry.path().string(), text) || !parseMark(text, owner))
            owner = RunIdentity();
        marks[id] = owner;
    }
    if (owners) *owners = marks;
    return judgeMarks(marks, isRunning);
}

ScanMarks::ScanMarks(const OutputDir& out) : out_(out), self_(thisRun()) {}

ScanMarks::~ScanMarks() {
    // Only clears the handler's slots; mark files still present stay on disk.
    for (int s = 0; s < kSlots; ++s)
        gMarkUsed[s] = 0;
}

void ScanMarks::survey(const std::vector<std::string>& ids) {
    installHandler();
    std::map<std::string, RunIdentity> owners;
    const std::map<std::string, LeftMark> all = judgeMarksInDir(out_, &owners);
    for (const std::string& id : ids) {
        auto it = all.find(id);
        if (it == all.end()) continue;
        left_[id] = it->second;
        owners_[id] = owners[id];
        // A suspect still naming its dead owner is rewritten without one. If this run dies before
        // reading it, the old run's other marks may be gone by then, and a mark left as the old
        // run's only one would be judged Stopped instead of Suspect.
        if (it->second == LeftMark::Suspect && owners[id].pid != 0) {
            const std::string text = markText(RunIdentity());
            writeFileAtomically(out_.markPath(id), text.data(), text.size());
        }
    }
}

LeftMark ScanMarks::left(const std::string& id) const {
    auto it = left_.find(id);
    return it == left_.end() ? LeftMark::None : it->second;
}

RunIdentity ScanMarks::owner(const std::string& id) const {
    auto it = owners_.find(id);
    return it == owners_.end() ? RunIdentity() : it->second;
}

bool ScanMarks::begin(const std::string& id, std::string& error) {
    const std::string path = out_.markPath(id);
    const std::string text = markText(self_);
    // Known to the handler before it exists, so that a stop while writing leaves no mark.
    registerMark(path);
    error = writeFileAtomically(path, text.data(), text.size());
    if (error.empty()) return true;
    unregisterMark(path);
    return false;
}

void ScanMarks::end(const std::string& id) {
    const std::string path = out_.markPath(id);
    unregisterMark(path);
    std::remove(path.c_str());
    left_.erase(id);
}
