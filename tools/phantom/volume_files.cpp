#include "volume_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace phantom {

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".partial");
    FILE* f = std::fopen(temp.string().c_str(), "wb");
    if (!f) {
        error = "cannot create " + temp.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = "cannot write " + temp.string() + ": " + std::strerror(writeErrno);
        std::remove(temp.string().c_str());
        return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        error = "cannot rename " + temp.string() + " to " + path + ": " + ec.message();
        std::remove(temp.string().c_str());
        return false;
    }
    return true;
}

namespace {
void putLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::string sizeFileBytes(int dimX, int dimY, int dimZ) {
    std::string out;
    for (int d : {dimX, dimY, dimZ})
        putLe(out, static_cast<uint32_t>(d), 4);
    return out;
}

std::string voxelFileBytes(const std::vector<int16_t>& voxels) {
    std::string out(voxels.size() * 2, '\0');
    for (size_t i = 0; i < voxels.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(voxels[i]);
        out[2 * i] = static_cast<char>(v & 0xFF);
        out[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

bool writePatient(const std::string& dir, int dimX, int dimY, int dimZ,
                  const std::vector<int16_t>& voxels, const int landmark[3], std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create directory " + dir + ": " + ec.message();
        return false;
    }
    const fs::path d(dir);
    // Voxels first: a size file never describes a voxel file that is missing.
    if (!writeFileAtomically((d / "ct_001.bin").string(), voxelFileBytes(voxels), error))
        return false;
    if (!writeFileAtomically((d / "ct_001_size.bin").string(), sizeFileBytes(dimX, dimY, dimZ),
                             error))
        return false;
    const std::string text = std::to_string(landmark[0]) + " " + std::to_string(landmark[1]) + " " +
                             std::to_string(landmark[2]) + "\n";
    return writeFileAtomically((d / "landmark.txt").string(), text, error);
}

}  // namespace phantom
