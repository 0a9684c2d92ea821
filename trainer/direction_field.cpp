#include "trainer/direction_field.h"

#include <cmath>

void computeDirections(TrainingSet& ts) {
    const int32_t cx = ts.sizeX / 2;
    const int32_t cy = ts.sizeY / 2;
    const int32_t cz = ts.sizeZ / 2;
    // The vectors depend on (x, y, z) alone, so one volume's field serves
    // every image; the count still covers every voxel of every image.
    int32_t counter = 0;
    for (int32_t i = 0; i < ts.imageCount; ++i) {
        for (int32_t z = 0; z < ts.sizeZ; ++z) {
            for (int32_t y = 0; y < ts.sizeY; ++y) {
                counter += ts.sizeX;
            }
        }
    }
    for (int32_t z = 0; z < ts.sizeZ; ++z) {
        for (int32_t y = 0; y < ts.sizeY; ++y) {
            for (int32_t x = 0; x < ts.sizeX; ++x) {
                const int32_t dx = cx - x;
                const int32_t dy = cy - y;
                const int32_t dz = cz - z;
                const int32_t s = dx * dx + dy * dy + dz * dz;
                const double length = std::sqrt(static_cast<double>(s));
                const int64_t index = ts.directionIndex(x, y, z);
                if (length != 0.0) {
                    ts.DIR.x[index] = dx / length;
                    ts.DIR.y[index] = dy / length;
                    ts.DIR.z[index] = dz / length;
                } else {
                    ts.DIR.x[index] = 0.0;
                    ts.DIR.y[index] = 0.0;
                    ts.DIR.z[index] = 0.0;
                }
            }
        }
    }
    std::printf("directions calculated...%d \n", counter);
}
