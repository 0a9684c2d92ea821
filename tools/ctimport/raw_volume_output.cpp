/*
 * Checks that the voxel count matches the dimensions, then passes the volume's HU samples to the
 * shared raw-volume writer. Any error string that writer returns becomes an ImportError.
 */
#include "raw_volume_output.h"

#include "formats/raw_volume.h"
#include "import_error.h"

void writeRawVolume(const LpsVolume& volume, const std::string& outDir, const std::string& base) {
    // With an empty outDir the prefix is just base, so both files are named relative to the
    // current directory.
    const std::string prefix = outDir.empty() ? base : outDir + "/" + base;
    const VolumeDims dims{volume.dims[0], volume.dims[1], volume.dims[2]};
    if (dims.count() != static_cast<int64_t>(volume.hu.size()))
        throw ImportError(prefix + ".bin: internal error: " + std::to_string(volume.hu.size()) +
                          " voxels for dimensions " + std::to_string(dims.dimX) + " x " +
                          std::to_string(dims.dimY) + " x " + std::to_string(dims.dimZ));
    const std::string error =
        writeRawVolume(prefix + "_size.bin", prefix + ".bin", dims, volume.hu.data());
    if (!error.empty()) throw ImportError(error);
}
