// Marks of scans in progress in a batch's output directory, so that a scan that stops the whole
// process (a library abort, a signal, the kernel's OOM killer) costs only its own row.
//
// Before a scan is read, <id>.inprogress is written (atomically) naming the run that reads it
// (boot id, process id and the process's start time); it is removed once the scan's result, ok
// or failed, is written. A run that stops on SIGTERM, SIGINT or SIGHUP (scancel, preemption,
// Ctrl-C) removes its marks on the way out: those scans were not at fault and are read again.
//
// A later run reads the marks left behind:
//   - a mark of a run still going on this machine: that run is reading the scan; left alone;
//   - the only mark of a run that died: that scan stopped the process. It is filed as failed
//     ("stopped the process while being read; not retried") and not read again;
//   - several marks of one dead run (a scan read ahead while another was detected): which one
//     stopped it is unknown, so each becomes a suspect, read again with no other scan beside
//     it. A suspect that stops the process again is then the only mark of its run.
// Every death thus files one scan or turns scans into suspects, so reruns always finish.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "locator/batch_output.h"

// A process, told apart from any later one that reuses its id.
struct RunIdentity {
    std::string boot;    // /proc/sys/kernel/random/boot_id
    int64_t pid = 0;     // 0: no owner (a suspect waiting to be read again)
    uint64_t start = 0;  // start time in clock ticks since boot (/proc/PID/stat)
};

RunIdentity thisRun();
// Whether the run is a process alive on this machine now.
bool isRunning(const RunIdentity& run);

// A mark's text and back; false on anything malformed.
std::string markText(const RunIdentity& owner);
bool parseMark(const std::string& text, RunIdentity& owner);

enum class LeftMark {
    None,     // no mark: read as usual
    Running,  // another run alive on this machine is reading it
    Stopped,  // it stopped a run: file as failed, do not read
    Suspect,  // read again, alone
};

// The verdict on each mark left in a directory, given every mark's owner (by id). Pure: the
// owners' liveness comes from isAlive.
template <class IsAlive>
std::map<std::string, LeftMark> judgeMarks(const std::map<std::string, RunIdentity>& marks,
                                           IsAlive isAlive) {
    std::map<std::string, int> perRun;  // marks of each dead owner
    auto key = [](const RunIdentity& r) {
        return r.boot + "/" + std::to_string(r.pid) + "/" + std::to_string(r.start);
    };
    for (const auto& m : marks)
        if (m.second.pid != 0 && !isAlive(m.second)) ++perRun[key(m.second)];
    std::map<std::string, LeftMark> verdicts;
    for (const auto& m : marks) {
        if (m.second.pid == 0)
            verdicts[m.first] = LeftMark::Suspect;
        else if (isAlive(m.second))
            verdicts[m.first] = LeftMark::Running;
        else
            verdicts[m.first] = perRun[key(m.second)] == 1 ? LeftMark::Stopped : LeftMark::Suspect;
    }
    return verdicts;
}

class ScanMarks {
  public:
    explicit ScanMarks(const OutputDir& out);
    ~ScanMarks();
    ScanMarks(const ScanMarks&) = delete;
    ScanMarks& operator=(const ScanMarks&) = delete;

    // Reads the marks left in the directory for the given ids and judges them; suspects' marks
    // are rewritten without an owner, so that they stay suspects should this run die before
    // reading them. Also installs the handler that removes this run's marks on SIGTERM, SIGINT
    // and SIGHUP.
    void survey(const std::vector<std::string>& ids);
    LeftMark left(const std::string& id) const;
    // The owner of a mark found by survey (for messages).
    RunIdentity owner(const std::string& id) const;

    // Marks the scan as being read by this run; false with the reason when the mark cannot be
    // written. At most two scans of a run are marked at once.
    bool begin(const std::string& id, std::string& error);
    // Removes the mark once the scan's result is written.
    void end(const std::string& id);

  private:
    OutputDir out_;
    RunIdentity self_;
    std::map<std::string, LeftMark> left_;
    std::map<std::string, RunIdentity> owners_;
};

// Every mark in the directory, judged as a run starting now would judge it.
std::map<std::string, LeftMark> judgeMarksInDir(
    const OutputDir& out, std::map<std::string, RunIdentity>* owners = nullptr);
