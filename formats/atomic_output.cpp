/*
 * Implements AtomicOutput on POSIX calls. open() makes a uniquely named temporary beside the final
 * path with mkstemps and wraps it in a stdio stream. write() appends to that stream. close()
 * flushes and fsyncs it. commit() closes the file, renames it over the final name and syncs the
 * directory. The destructor deletes the temporary unless commit succeeded. writeFileAtomically
 * chains open, write and commit for one buffer. isAtomicTemporaryOf recognises leftover
 * temporaries by the shape of their names.
 */
#include "formats/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

AtomicOutput::AtomicOutput(std::string finalPath, std::string suffix)
    : finalPath_(std::move(finalPath)), suffix_(std::move(suffix)) {}

AtomicOutput::~AtomicOutput() {
    if (file_) std::fclose(file_);
    // This runs whenever commit did not succeed, including after a failed rename, so a temporary
    // never outlives its object.
    if (!committed_ && !tempPath_.empty()) std::remove(tempPath_.c_str());
}

namespace {

constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kUniqueChars = 6;  // the XXXXXX that mkstemps replaces

}  // namespace

bool AtomicOutput::open(std::string& error) {
    // For example, "out.bin" with suffix ".png" gives "out.bin.tmp-XXXXXX.png". The suffix length
    // tells mkstemps how many trailing characters to leave alone.
    std::string pattern = finalPath_ + kTemporaryMark + std::string(kUniqueChars, 'X') + suffix_;
    // mkstemps rewrites the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), static_cast<int>(suffix_.size()));
    if (fd < 0) {
        error = "cannot create a temporary file beside " + finalPath_ + ": " + std::strerror(errno);
        return false;
    }
    tempPath_ = name.data();
    // mkstemps makes the file private; give it the permissions a plain new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error = "cannot open " + tempPath_ + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool AtomicOutput::write(const void* data, size_t size, std::string& error) {
    if (!file_) {
        error = "internal error: " + finalPath_ + " is not open";
        return false;
    }
    // A zero size skips fwrite, so data may then be null.
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        error = "cannot write " + tempPath_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool AtomicOutput::close(std::string& error) {
    if (!file_) return true;
    bool ok = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    // fclose may overwrite errno. The message prefers the flush or fsync error and falls back to
    // fclose's when the saved value is zero.
    int savedErrno = errno;
    // fclose runs even after a failed flush so the stream is always released. file_ is then nulled
    // so the destructor does not close it again.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) {
        error = "cannot write " + tempPath_ + ": " + std::strerror(savedErrno ? savedErrno : errno);
        return false;
    }
    return true;
}

bool AtomicOutput::commit(std::string& error) {
    if (tempPath_.empty()) {
        error = "internal error: " + finalPath_ + " was never opened";
        return false;
    }
    if (!close(error)) return false;
    if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        error = "cannot rename " + tempPath_ + " to " + finalPath_ + ": " + std::strerror(errno);
        return false;
    }
    // A failed directory sync is ignored; the rename has already happened, so commit reports
    // success.
    committed_ = true;
    // The rename itself survives a crash only once the directory is on disk.
    std::string dir = finalPath_.substr(0, finalPath_.find_last_of('/') + 1);
    if (dir.empty()) dir = ".";
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool isAtomicTemporaryOf(const std::string& fileName, const std::string& finalName) {
    const std::string prefix = finalName + kTemporaryMark;
    // Requiring exactly six characters after the prefix excludes temporaries made with a suffix.
    return fileName.size() == prefix.size() + kUniqueChars &&
           fileName.compare(0, prefix.size(), prefix) == 0;
}

std::string writeFileAtomically(const std::string& path, const void* data, size_t size) {
    AtomicOutput out(path);
    std::string error;
    if (!out.open(error) || !out.write(data, size, error) || !out.commit(error)) return error;
    return "";
}
