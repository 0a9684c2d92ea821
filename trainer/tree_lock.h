// One trainer per tree directory: an exclusive flock on ".quillane.lock" held
// for the whole run. The kernel drops the lock when the process ends in any
// way, so a killed run never leaves a stale lock behind; a run that ends in
// order also removes the file.
#pragma once

#include <string>

class TreeLock {
  public:
    TreeLock() = default;
    ~TreeLock();
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

    // Takes the lock of directory dir ("" = the working directory) without
    // waiting. Returns "" when held, otherwise one line naming the directory
    // and why (another run holds it, or the lock file cannot be made); busy (when given) tells
    // whether another run holds it. name is the lock file's name inside dir.
    std::string acquire(const std::string& dir, bool* busy = nullptr, const char* name = nullptr);

    // Removes the lock file and lets the lock go.
    void release();

  private:
    int fd_ = -1;
    std::string path_;
};

// Name of the lock file inside a tree directory.
constexpr const char* kTreeLockName = ".quillane.lock";
