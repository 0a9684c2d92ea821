#include "imaging/grid_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/threads.h"

namespace {

// How the grid meets the scan: grid voxel (i, j, k) of the first slice asked for lies on scan
// voxel start + i * step[0] + j * step[1] + k * step[2], each step one voxel along one scan axis.
struct GridOnScan {
    int64_t start[3];
    int64_t step[3][3];  // [grid axis][scan axis]
    double drift;        // how far, in voxels summed over the axes, any centre may be off
};

// The grid's lattice against the scan's, from the exact mappings: false when a grid step is not
// one scan voxel along one scan axis (to within rounding far below a voxel).
bool gridOnScan(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                int32_t sliceCount, GridOnScan& on) {
    const ContinuousIndex base =
        physicalToScanIndex(scan, gridToPhysical(placement, 0, 0, firstSlice));
    const double b[3] = {base.i, base.j, base.k};
    const int64_t gridSize[3] = {placement.grid.dimX, placement.grid.dimY, sliceCount};
    on.drift = 1e-9;  // slack for the mappings' own rounding
    for (int a = 0; a < 3; ++a) {
        if (!(std::fabs(b[a]) < 1e15)) return false;
        on.start[a] = std::llround(b[a]);
        on.drift += std::fabs(b[a] - double(on.start[a]));
    }
    for (int g = 0; g < 3; ++g) {
        const ContinuousIndex next = physicalToScanIndex(
            scan, gridToPhysical(placement, g == 0, g == 1, firstSlice + (g == 2)));
        const double d[3] = {next.i - b[0], next.j - b[1], next.k - b[2]};
        for (int a = 0; a < 3; ++a) {
            if (!(std::fabs(d[a]) < 1.5)) return false;
            on.step[g][a] = std::llround(d[a]);
            on.drift += std::fabs(d[a] - double(on.step[g][a])) *
                        double(std::max<int64_t>(gridSize[g] - 1, 0));
        }
        if (std::abs(on.step[g][0]) + std::abs(on.step[g][1]) + std::abs(on.step[g][2]) != 1)
            return false;
    }
    return on.drift < 1e-3;
}

using platform::partsFor;
using platform::runOverParts;

// The lowest and highest voxel value of the scan, as a difference (0 for an empty scan).
double valueRange(const int16_t* voxels, int64_t count) {
    const int64_t chunks = std::max<int64_t>(1, count / (int64_t(1) << 20));
    const int parts = partsFor(chunks);
    std::vector<int16_t> lows(size_t(parts), 0), highs(size_t(parts), 0);
    std::vector<uint8_t> seen(size_t(parts), 0);
    runOverParts(parts, chunks, [&](int part, int64_t begin, int64_t end) {
        const int64_t from = count * begin / chunks, to = count * end / chunks;
        int16_t lo = std::numeric_limits<int16_t>::max(), hi = std::numeric_limits<int16_t>::min();
        for (int64_t n = from; n < to; ++n) {
            lo = std::min(lo, voxels[n]);
            hi = std::max(hi, voxels[n]);
        }
        lows[size_t(part)] = lo;
        highs[size_t(part)] = hi;
        seen[size_t(part)] = from < to;
    });
    int lo = std::numeric_limits<int16_t>::max(), hi = std::numeric_limits<int16_t>::min();
    for (size_t p = 0; p < seen.size(); ++p)
        if (seen[p]) {
            lo = std::min<int>(lo, lows[p]);
            hi = std::max<int>(hi, highs[p]);
        }
    return hi >= lo ? double(hi - lo) : 0.0;
}

}  // namespace

