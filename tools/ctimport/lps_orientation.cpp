#include "lps_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

double unitComponent(const double axis[3], int component) {
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    return length > 0.0 ? axis[component] / length : 0.0;
}

}  // namespace

LpsAxisMap chooseLpsAxes(const double axes[3][3]) {
    static const int permutations[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                           {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    LpsAxisMap best;
    double bestScore = -1.0;
    for (const auto& perm : permutations) {
        double score = 0.0;
        for (int out = 0; out < 3; ++out)
            score += std::fabs(unitComponent(axes[perm[out]], out));
        if (score > bestScore) {  // strictly better: the identity wins ties
            bestScore = score;
            for (int out = 0; out < 3; ++out)
                best.source[out] = perm[out];
        }
    }
    best.obliqueDegrees = 0.0;
    for (int out = 0; out < 3; ++out) {
        const double c = unitComponent(axes[best.source[out]], out);
        best.flip[out] = c < 0.0;
        const double angle = std::acos(std::min(1.0, std::fabs(c))) * 180.0 / M_PI;
        best.obliqueDegrees = std::max(best.obliqueDegrees, angle);
    }
    return best;
}

LpsVolume reorientToLps(const ScannerVolume& volume, const LpsAxisMap& map) {
    const ptrdiff_t inStride[3] = {1, volume.dims[0],
                                   static_cast<ptrdiff_t>(volume.dims[0]) * volume.dims[1]};
    LpsVolume out;
    ptrdiff_t step[3];
    ptrdiff_t start = 0;
    for (int o = 0; o < 3; ++o) {
        const int a = map.source[o];
        out.dims[o] = volume.dims[a];
        out.spacing[o] = volume.spacing[a];
        step[o] = map.flip[o] ? -inStride[a] : inStride[a];
        if (map.flip[o]) start += (volume.dims[a] - 1) * inStride[a];
    }
    out.hu.resize(volume.hu.size());
    size_t index = 0;
    for (int z = 0; z < out.dims[2]; ++z) {
        for (int y = 0; y < out.dims[1]; ++y) {
            ptrdiff_t from = start + z * step[2] + y * step[1];
            for (int x = 0; x < out.dims[0]; ++x, from += step[0])
                out.hu[index++] = volume.hu[from];
        }
    }
    return out;
}

std::string describeFileAxes(const LpsAxisMap& map) {
    static const char toward[3][2] = {{'L', 'R'}, {'P', 'A'}, {'S', 'I'}};
    std::string text;
    for (int a = 0; a < 3; ++a) {
        for (int o = 0; o < 3; ++o) {
            if (map.source[o] != a) continue;
            if (!text.empty()) text += ' ';
            text += toward[o][map.flip[o] ? 1 : 0];
        }
    }
    return text;
}
