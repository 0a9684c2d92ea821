// Label slices as images, and the viewer's paging.
#include "detector/slice_render.h"

#include "detector/landmark_disc.h"
#include "detector/volume.h"

void renderSlice(const Volume& volume, int32_t slice, uint8_t* bgr) {
    const int64_t pixels = static_cast<int64_t>(volume.dimX) * volume.dimY;
    // Label slice `slice` starts slice * dimX * dimY entries in; bgr must hold 3 * dimX * dimY
    // bytes.
    const int32_t* labels = volume.labels.data() + slice * pixels;
    for (int64_t p = 0; p < pixels; ++p) {
        const int32_t v = labels[p];
        uint8_t* pixel = bgr + 3 * p;
        // The grey is the label's low 8 bits, e.g. label 300 shows as 44; a landmark label is then
        // repainted in the disc colour.
        pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(v & 0xFF);
        if (v == kLandmarkLabel) {
            pixel[0] = kDiscBgr[0];
            pixel[1] = kDiscBgr[1];
            pixel[2] = kDiscBgr[2];
        }
    }
}

int32_t sliceAfterKey(int32_t slice, int key, int32_t dimZ) {
    switch (key & 0xFF) {
        case 'w':
            // Paging stops at the ends, e.g. with dimZ = 3, w keeps slice 2 and s keeps slice 0.
            return slice + 1 < dimZ ? slice + 1 : slice;
        case 's':
            return slice > 0 ? slice - 1 : slice;
        default:
            return slice;
    }
}
