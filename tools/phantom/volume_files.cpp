/*
 * Writes one patient directory: it creates the directory, writes the size and voxel files through
 * writeRawVolume, then writes the landmark as text through writeFileAtomically.
 */
#include "volume_files.h"

#include <filesystem>

#include "formats/atomic_output.h"
#include "formats/raw_volume.h"

namespace phantom {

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
    error = writeRawVolume((d / "ct_001_size.bin").string(), (d / "ct_001.bin").string(),
                           VolumeDims{dimX, dimY, dimZ}, voxels.data());
    if (!error.empty()) return false;
    // The landmark is one line of three integers separated by spaces; it is written last, so the
    // volume files stay if this write fails.
    const std::string text = std::to_string(landmark[0]) + " " + std::to_string(landmark[1]) + " " +
                             std::to_string(landmark[2]) + "\n";
    error = writeFileAtomically((d / "landmark.txt").string(), text.data(), text.size());
    return error.empty();
}

}  // namespace phantom
