/*
 * Validates a volume's dimensions before it is stored with a signed 32-bit voxel count.
 */
#include "hounsfield.h"

#include <cstdint>
#include <limits>

#include "import_error.h"

int32_t checkedVoxelCount(int64_t dimX, int64_t dimY, int64_t dimZ, const std::string& what) {
    const std::string size =
        std::to_string(dimX) + " x " + std::to_string(dimY) + " x " + std::to_string(dimZ);
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) {
        throw ImportError(what + ": invalid dimensions " + size);
    }
    const int64_t limit = std::numeric_limits<int32_t>::max();
    // Divisions keep the test from overflowing: 512 x 512 x 8192 fails because 262144 exceeds
    // 2147483647 / 8192 = 262143, while 512 x 512 x 8191 fits.
    if (dimX > limit / dimY || dimX * dimY > limit / dimZ) {
        throw ImportError(what + ": " + size +
                          " voxels is more than the raw volume format can hold (2147483647)");
    }
    return static_cast<int32_t>(dimX * dimY * dimZ);
}
