#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include <itkResampleImageFilter.h>

#include "imaging/error_line.h"
#include "imaging/grid_copy.h"
#include "imaging/resample_tables.h"
#include "imaging/rounded_linear_interpolator.h"
#include "platform/threads.h"

namespace {

// Slices resampled per pass: bounds the ITK output buffer copied into the result.
constexpr int32_t kSlab = 32;

// The placed grid as ITK holds an image's geometry: LPS axes, so the identity direction.
struct GridFrame {
    ScanImage::PointType origin;
    ScanImage::SpacingType spacing;
    ScanImage::DirectionType direction;
};

GridFrame gridFrame(const GridPlacement& placement) {
    GridFrame frame;
    for (int a = 0; a < 3; ++a) {
        frame.origin[a] = placement.origin[a];
        frame.spacing[a] = placement.grid.spacing[a];
    }
    frame.direction.SetIdentity();
    return frame;
}

}  // namespace

namespace {

// ITK's resampler with RoundedLinearInterpolator, value for value, without its
// per-voxel virtual calls and iterators. Each grid row is mapped as ITK maps it:
// the continuous scan indices of the row's first voxel and of one past its
// last come from ITK's own mappings, and voxel i lies at start + (i / dimX) *
// (end - start). A voxel outside [-0.5, size - 0.5) along any axis is air. The
// value is ITK's trilinear interpolation: along x, then y, then z, each step
// a + (b - a) * d in double. Where ITK drops an axis (its distance is not
// positive, or the next voxel lies past the scan's end) this uses distance 0
// and the voxel itself as the next one, which gives the same double exactly:
// a + (b - a) * 0 is a. With byTables, rows that run along one scan axis go through
// interpolateRowByTables instead (the same values), the rest through this loop.
void interpolateRows(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                     int32_t sliceCount, bool byTables, std::vector<int16_t>& out) {
    const ScanImage& image = *scan.image;
    const auto region = image.GetBufferedRegion();
    int64_t first[3], last[3], stride[3];
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        first[a] = region.GetIndex(a);
        last[a] = first[a] + int64_t(region.GetSize(a)) - 1;
        lo[a] = double(first[a] - 0.5);
        hi[a] = double(last[a] + 0.5);
    }
    stride[0] = 1;
    stride[1] = int64_t(region.GetSize(0));
    stride[2] = stride[1] * int64_t(region.GetSize(1));
    const int16_t* voxels = image.GetBufferPointer();

    // The grid's own geometry, as the resampler's output image holds it.
    auto grid = ScanImage::New();
    const GridFrame frame = gridFrame(placement);
    grid->SetOrigin(frame.origin);
    grid->SetSpacing(frame.spacing);
    grid->SetDirection(frame.direction);

    const int64_t dimX = placement.grid.dimX, dimY = placement.grid.dimY;
    std::vector<double> alpha(static_cast<size_t>(dimX));
    for (int64_t i = 0; i < dimX; ++i)
        alpha[size_t(i)] = double(i) / double(dimX);

    ScanVoxels scanVoxels;
    scanVoxels.voxels = voxels;
    for (int a = 0; a < 3; ++a) {
        scanVoxels.first[a] = first[a];
        scanVoxels.last[a] = last[a];
        scanVoxels.stride[a] = stride[a];
    }

