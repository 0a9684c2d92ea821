/*
 * Runs the detector as a child process in a throwaway directory and extracts the landmark it
 * prints. runDetector makes the directory with mkdtemp and symlinks the trees and the volume into
 * it under the fixed names the detector expects. It then forks and execs the detector with stdout
 * and stderr sent to a log file in that directory, waits for it, and reads the log back.
 * parseLandmarkLine pulls the coordinates out of the log, and lastLine adds its final line to
 * error messages. TempDir removes the directory on every return after it is created.
 */
#include "tools/evaluate/detector_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

// Removes the temporary working directory however the run ends.
struct TempDir {
    fs::path path;
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Trailing newlines, carriage returns and spaces are skipped first. For "a\nb\n\n", end points at
// b and the result is "b". Empty or blank text gives "".
std::string lastLine(const std::string& text) {
    size_t end = text.find_last_not_of("\n\r ");
    if (end == std::string::npos) return "";
    size_t start = text.find_last_of('\n', end);
    start = (start == std::string::npos) ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

// Only the first occurrence counts. The spaces in the sscanf format accept any whitespace, so
// "Landmark_Pos: (12,-3, 40)" parses. The %c must read a closing ')'; otherwise the result is
// false and x, y, z are left unchanged.
bool parseLandmarkLine(const std::string& output, int32_t& x, int32_t& y, int32_t& z) {
    size_t at = output.find("Landmark_Pos:");
    if (at == std::string::npos) return false;
    int a, b, c;
    char close = 0;
    if (std::sscanf(output.c_str() + at, "Landmark_Pos: ( %d , %d , %d %c", &a, &b, &c, &close) !=
            4 ||
        close != ')')
        return false;
    x = a;
    y = b;
    z = c;
    return true;
}

bool runDetector(const DetectorRun& run, const std::string& sizePath, const std::string& voxelPath,
                 DetectorResult& result, std::string& error) {
    std::error_code ec;
    // A program given by path must stay reachable after the child changes directory.
    std::string program = run.ferrowin;
    // The path is made absolute against the current directory before the child changes directory.
    // A bare name is left for execlp to look up in PATH.
    if (program.find('/') != std::string::npos) program = fs::absolute(program, ec).string();

    const char* tmpRoot = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable, NUL-terminated copy
    // in name rather than pattern.c_str().
    std::string pattern = std::string(tmpRoot && *tmpRoot ? tmpRoot : "/tmp") + "/evaluate-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        error = "cannot create a working directory under " + pattern + ": " + std::strerror(errno);
        return false;
    }
    // Created right after mkdtemp succeeds, so every later return removes the directory and the
    // links in it.
    TempDir dir{name.data()};

    const std::pair<fs::path, const char*> links[] = {
        {fs::path(run.treesDir) / "h00.bin", "h00.bin"},
        {fs::path(run.treesDir) / "h00_size.bin", "h00_size.bin"},
        {fs::path(run.treesDir) / "h01.bin", "h01.bin"},
        {fs::path(run.treesDir) / "h01_size.bin", "h01_size.bin"},
        {fs::path(sizePath), "ct_001_size.bin"},
        {fs::path(voxelPath), "ct_001.bin"},
    };
    for (const auto& [source, target] : links) {
        if (!fs::is_regular_file(source, ec)) {
            error = source.string() + " is missing or not a file";
            return false;
        }
        // The links get absolute targets so they still resolve from inside the working directory.
        // is_regular_file above follows symlinks, so a source may itself be a link to a file.
        fs::create_symlink(fs::absolute(source, ec), dir.path / target, ec);
        if (ec) {
            error = "cannot link " + source.string() + " into " + dir.path.string() + ": " +
                    ec.message();
            return false;
        }
    }

    const std::string logPath = (dir.path / "ferrowin.log").string();
    // Timing starts before fork, so seconds includes process start-up.
    const int64_t started = platform::elapsedMilliseconds();
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot start the detector: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Without a display the detector reports that its viewer cannot open and ends.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves only through _exit, so the parent's stdio buffers and the TempDir
        // destructor do not run in it. Status 126 marks failed setup and 127 a failed exec. The
        // parent reports both as an exit status, together with the log's last line.
        if (in < 0 || out < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execlp(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot execute %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it; any other failure abandons the run.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("lost the detector process: ") + std::strerror(errno);
            return false;
        }
    }
    result.seconds = (platform::elapsedMilliseconds() - started) / 1000.0;

    std::ifstream logFile(logPath, std::ios::binary);
    std::stringstream log;
    log << logFile.rdbuf();
    const std::string output = log.str();
    const std::string tail = lastLine(output);
    const std::string context = tail.empty() ? "" : " (last output: \"" + tail + "\")";

    // The signal case is checked first, because WEXITSTATUS has no meaning for a child killed by a
    // signal.
    if (WIFSIGNALED(status)) {
        error =
            run.ferrowin + " was killed by signal " + std::to_string(WTERMSIG(status)) + context;
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error =
            run.ferrowin + " exited with status " + std::to_string(WEXITSTATUS(status)) + context;
        return false;
    }
    // A zero exit without a landmark line still counts as a failure.
    if (!parseLandmarkLine(output, result.x, result.y, result.z)) {
        error = run.ferrowin + " printed no Landmark_Pos line" + context;
        return false;
    }
    return true;
}
