// Looks for the viewer's picture of one slice in a screenshot: loads the
// working directory's volume as the detector does, marks the landmark, draws
// the slice and searches the screenshot (binary PPM) for an exact copy.
// Usage: viewer_check DIR SHOT.ppm X Y Z
// Prints where the slice was found and exits 0, or exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detector/slice_render.h"
#include "detector/volume.h"
#include "detector/walker_search.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool readPpm(const char* path, Image& image) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    int maxValue = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &image.width, &image.height, &maxValue) == 3 &&
              maxValue == 255 && std::fgetc(f) != EOF;
    if (ok) {
        image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        ok = std::fread(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
    }
    std::fclose(f);
    return ok;
}

bool matchesAt(const Image& shot, const Image& slice, int left, int top) {
    for (int y = 0; y < slice.height; ++y) {
        const uint8_t* a = &shot.rgb[(static_cast<size_t>(top + y) * shot.width + left) * 3];
        const uint8_t* b = &slice.rgb[static_cast<size_t>(y) * slice.width * 3];
        for (int i = 0; i < slice.width * 3; ++i)
            if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s DIR SHOT.ppm X Y Z\n", argv[0]);
        return 2;
    }
    Image shot;
    if (!readPpm(argv[2], shot)) {
        std::fprintf(stderr, "%s: not a readable binary PPM\n", argv[2]);
        return 2;
    }
    const LandmarkPos pos{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
    if (chdir(argv[1]) != 0) return 2;

    Volume volume;
    if (!volume.load("ct_001_size.bin", "ct_001.bin").empty() || pos.z < 0 || pos.z >= volume.dimZ)
        return 2;
    volume.labels.assign(volume.voxels.begin(), volume.voxels.end());
    volume.markLandmark(pos);

    Image slice;
    slice.width = volume.dimX;
    slice.height = volume.dimY;
    std::vector<uint8_t> bgr(static_cast<size_t>(slice.width) * slice.height * 3);
    renderSlice(volume, pos.z, bgr.data());
    slice.rgb.resize(bgr.size());
    for (size_t p = 0; p < bgr.size(); p += 3) {
        slice.rgb[p] = bgr[p + 2];
        slice.rgb[p + 1] = bgr[p + 1];
        slice.rgb[p + 2] = bgr[p];
    }

    for (int top = 0; top + slice.height <= shot.height; ++top)
        for (int left = 0; left + slice.width <= shot.width; ++left)
            if (matchesAt(shot, slice, left, top)) {
                std::printf("\nslice %d found at (%d, %d)\n", pos.z, left, top);
                return 0;
            }
    std::printf("\nslice %d with the landmark disc not found in %s\n", pos.z, argv[2]);
    return 1;
}