    const int64_t rows = dimY * int64_t(sliceCount);
    const int parts = platform::partsFor(rows);
    // One set of tables per part, made here: a thread must not meet bad_alloc.
    std::vector<std::unique_ptr<RowTables, void (*)(RowTables*)>> partTables;
    for (int p = 0; p < parts; ++p)
        partTables.emplace_back(byTables ? newRowTables(dimX) : nullptr, deleteRowTables);
    auto work = [&](int part, int64_t rowBegin, int64_t rowEnd) {
        RowTables* tables = partTables[size_t(part)].get();
        for (int64_t row = rowBegin; row < rowEnd; ++row) {
            const int64_t j = row % dimY, k = firstSlice + row / dimY;
            ScanImage::IndexType index = {{0, j, k}};
            ScanImage::PointType point;
            itk::ContinuousIndex<double, 3> start, end;
            grid->TransformIndexToPhysicalPoint(index, point);
            image.TransformPhysicalPointToContinuousIndex(point, start);
            index[0] = dimX;
            grid->TransformIndexToPhysicalPoint(index, point);
            image.TransformPhysicalPointToContinuousIndex(point, end);
            const double delta[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
            int16_t* o = out.data() + size_t(row) * size_t(dimX);
            if (tables) {
                const RowSpan span = {{start[0], start[1], start[2]},
                                      {delta[0], delta[1], delta[2]}};
                if (interpolateRowByTables(scanVoxels, span, *tables, o)) continue;
            }
            for (int64_t i = 0; i < dimX; ++i) {
                const double t = alpha[size_t(i)];
                const double c[3] = {start[0] + t * delta[0], start[1] + t * delta[1],
                                     start[2] + t * delta[2]};
                if (!(c[0] >= lo[0] && c[0] < hi[0] && c[1] >= lo[1] && c[1] < hi[1] &&
                      c[2] >= lo[2] && c[2] < hi[2])) {
                    o[i] = -1000;
                    continue;
                }
                int64_t base[3], next[3];
                double d[3];
                for (int a = 0; a < 3; ++a) {
                    int64_t f = int64_t(c[a]);  // floor, without a call into libm
                    if (double(f) > c[a]) --f;
                    base[a] = std::max(f, first[a]);
                    d[a] = c[a] - double(base[a]);
                    next[a] = base[a] + 1 > last[a] ? base[a] : base[a] + 1;
                    if (!(d[a] > 0.0)) {
                        d[a] = 0.0;
                        next[a] = base[a];
                    }
                    base[a] = (base[a] - first[a]) * stride[a];
                    next[a] = (next[a] - first[a]) * stride[a];
                }
                const auto v = [&](int64_t x, int64_t y, int64_t z) {
                    return double(voxels[x + y + z]);
                };
                const double v000 = v(base[0], base[1], base[2]),
                             v100 = v(next[0], base[1], base[2]);
                const double v010 = v(base[0], next[1], base[2]),
                             v110 = v(next[0], next[1], base[2]);
                const double v001 = v(base[0], base[1], next[2]),
                             v101 = v(next[0], base[1], next[2]);
                const double v011 = v(base[0], next[1], next[2]),
                             v111 = v(next[0], next[1], next[2]);
                const double x00 = v000 + (v100 - v000) * d[0];
                const double x10 = v010 + (v110 - v010) * d[0];
                const double x01 = v001 + (v101 - v001) * d[0];
                const double x11 = v011 + (v111 - v011) * d[0];
                const double xy0 = x00 + (x10 - x00) * d[1];
                const double xy1 = x01 + (x11 - x01) * d[1];
                o[i] = int16_t(roundHalfAway(xy0 + (xy1 - xy0) * d[2]));
            }
        }
    };
    platform::runOverParts(parts, rows, work);
}

}  // namespace

namespace {

enum class Method { Fast, VoxelByVoxel, Itk };

ResampleResult resample(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                        int32_t sliceCount, Method method) {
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
        if (method == Method::Fast) {
            if (!copyOnGrid(scan, placement, firstSlice, sliceCount, result.voxels.data()))
                interpolateRows(scan, placement, firstSlice, sliceCount, true, result.voxels);
            return result;
        }
        if (method == Method::VoxelByVoxel) {
            interpolateRows(scan, placement, firstSlice, sliceCount, false, result.voxels);
            return result;
        }

        using Resampler = itk::ResampleImageFilter<ScanImage, ScanImage, double>;
        auto resampler = Resampler::New();
        resampler->SetInput(scan.image);
        resampler->SetInterpolator(RoundedLinearInterpolator::New());
        resampler->SetDefaultPixelValue(-1000);
        const GridFrame frame = gridFrame(placement);
        resampler->SetOutputOrigin(frame.origin);
        resampler->SetOutputSpacing(frame.spacing);
        resampler->SetOutputDirection(frame.direction);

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
    return resample(scan, placement, firstSlice, sliceCount, Method::Fast);
}

int64_t sourceSlicesNeeded(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                           int32_t sliceCount) {
    const ScanGeometry g = scanGeometry(scan);
    const int64_t slices = g.size[2];
    if (sliceCount <= 0) return 0;
    // The mapping is affine: the highest slice index over the slab's box is at a corner. A row
    // runs from index 0 to dimX (its end, which the row's positions approach).
    double highest = -1e300;
    for (int c = 0; c < 8; ++c) {
        const double i = (c & 1) ? placement.grid.dimX : 0.0;
        const double j = (c & 2) ? placement.grid.dimY - 1.0 : 0.0;
        const double k = (c & 4) ? double(firstSlice) + sliceCount - 1.0 : double(firstSlice);
        const ContinuousIndex at = physicalToScanIndex(scan, gridToPhysical(placement, i, j, k));
        if (!std::isfinite(at.k)) return slices;
        highest = std::max(highest, at.k);
    }
    if (highest < -1.0) return 0;  // the slab lies below the scan: air
    // Slice floor(k) and the next one are read; one more for rounding.
    const double need = std::floor(highest) + 3.0;
    return need >= double(slices) ? slices : std::max<int64_t>(int64_t(need), 0);
}

ResampleResult resampleToGridInterpolating(const Scan& scan, const GridPlacement& placement,
                                           int32_t firstSlice, int32_t sliceCount) {
    return resample(scan, placement, firstSlice, sliceCount, Method::Itk);
}

ResampleResult resampleToGridVoxelByVoxel(const Scan& scan, const GridPlacement& placement,
                                          int32_t firstSlice, int32_t sliceCount) {
    return resample(scan, placement, firstSlice, sliceCount, Method::VoxelByVoxel);
}
