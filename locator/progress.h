// Progress of a batch on stderr: a bar redrawn in place on a terminal, one
// plain line per scan otherwise (logs, pipes, batch systems).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Progress {
  public:
    // what names the unit in plain lines, e.g. "locate: scan" gives "locate: scan 3 of 10: ...".
    // out may be null: nothing is written.
    Progress(std::FILE* out, int32_t total, bool terminal, std::string what);
    // Step `done` of the total has ended with `status` ("ok", "skipped", "failed").
    void update(int32_t done, const std::string& id, const std::string& status);
    // A line of its own (a failure's reason), above the bar on a terminal.
    void note(const std::string& line);
    // Ends the bar's line.
    void finish();

    // "1:05" for 65 seconds, "1:02:03" from an hour up.
    static std::string clock(double seconds);

  private:
    std::FILE* out_;
    int32_t total_;
    std::string what_;
    bool terminal_;
    int64_t startMs_;
    bool drawn_ = false;
};
