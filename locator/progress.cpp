/*
 * Reports batch progress on a stdio stream in one of two styles chosen at construction: on a
 * terminal a 30-cell bar rewritten in place, otherwise one flushed line per update. Elapsed time
 * counts from construction, and remaining time is extrapolated from the mean time per step. drawn_
 * records whether a bar is on screen, so that note() can clear it and finish() can end its line. A
 * null stream makes every call do nothing.
 */
#include "locator/progress.h"

#include <utility>

#include "platform/clock.h"

Progress::Progress(std::FILE* out, int32_t total, bool terminal, std::string what)
    : out_(out),
      total_(total),
      what_(std::move(what)),
      terminal_(terminal),
      startMs_(platform::elapsedMilliseconds()) {}

// The negated comparison also turns NaN into 0; rounding gives 59.6 → 60 → "1:00" and 3723.4 →
// 3723 → "1:02:03".
std::string Progress::clock(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void Progress::update(int32_t done, const std::string& id, const std::string& status) {
    if (out_ == nullptr) return;
    const double elapsed = (platform::elapsedMilliseconds() - startMs_) / 1000.0;
    // Mean time per step times the steps left: 40 s after 4 of 10 gives 10 s each, so 60 s remain;
    // this stays 0 until a step is done.
    const double remaining = done > 0 ? elapsed / done * (total_ - done) : 0.0;
    if (!terminal_) {
        std::string detail = id;
        if (!status.empty()) detail += (detail.empty() ? "" : " ") + status;
        std::fprintf(out_, "%s %d of %d%s%s (elapsed %s, remaining %s)\n", what_.c_str(), done,
                     total_, detail.empty() ? "" : ": ", detail.c_str(), clock(elapsed).c_str(),
                     clock(remaining).c_str());
        std::fflush(out_);
        return;
    }
    constexpr int kWidth = 30;
    // The 64-bit product cannot overflow; 3 of 10 gives 30*3/10 = 9 cells, and a zero total shows
    // a full bar.
    const int filled = total_ > 0 ? static_cast<int>(int64_t{kWidth} * done / total_) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    // \r returns to column 0 and \033[K erases the old bar; with no newline, the next update
    // overwrites this one.
    std::fprintf(out_, "\r\033[K[%s] %s %d of %d  elapsed %s  remaining %s  %s", bar.c_str(),
                 what_.c_str(), done, total_, clock(elapsed).c_str(), clock(remaining).c_str(),
                 id.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::finish() {
    if (out_ == nullptr) return;
    if (terminal_ && drawn_) std::fprintf(out_, "\n");
    drawn_ = false;
}

void Progress::note(const std::string& line) {
    if (out_ == nullptr) return;
    // The bar is erased before the line so the note does not mix with it; drawn_ stays set and the
    // next update redraws the bar below.
    if (terminal_ && drawn_) std::fprintf(out_, "\r\033[K");
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}
