#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <itkResampleImageFilter.h>

#include "imaging/error_line.h"
#include "imaging/rounded_linear_interpolator.h"

namespace {

// Slices resampled per pass: bounds the ITK output buffer copied into the result.
constexpr int32_t kSlab = 32;

}  // namespace

namespace {

// When every grid voxel centre falls on a scan voxel centre, up to a drift
// far below a voxel (the same spacing, as far as a file's float32 spacing
// allows, along axes that are the scan's own up to order and sign, and an
// origin a whole number of voxels away), interpolation returns the voxels
// themselves and the grid is a copy. Exactly so: the interpolation weight that
// any neighbour can get is at most the drift, and as long as the drift times
// the scan's value range stays below 1/4, no interpolated value moves across a
// rounding boundary. Returns false when the grid is not aligned that closely.
bool copyAlignedSlices(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                       int32_t sliceCount, std::vector<int16_t>& out) {
    const ContinuousIndex base =
        physicalToScanIndex(scan, gridToPhysical(placement, 0, 0, firstSlice));
    const double b[3] = {base.i, base.j, base.k};
    const int64_t gridSize[3] = {placement.grid.dimX, placement.grid.dimY, sliceCount};
    int64_t start[3];
    double drift = 1e-9;  // slack for the mapping's own rounding
    for (int a = 0; a < 3; ++a) {
        start[a] = std::llround(b[a]);
        drift += std::fabs(b[a] - start[a]);
    }
    // The scan index step of one grid voxel along each grid axis.
    int64_t step[3][3];
    for (int g = 0; g < 3; ++g) {
        const ContinuousIndex next = physicalToScanIndex(
            scan, gridToPhysical(placement, g == 0, g == 1, firstSlice + (g == 2)));
        const double d[3] = {next.i - b[0], next.j - b[1], next.k - b[2]};
        for (int a = 0; a < 3; ++a) {
            step[g][a] = std::llround(d[a]);
            if (step[g][a] < -1 || step[g][a] > 1) return false;
            drift += std::fabs(d[a] - step[g][a]) * double(std::max<int64_t>(gridSize[g] - 1, 0));
        }
        if (std::abs(step[g][0]) + std::abs(step[g][1]) + std::abs(step[g][2]) != 1) return false;
    }
    if (!(drift < 1e-3)) return false;
    const ScanImage::PixelContainer* container = scan.image->GetPixelContainer();
    const int16_t* first = scan.image->GetBufferPointer();
    const auto [lo, hi] = std::minmax_element(first, first + container->Size());
    if (!(drift * (double(*hi) - double(*lo)) < 0.25)) return false;

    const auto size = scan.image->GetLargestPossibleRegion().GetSize();
    const int64_t n[3] = {int64_t(size[0]), int64_t(size[1]), int64_t(size[2])};
    const int64_t stride[3] = {1, n[0], n[0] * n[1]};
    const int16_t* voxels = scan.image->GetBufferPointer();
    const int64_t dimX = placement.grid.dimX, dimY = placement.grid.dimY;
    size_t o = 0;
    for (int64_t k = 0; k < sliceCount; ++k) {
        for (int64_t j = 0; j < dimY; ++j) {
            int64_t idx[3];
            for (int a = 0; a < 3; ++a)
                idx[a] = start[a] + j * step[1][a] + k * step[2][a];
            if (step[0][0] == 1) {  // grid rows run along the scan's rows: one block copy
                std::fill(out.begin() + o, out.begin() + o + dimX, int16_t{-1000});
                const bool rowInside = idx[1] >= 0 && idx[1] < n[1] && idx[2] >= 0 && idx[2] < n[2];
                const int64_t from = std::max<int64_t>(0, -idx[0]);
                const int64_t to = std::min<int64_t>(dimX, n[0] - idx[0]);
                if (rowInside && from < to)
                    std::copy_n(voxels + (idx[0] + from) + idx[1] * stride[1] + idx[2] * stride[2],
                                to - from, out.begin() + o + from);
                o += dimX;
                continue;
            }
            for (int64_t i = 0; i < dimX; ++i, ++o) {
                const bool inside = idx[0] >= 0 && idx[0] < n[0] && idx[1] >= 0 && idx[1] < n[1] &&
                                    idx[2] >= 0 && idx[2] < n[2];
                out[o] = inside ? voxels[idx[0] + idx[1] * stride[1] + idx[2] * stride[2]]
                                : int16_t{-1000};
                for (int a = 0; a < 3; ++a)
                    idx[a] += step[0][a];
            }
        }
    }
    return true;
}

}  // namespace

