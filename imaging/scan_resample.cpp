/*
 * Samples a scan onto a target voxel grid through ITK's resample filter, using the rounding
 * trilinear interpolator. The target geometry is checked first, and then whether there is a scan
 * at all. Errors from ITK and allocation failures end up as one-line messages in the result and
 * are never thrown.
 */
#include "imaging/scan_resample.h"

#include <cmath>
#include <exception>

#include <itkResampleImageFilter.h>

#include "imaging/error_line.h"
#include "imaging/rounded_linear_interpolator.h"

namespace {}  // namespace

ScanResult resampleScan(const Scan& scan, const ScanGeometry& target) {
    ScanResult result;
    // A bad target is reported ahead of a missing scan, so the caller sees the geometry fault even
    // when both are wrong.
    result.error = checkGeometry(target);
    if (!result.ok()) return result;
    if (!scan.image) {
        result.error = "there is no scan to resample";
        return result;
    }
    try {
        using Resampler = itk::ResampleImageFilter<ScanImage, ScanImage, double>;
        auto resampler = Resampler::New();
        resampler->SetInput(scan.image);
        resampler->SetInterpolator(RoundedLinearInterpolator::New());
        // Output points that map outside the input voxels take this value instead of an
        // interpolated one.
        resampler->SetDefaultPixelValue(-1000);
        ScanImage::SizeType size;
        ScanImage::PointType origin;
        ScanImage::SpacingType spacing;
        ScanImage::DirectionType direction;
        for (int a = 0; a < 3; ++a) {
            size[a] = itk::SizeValueType(target.size[a]);
            origin[a] = target.origin[a];
            spacing[a] = target.spacing[a];
            for (int c = 0; c < 3; ++c)
                direction[a][c] = target.direction[a][c];
        }
        resampler->SetSize(size);
        resampler->SetOutputOrigin(origin);
        resampler->SetOutputSpacing(spacing);
        resampler->SetOutputDirection(direction);
        resampler->Update();
        ScanImage::Pointer image = resampler->GetOutput();
        // Detaching the output keeps the image valid once the resampler is released at the end of
        // the try block.
        image->DisconnectPipeline();
        result.scan.image = image;
    } catch (const itk::ExceptionObject& e) {
        result.error = "resampling failed: " + oneLine(e.GetDescription());
    } catch (const std::bad_alloc&) {
        result.error = "resampling failed: out of memory";
    }
    return result;
}
