// An output file that appears under its final name complete or not at all: it is
// written under a temporary name beside the final one (unique per process and
// call), flushed to disk, renamed into place by commit(), and the directory is
// synced so that the rename survives a crash. Until then any existing file of the final name stays
// untouched; a temporary that is never committed is removed when the object goes away.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class AtomicOutput {
  public:
    // suffix ends the temporary name (e.g. ".png" when a library picks the
    // format from the extension).
    explicit AtomicOutput(std::string finalPath, std::string suffix = "");
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file, open for writing.
    bool open(std::string& error);
    bool write(const void* data, size_t size, std::string& error);
    // Flushes to disk and closes the temporary; it can then be filled by other
    // means (a library that writes by name) before commit().
    bool close(std::string& error);
    // Closes if still open, then renames the temporary to the final name.
    bool commit(std::string& error);

    const std::string& finalPath() const { return finalPath_; }
    const std::string& tempPath() const { return tempPath_; }

  private:
    std::string finalPath_;
    std::string suffix_;
    std::string tempPath_;
    FILE* file_ = nullptr;
    bool committed_ = false;
};

// Whether fileName is the name of a temporary that an AtomicOutput without a
// suffix made for finalName (both without their directory), e.g. one that a
// killed process left behind.
bool isAtomicTemporaryOf(const std::string& fileName, const std::string& finalName);

// Writes size bytes to path through an AtomicOutput. Returns "" on success,
// otherwise the reason, naming the file.
std::string writeFileAtomically(const std::string& path, const void* data, size_t size);