namespace {

ResampleResult resample(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                        int32_t sliceCount, bool allowCopy) {
    ResampleResult result;
    const int32_t dimZ = placement.dimZ;
    if (sliceCount == -1 && firstSlice >= 0) sliceCount = dimZ - firstSlice;
    if (firstSlice < 0 || sliceCount < 0 || firstSlice > dimZ || sliceCount > dimZ - firstSlice ||
        placement.grid.dimX < 1 || placement.grid.dimY < 1) {
        result.error = "slices " + std::to_string(firstSlice) + " to " +
                       std::to_string(firstSlice + sliceCount) + " are outside the model grid";
        return result;
    }
    try {
        const size_t sliceVoxels = size_t(placement.grid.dimX) * size_t(placement.grid.dimY);
        result.voxels.resize(sliceVoxels * size_t(sliceCount));
        if (allowCopy && copyAlignedSlices(scan, placement, firstSlice, sliceCount, result.voxels))
            return result;

        using Resampler = itk::ResampleImageFilter<ScanImage, ScanImage, double>;
        auto resampler = Resampler::New();
        resampler->SetInput(scan.image);
        resampler->SetInterpolator(RoundedLinearInterpolator::New());
        resampler->SetDefaultPixelValue(-1000);
        ScanImage::PointType origin;
        ScanImage::SpacingType spacing;
        for (int a = 0; a < 3; ++a) {
            origin[a] = placement.origin[a];
            spacing[a] = placement.grid.spacing[a];
        }
        ScanImage::DirectionType identity;
        identity.SetIdentity();
        resampler->SetOutputOrigin(origin);
        resampler->SetOutputSpacing(spacing);
        resampler->SetOutputDirection(identity);

        for (int32_t done = 0; done < sliceCount; done += kSlab) {
            const int32_t count = std::min(kSlab, sliceCount - done);
            ScanImage::IndexType start = {{0, 0, firstSlice + done}};
            ScanImage::SizeType size = {{static_cast<itk::SizeValueType>(placement.grid.dimX),
                                         static_cast<itk::SizeValueType>(placement.grid.dimY),
                                         static_cast<itk::SizeValueType>(count)}};
            resampler->SetOutputStartIndex(start);
            resampler->SetSize(size);
            resampler->UpdateLargestPossibleRegion();
            const int16_t* slab = resampler->GetOutput()->GetBufferPointer();
            std::copy(slab, slab + sliceVoxels * size_t(count),
                      result.voxels.begin() + sliceVoxels * size_t(done));
        }
    } catch (const itk::ExceptionObject& e) {
        result.voxels.clear();
        result.error = "resampling failed: " + oneLine(e.GetDescription());
    } catch (const std::bad_alloc&) {
        result.voxels.clear();
        result.error = "resampling failed: out of memory";
    }
    return result;
}

}  // namespace

ResampleResult resampleToGrid(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                              int32_t sliceCount) {
    return resample(scan, placement, firstSlice, sliceCount, true);
}

ResampleResult resampleToGridInterpolating(const Scan& scan, const GridPlacement& placement,
                                           int32_t firstSlice, int32_t sliceCount) {
    return resample(scan, placement, firstSlice, sliceCount, false);
}