// Why the copy is the interpolation's result exactly. Along every axis a grid voxel's
// continuous scan index c lies within `drift` of the integer n that the copy takes. The
// interpolation either gives the voxel n exactly (c == n, or a border voxel extended), or
// weights a neighbour of n by at most the drift along that axis; over the three axes the
// interpolated value then differs from voxel n's by at most drift * (the scan's value range)
// plus rounding far below 1e-6, and while that stays below 1/4 the rounding to an integer
// gives voxel n's value. A centre that far inside [-0.5, size - 0.5) or outside it is inside or
// outside for both. The drift bound is what makes a scan whose header rounded its spacing
// (a NIfTI's float32 0.8 mm against a grid of 0.8 mm) a copy as well.
bool copyOnGrid(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                int32_t sliceCount, int16_t* out) {
    if (!scan.image || sliceCount < 0) return false;
    GridOnScan on;
    if (!gridOnScan(scan, placement, firstSlice, sliceCount, on)) return false;
    const auto region = scan.image->GetBufferedRegion();
    if (region.GetIndex(0) != 0 || region.GetIndex(1) != 0 || region.GetIndex(2) != 0) return false;
    const auto size = region.GetSize();
    const int64_t n[3] = {int64_t(size[0]), int64_t(size[1]), int64_t(size[2])};
    const int16_t* voxels = scan.image->GetBufferPointer();
    // No int16 range is above 65535: below that bound the scan need not be looked at.
    if (!(on.drift * 65535.0 < 0.25) && !(on.drift * valueRange(voxels, n[0] * n[1] * n[2]) < 0.25))
        return false;

    const int64_t stride[3] = {1, n[0], n[0] * n[1]};
    const int64_t dimX = placement.grid.dimX, dimY = placement.grid.dimY;
    int rowAxis = 0;
    while (on.step[0][rowAxis] == 0)
        ++rowAxis;
    const int64_t rowStep = on.step[0][rowAxis];
    const int64_t rowStride = rowStep * stride[rowAxis];

    // Grid row (j, k): air outside [from, to), and where that run is not empty the scan voxel
    // its first voxel copies. from and to depend only on the row axis's index, so they are the
    // same for every row of a tile.
    const auto prepareRow = [&](int64_t j, int64_t k, int64_t& from, int64_t& to) {
        int16_t* o = out + (k * dimY + j) * dimX;
        int64_t idx[3];
        for (int a = 0; a < 3; ++a)
            idx[a] = on.start[a] + j * on.step[1][a] + k * on.step[2][a];
        from = to = 0;
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            if (a != rowAxis) inside = inside && idx[a] >= 0 && idx[a] < n[a];
        if (inside) {
            // idx + i * rowStep within [0, n) along the row axis.
            const int64_t at = idx[rowAxis], count = n[rowAxis];
            from = rowStep > 0 ? std::max<int64_t>(0, -at) : std::max<int64_t>(0, at - count + 1);
            to =
                rowStep > 0 ? std::min<int64_t>(dimX, count - at) : std::min<int64_t>(dimX, at + 1);
            from = std::min(from, dimX);  // a row wholly beside the scan
            to = std::max(from, to);
        }
        std::fill(o, o + from, int16_t{-1000});
        std::fill(o + to, o + dimX, int16_t{-1000});
        const int64_t first = from < to ? from : 0;
        return from < to ? voxels + idx[0] * stride[0] + idx[1] * stride[1] + idx[2] * stride[2] +
                               first * rowStride
                         : nullptr;
    };

    // Grid rows along the scan's rows copy as blocks. Rows along another scan axis read one
    // voxel per scan row; they are copied in tiles of kTile grid rows side by side along the
    // grid axis that runs along the scan's rows, which read neighbouring voxels.
    constexpr int64_t kTile = 32;
    int tileAxis = 0;  // 0: one row per tile
    if (rowStride != 1 && rowStride != -1) tileAxis = std::abs(on.step[1][0]) == 1 ? 1 : 2;
    const int64_t tileLength = tileAxis == 0 ? 1 : kTile;
    const int64_t along = tileAxis == 2 ? sliceCount : dimY;  // rows along the tile axis
    const int64_t across = tileAxis == 2 ? dimY : sliceCount;
    const int64_t tilesAlong = (along + tileLength - 1) / tileLength;
    const auto copyTile = [&](int64_t tile) {
        const int64_t fixed = tile / tilesAlong, first = tile % tilesAlong * tileLength;
        const int64_t count = std::min(tileLength, along - first);
        int16_t* o[kTile];
        const int16_t* src[kTile];
        int64_t from = 0, to = 0, inside = 0;
        for (int64_t r = 0; r < count; ++r) {
            const int64_t j = tileAxis == 2 ? fixed : first + r;
            const int64_t k = tileAxis == 2 ? first + r : fixed;
            int64_t rowFrom, rowTo;
            const int16_t* rowSrc = prepareRow(j, k, rowFrom, rowTo);
            if (!rowSrc) continue;
            from = rowFrom;
            to = rowTo;
            o[inside] = out + (k * dimY + j) * dimX + from;
            src[inside++] = rowSrc;
        }
        const int64_t length = to - from;
        if (inside == 0 || length == 0) return;
        if (tileAxis == 0) {
            if (rowStride == 1) {
                std::memcpy(o[0], src[0], size_t(length) * sizeof(int16_t));
            } else {
                for (int64_t i = 0; i < length; ++i)
                    o[0][i] = src[0][-i];
            }
            return;
        }
        // Row after row: the scan's cache lines that the first row reads hold the next rows'
        // voxels too, and are still cached when those rows read them.
        for (int64_t r = 0; r < inside; ++r)
            for (int64_t i = 0; i < length; ++i)
                o[r][i] = src[r][i * rowStride];
    };
    const int64_t tiles = across * tilesAlong;
    runOverParts(partsFor(tiles), tiles, [&](int, int64_t begin, int64_t end) {
        for (int64_t tile = begin; tile < end; ++tile)
            copyTile(tile);
    });
    return true;
}
