#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "imaging/error_line.h"

namespace {

// Linear interpolation whose value is rounded (halves away from zero) before the resampler
// stores it: the resampler itself would truncate toward zero.
class RoundingLinearInterpolator : public itk::LinearInterpolateImageFunction<ScanImage, double> {
  public:
    using Self = RoundingLinearInterpolator;
    using Superclass = itk::LinearInterpolateImageFunction<ScanImage, double>;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);

    OutputType EvaluateAtContinuousIndex(const ContinuousIndexType& index) const override {
        return std::round(Superclass::EvaluateAtContinuousIndex(index));
    }

  protected:
    RoundingLinearInterpolator() = default;
};

// Slices resampled per pass: bounds the ITK output buffer copied into the result.
constexpr int32_t kSlab = 32;

}  // namespace

ResampleResult resampleToGrid(const Scan& scan, const GridPlacement& placement, int32_t firstSlice,
                              int32_t sliceCount) {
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

        using Resampler = itk::ResampleImageFilter<ScanImage, ScanImage, double>;
        auto resampler = Resampler::New();
        resampler->SetInput(scan.image);
        resampler->SetInterpolator(RoundingLinearInterpolator::New());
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
            resampler->Update();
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
