// ITK's linear interpolation with the value rounded, halves away from zero,
// before a resampler stores it in an integer image (which would truncate it).
#pragma once

#include <cmath>

#include <itkLinearInterpolateImageFunction.h>

#include "imaging/scan.h"

class RoundedLinearInterpolator : public itk::LinearInterpolateImageFunction<ScanImage, double> {
  public:
    using Self = RoundedLinearInterpolator;
    using Superclass = itk::LinearInterpolateImageFunction<ScanImage, double>;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);

    OutputType EvaluateAtContinuousIndex(const ContinuousIndexType& index) const override {
        return std::round(Superclass::EvaluateAtContinuousIndex(index));
    }

  protected:
    RoundedLinearInterpolator() = default;
};
