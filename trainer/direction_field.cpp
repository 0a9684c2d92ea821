/*
 * Fills DIR with, for each (x, y, z) of one volume, the unit vector pointing from that voxel
 * towards the voxel at (sizeX/2, sizeY/2, sizeZ/2), then prints a count of every voxel of every
 * image. The field is indexed through directionIndex without an image index, so every image reads
 * the same vectors.
 */
#include "trainer/direction_field.h"

#include <cmath>

void computeDirections(TrainingVolumes& volumes, std::FILE* console) {
    // Integer halves: sizeX = 5 puts the centre at x = 2, and sizeX = 4 also puts it at x = 2, the
    // upper of the two middle columns.
    const int32_t cx = volumes.sizeX / 2;
    const int32_t cy = volumes.sizeY / 2;
    const int32_t cz = volumes.sizeZ / 2;
    // The vectors depend on (x, y, z) alone, so one volume's field serves
    // every image; the count still covers every voxel of every image.
    int64_t counter = 0;
    for (int32_t i = 0; i < volumes.imageCount; ++i) {
        for (int32_t z = 0; z < volumes.sizeZ; ++z) {
            for (int32_t y = 0; y < volumes.sizeY; ++y) {
                // Adds a whole row at a time, so counter ends as imageCount * sizeZ * sizeY *
                // sizeX without visiting each voxel.
                counter += volumes.sizeX;
            }
        }
    }
    for (int32_t z = 0; z < volumes.sizeZ; ++z) {
        for (int32_t y = 0; y < volumes.sizeY; ++y) {
            for (int32_t x = 0; x < volumes.sizeX; ++x) {
                const int32_t dx = cx - x;
                const int32_t dy = cy - y;
                const int32_t dz = cz - z;
                // Squared distance in int32; for example dx = -2, dy = 1, dz = 0 gives s = 5 and a
                // length of sqrt(5).
                const int32_t s = dx * dx + dy * dy + dz * dz;
                const double length = std::sqrt(static_cast<double>(s));
                const int64_t index = volumes.directionIndex(x, y, z);
                // Only the centre voxel has length 0; it gets the zero vector instead of the NaN
                // that 0/0 would give.
                if (length != 0.0) {
                    volumes.DIR.x[index] = dx / length;
                    volumes.DIR.y[index] = dy / length;
                    volumes.DIR.z[index] = dz / length;
                } else {
                    volumes.DIR.x[index] = 0.0;
                    volumes.DIR.y[index] = 0.0;
                    volumes.DIR.z[index] = 0.0;
                }
            }
        }
    }
    std::fprintf(console, "directions calculated...%lld \n", static_cast<long long>(counter));
}
