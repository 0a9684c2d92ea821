#include "model_builder/tree_growth.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

std::string findFaketimeLibrary() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

namespace {

// "YYYY-MM-DD HH:MM:SS" of seconds since the epoch, in UTC.
std::string utcText(uint32_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// How many times the trainer's end-of-pass count "LEAFCNT: N of quillane" occurs in a line.
int passesEndedIn(const std::string& line) {
    int n = 0;
    for (size_t at = line.find("LEAFCNT: "); at != std::string::npos;
         at = line.find("LEAFCNT: ", at + 1))
        ++n;
    return n;
}

}  // namespace

bool growTree(const GrowthRun& run, const std::function<void(int pass)>& progress,
              std::string& error) {
    const std::string logPath = run.dir + "/quillane.log";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error = std::string("cannot start the trainer: ") + std::strerror(errno);
        return false;
    }
    const std::string fake = "FAKETIME=" + utcText(run.seed);
    // The trainer's output reaches the pipe line by line when coreutils' stdbuf
    // library is there to unbuffer it; otherwise in blocks, and progress comes in bursts.
    std::string preload = run.faketimeLib;
    glob_t stdbuf{};
    if (glob("/usr/lib*/coreutils/libstdbuf.so", 0, nullptr, &stdbuf) == 0 && stdbuf.gl_pathc > 0)
        preload += std::string(":") + stdbuf.gl_pathv[0];
    else if (glob("/usr/libexec/coreutils/libstdbuf.so", 0, nullptr, &stdbuf) == 0 &&
             stdbuf.gl_pathc > 0)
        preload += std::string(":") + stdbuf.gl_pathv[0];
    globfree(&stdbuf);
    std::vector<std::string> env = {fake, "TZ=UTC", "LD_PRELOAD=" + preload, "_STDBUF_O=L",
                                    "FAKETIME_DONT_RESET=1"};
    // A sanitizer build of the trainer accepts libfaketime loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    const pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start the trainer: ") + std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        close(pipeFds[0]);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || chdir(run.dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        execl(run.quillane.c_str(), run.quillane.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot execute %s: %s\n", run.quillane.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(pipeFds[1]);
    FILE* log = std::fopen(logPath.c_str(), "ab");
    FILE* out = fdopen(pipeFds[0], "rb");
    std::string line, lastLine;
    int lastPass = 0;
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (log) std::fputc(c, log);
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty()) lastLine = line;
        const int ended = passesEndedIn(line);
        if (ended > 0) {
            lastPass += ended;
            if (progress) progress(lastPass);
        }
        line.clear();
    }
    if (passesEndedIn(line) > 0 && progress) progress(lastPass + passesEndedIn(line));
    std::fclose(out);
    if (log) std::fclose(log);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (!line.empty()) lastLine = line;
    error = "the trainer in " + run.dir + " " +
            (WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                 : "ended with status " + std::to_string(WEXITSTATUS(status))) +
            (lastLine.empty() ? "" : " (last output: \"" + lastLine + "\")") + "; see " + logPath;
    return false;
}
