#include "trainer/tree_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory as the user knows it: its full path when it can be resolved.
std::string shownName(const std::string& dir) {
    char* full = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (full == nullptr) return dir.empty() ? "the working directory" : dir;
    std::string name = full;
    std::free(full);
    return name;
}

}  // namespace

TreeLock::~TreeLock() {
    release();
}

std::string TreeLock::acquire(const std::string& dir, bool* busy, const char* name) {
    release();
    if (busy) *busy = false;
    if (!name) name = kTreeLockName;
    const std::string shown = shownName(dir);
    const std::string path = dir.empty() ? std::string(name) : dir + "/" + name;
    // A run that ends removes the file while holding the lock, so the file
    // this process locked may already be unlinked: only a lock on the file
    // still under the name counts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return "cannot create the lock file " + path + " in " + shown + ": " +
                   std::strerror(errno);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int fault = errno;
            ::close(fd);
            if (fault == EWOULDBLOCK) {
                if (busy) *busy = true;
                return "another quillane run is growing the tree in " + shown + "; not started";
            }
            return "cannot lock " + path + " in " + shown + ": " + std::strerror(fault);
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return "";
        }
        ::close(fd);
    }
    return "cannot lock " + path + " in " + shown + ": it keeps being replaced";
}

void TreeLock::release() {
    if (fd_ < 0) return;
    // Removed while still held, so no other run can lock the old file.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}
