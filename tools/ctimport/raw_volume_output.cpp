#include "raw_volume_output.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "import_error.h"

namespace {

// A file being written under a temporary name; removed unless committed.
class PendingFile {
  public:
    explicit PendingFile(const std::string& finalPath) : finalPath_(finalPath) {
        std::string pattern = finalPath + ".partial-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) fail("cannot create a file beside");
        tempPath_ = name.data();
        // mkstemp creates the file private; give it the permissions an ordinary new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file_ = fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            fail("cannot write");
        }
    }
    ~PendingFile() {
        if (file_) std::fclose(file_);
        if (!tempPath_.empty()) std::remove(tempPath_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(const std::vector<unsigned char>& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("cannot write");
    }
    void close() {
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) fail("cannot write");
    }
    void commit() {
        if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) fail("cannot rename into");
        tempPath_.clear();
    }

  private:
    [[noreturn]] void fail(const char* what) {
        throw ImportError(finalPath_ + ": " + what + " the file: " + std::strerror(errno));
    }
    std::string finalPath_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
};

void putLittleEndian(std::vector<unsigned char>& bytes, uint32_t value, int width) {
    for (int b = 0; b < width; ++b)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * b)));
}

}  // namespace

void writeRawVolume(const LpsVolume& volume, const std::string& outDir, const std::string& base) {
    const std::string prefix = outDir.empty() ? base : outDir + "/" + base;

    PendingFile voxels(prefix + ".bin");
    std::vector<unsigned char> chunk;
    const size_t chunkVoxels = 1 << 16;
    for (size_t begin = 0; begin < volume.hu.size(); begin += chunkVoxels) {
        const size_t end = std::min(volume.hu.size(), begin + chunkVoxels);
        chunk.clear();
        for (size_t i = begin; i < end; ++i) {
            putLittleEndian(chunk, static_cast<uint16_t>(volume.hu[i]), 2);
        }
        voxels.write(chunk);
    }
    voxels.close();

    std::vector<unsigned char> sizeBytes;
    for (int d : volume.dims)
        putLittleEndian(sizeBytes, static_cast<uint32_t>(d), 4);
    PendingFile size(prefix + "_size.bin");
    size.write(sizeBytes);
    size.close();
    voxels.commit();
    size.commit();
}
