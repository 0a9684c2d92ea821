// Plain sweeps of the denoising filter, in index order, one array per role:
// the reference that denoise_fast.cpp must match byte for byte.
#include "detector/denoise.h"

#include <cstddef>
#include <vector>

namespace {

struct Grid {
    int32_t dimX, dimY, dimZ;

    bool inside(int64_t x, int64_t y, int64_t z) const {
        return x >= 0 && x < dimX && y >= 0 && y < dimY && z >= 0 && z < dimZ;
    }
    size_t index(int64_t x, int64_t y, int64_t z) const {
        return static_cast<size_t>((z * dimY + y) * dimX + x);
    }
};

// T = mean of the voxels of the 3x3x3 block around each voxel that lie inside.
void boxMean(const Grid& g, const std::vector<float>& w, std::vector<float>& t) {
    for (int32_t z = 0; z < g.dimZ; ++z)
        for (int32_t y = 0; y < g.dimY; ++y)
            for (int32_t x = 0; x < g.dimX; ++x) {
                float sum = 0.0f;
                int count = 0;
                for (int l = -1; l <= 1; ++l)
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            if (!g.inside(x + i, y + j, z + l)) continue;
                            count += 1;
                            sum += w[g.index(x + i, y + j, z + l)];
                        }
                t[g.index(x, y, z)] = sum / count;
            }
}

// Second differences along each axis; a neighbour outside the volume
// contributes a difference of 0.
void secondDifferences(const Grid& g, const std::vector<float>& w, std::vector<float>& dx,
                       std::vector<float>& dy, std::vector<float>& dz) {
    for (int32_t z = 0; z < g.dimZ; ++z)
        for (int32_t y = 0; y < g.dimY; ++y)
            for (int32_t x = 0; x < g.dimX; ++x) {
                const size_t p = g.index(x, y, z);
                const float c = w[p];
                auto along = [&](int i, int j, int l) {
                    float forward =
                        g.inside(x + i, y + j, z + l) ? w[g.index(x + i, y + j, z + l)] - c : 0.0f;
                    float backward =
                        g.inside(x - i, y - j, z - l) ? c - w[g.index(x - i, y - j, z - l)] : 0.0f;
                    return forward - backward;
                };
                dx[p] = along(1, 0, 0);
                dy[p] = along(0, 1, 0);
                dz[p] = along(0, 0, 1);
            }
}

// T = mean of each voxel and those face neighbours whose second difference
// along the shared axis does not have the opposite sign.
void smooth(const Grid& g, const std::vector<float>& w, const std::vector<float>& dx,
            const std::vector<float>& dy, const std::vector<float>& dz, std::vector<float>& t) {
    struct Neighbour {
        int i, j, l;
        const std::vector<float>* d;
    };
    const Neighbour neighbours[6] = {
        {-1, 0, 0, &dx}, {0, -1, 0, &dy}, {0, 0, -1, &dz},
        {1, 0, 0, &dx},  {0, 1, 0, &dy},  {0, 0, 1, &dz},
    };
    for (int32_t z = 0; z < g.dimZ; ++z)
        for (int32_t y = 0; y < g.dimY; ++y)
            for (int32_t x = 0; x < g.dimX; ++x) {
                const size_t p = g.index(x, y, z);
                float s = w[p];
                int c = 1;
                for (const Neighbour& n : neighbours) {
                    if (!g.inside(x + n.i, y + n.j, z + n.l)) continue;
                    const size_t q = g.index(x + n.i, y + n.j, z + n.l);
                    const std::vector<float>& d = *n.d;
                    if (d[q] * d[p] < 0.0f) continue;
                    s = s + w[q];
                    c = c + 1;
                }
                t[p] = s / c;
            }
}

}  // namespace

void denoiseVoxels(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                   DenoiseProgress progress) {
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) return;
    const Grid g{dimX, dimY, dimZ};
    const size_t n = static_cast<size_t>(dimX) * static_cast<size_t>(dimY) * dimZ;

    std::vector<float> w(n), t(n), dx(n), dy(n), dz(n);
    for (size_t p = 0; p < n; ++p)
        w[p] = voxels[p];

    for (int k = 1; k <= kDenoiseIterations; ++k) {
        if (progress != nullptr) progress(k, kDenoiseIterations);
        boxMean(g, w, t);
        w = t;
        secondDifferences(g, w, dx, dy, dz);
        for (int pass = 0; pass < kSmoothingPasses; ++pass) {
            smooth(g, w, dx, dy, dz, t);
            w = t;
        }
    }

    // Every value is an average of values in 0..255: truncation stays in range.
    for (size_t p = 0; p < n; ++p)
        voxels[p] = static_cast<uint8_t>(static_cast<int>(w[p]));
}
