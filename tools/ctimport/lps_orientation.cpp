/*
 * Maps a scan whose voxel axes point in any direction onto the raw format's LPS order without
 * resampling. chooseLpsAxes scores the six ways of assigning file axes to patient axes by their
 * direction cosines, then sets the flips and the obliqueness. reorientToLps copies voxels along
 * the permuted and possibly negative strides of that map, and describeFileAxes turns the same map
 * into letters for the report.
 */
#include "lps_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Component `component` of column `axis` of the direction matrix, scaled to unit length.
double unitComponent(const double direction[3][3], int axis, int component) {
    const double x = direction[0][axis], y = direction[1][axis], z = direction[2][axis];
    const double length = std::sqrt(x * x + y * y + z * z);
    // A zero-length column yields 0 for every component instead of dividing by zero.
    return length > 0.0 ? direction[component][axis] / length : 0.0;
}

}  // namespace

LpsAxisMap chooseLpsAxes(const double direction[3][3]) {
    static const int permutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                           {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    LpsAxisMap best;
    double bestScore = -1.0;
    for (const auto& perm : permutations) {
        // The score is the sum of the absolute cosines between each patient axis and the file axis
        // assigned to it; it is at most 3, reached by axis-aligned data.
        double score = 0.0;
        for (int out = 0; out < 3; ++out)
            score += std::fabs(unitComponent(direction, perm[out], out));
        if (score > bestScore) {  // strictly better: the identity wins ties
            bestScore = score;
            for (int out = 0; out < 3; ++out)
                best.source[out] = perm[out];
        }
    }
    best.obliqueDegrees = 0.0;
    for (int out = 0; out < 3; ++out) {
        const double c = unitComponent(direction, best.source[out], out);
        // A negative cosine means the file axis runs toward R, A or I, so that output axis is read
        // backwards; the angle comes from acos of the cosine clamped to 1 against rounding.
        best.flip[out] = c < 0.0;
        const double angle = std::acos(std::min(1.0, std::fabs(c))) * 180.0 / M_PI;
        best.obliqueDegrees = std::max(best.obliqueDegrees, angle);
    }
    return best;
}

LpsVolume reorientToLps(const Scan& scan, const LpsAxisMap& map) {
    const ScanGeometry g = scanGeometry(scan);
    const int16_t* voxels = scan.image->GetBufferPointer();
    // Index strides of the file's x-fastest layout: 1 for i, size[0] for j, size[0] * size[1] for
    // k.
    const ptrdiff_t inStride[3] = {1, g.size[0], static_cast<ptrdiff_t>(g.size[0]) * g.size[1]};
    LpsVolume out;
    ptrdiff_t step[3];
    ptrdiff_t start = 0;
    double firstIndex[3] = {0.0, 0.0, 0.0};
    for (int o = 0; o < 3; ++o) {
        const int a = map.source[o];
        out.dims[o] = g.size[a];
        out.spacing[o] = g.spacing[a];
        step[o] = map.flip[o] ? -inStride[a] : inStride[a];
        if (map.flip[o]) {
            // A flipped output axis starts at the last index of its file axis; firstIndex records
            // that file index so the origin is taken at the voxel that lands at (0, 0, 0).
            start += (g.size[a] - 1) * inStride[a];
            firstIndex[a] = g.size[a] - 1;
        }
    }
    const Point origin = scanIndexToPhysical(scan, {firstIndex[0], firstIndex[1], firstIndex[2]});
    out.origin[0] = origin.x;
    out.origin[1] = origin.y;
    out.origin[2] = origin.z;
    out.hu.resize(static_cast<size_t>(g.size[0]) * g.size[1] * g.size[2]);
    size_t index = 0;
    for (int z = 0; z < out.dims[2]; ++z) {
        for (int y = 0; y < out.dims[1]; ++y) {
            ptrdiff_t from = start + z * step[2] + y * step[1];
            for (int x = 0; x < out.dims[0]; ++x, from += step[0])
                out.hu[index++] = voxels[from];
        }
    }
    return out;
}

std::string describeFileAxes(const LpsAxisMap& map) {
    static const char toward[3][2] = {{'L', 'R'}, {'P', 'A'}, {'S', 'I'}};
    std::string text;
    for (int a = 0; a < 3; ++a) {
        // Letters come out in file-axis order i, j, k, each naming the patient axis it maps to, or
        // the opposite letter when flipped; the identity map with x and y flipped reads "R A S".
        for (int o = 0; o < 3; ++o) {
            if (map.source[o] != a) continue;
            if (!text.empty()) text += ' ';
            text += toward[o][map.flip[o] ? 1 : 0];
        }
    }
    return text;
}
