// A list of changes to a scan's voxel grid, as given on the command line:
// "flip-x,permute-zyx,slices=5,...", applied in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phantom {

struct GeometryStep {
    enum Kind { kFlip, kPermute, kOrigin, kSlices, kSpacing, kOblique, kCropZ };
    Kind kind = kFlip;
    int axis = 0;                 // kFlip: the voxel axis reversed (0 i, 1 j, 2 k)
    int order[3] = {0, 1, 2};     // kPermute: new axis a is the old axis order[a]
    double value[3] = {0, 0, 0};  // kOrigin: shift, mm; kSpacing: mm; kSlices: value[0] mm;
                                  // kOblique: value[0] degrees
    int32_t from = 0, to = 0;     // kCropZ: slices [from, to)
};

struct GeometrySpecResult {
    std::vector<GeometryStep> steps;
    std::string error;  // "" on success, else naming the item at fault
    bool ok() const { return error.empty(); }
};

// Items, comma-separated:
//   flip-x | flip-y | flip-z        reverse voxel axis i, j or k
//   permute-ABC                     ABC a permutation of x, y, z: new axis n takes old axis
//                                   letter n (permute-zyx swaps i and k)
//   origin=X:Y:Z                    move the scan and the patient in it by (X, Y, Z) mm (LPS)
//   slices=MM                       resample to MM mm between slices (axis k)
//   spacing=X:Y:Z                   resample to that spacing along i, j, k
//   oblique=DEG                     resample onto the same grid rotated about its centre by DEG
//                                   degrees about z and DEG / 2 about x
//   crop-z=A:B                      keep slices A .. B-1
// Spacings lie in [0.05, 100] mm, shifts within 1e6 mm, angles within 90 degrees, slice numbers
// from 0 to 100000 with A < B.
GeometrySpecResult parseGeometrySpec(const std::string& text);

}  // namespace phantom
