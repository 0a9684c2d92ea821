/*
 * Builds scans as ITK images of int16 voxels. makeScan copies a caller's vector into a newly
 * allocated image, and borrowScan points the image at caller memory without taking ownership. Both
 * run checkGeometry first, so an image is only created for a geometry that passes all its tests.
 * scanGeometry reads the same numbers back out, and the index and point mappings hand off to ITK's
 * own transforms.
 */
#include "imaging/scan.h"

#include <algorithm>
#include <cmath>
#include <limits>

ScanGeometry scanGeometry(const Scan& scan) {
    ScanGeometry g;
    const ScanImage& image = *scan.image;
    const auto size = image.GetLargestPossibleRegion().GetSize();
    for (int a = 0; a < 3; ++a) {
        g.size[a] = static_cast<int32_t>(size[a]);
        g.spacing[a] = image.GetSpacing()[a];
        g.origin[a] = image.GetOrigin()[a];
        for (int c = 0; c < 3; ++c)
            g.direction[a][c] = image.GetDirection()[a][c];
    }
    return g;
}

namespace {

// Cofactor expansion along the first row. Only its magnitude is tested later, so a mirrored
// direction (determinant -1) passes as well as a rotation.
double determinant(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

std::string checkGeometry(const ScanGeometry& g) {
    const char* axis[3] = {"x", "y", "z"};
    // Accumulated in double so that the product of three int32 sizes cannot overflow before the
    // limit test. For example, 2048 x 2048 x 1024 = 2^32 is refused.
    double voxels = 1.0;
    for (int a = 0; a < 3; ++a) {
        if (g.size[a] < 1) return std::string("the size along ") + axis[a] + " is not positive";
        voxels *= g.size[a];
    }
    if (voxels > std::numeric_limits<int32_t>::max()) return "the scan has too many voxels";
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(g.spacing[a]) || g.spacing[a] <= 0.0)
            return std::string("the voxel spacing along ") + axis[a] +
                   " is zero, negative or not a number";
        if (!std::isfinite(g.origin[a])) return "the origin is not a finite point";
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(g.direction[a][c])) return "the direction matrix is not finite";
    }
    // Written as !(x >= 1e-6) so that a NaN determinant is refused too.
    if (!(std::fabs(determinant(g.direction)) >= 1e-6)) return "the direction matrix is singular";
    return "";
}

namespace {

// An image of geometry g whose voxels are yet to be given.
ScanImage::Pointer emptyImage(const ScanGeometry& g) {
    auto image = ScanImage::New();
    ScanImage::SizeType size;
    ScanImage::SpacingType spacing;
    ScanImage::PointType origin;
    ScanImage::DirectionType direction;
    for (int a = 0; a < 3; ++a) {
        size[a] = static_cast<itk::SizeValueType>(g.size[a]);
        spacing[a] = g.spacing[a];
        origin[a] = g.origin[a];
        for (int c = 0; c < 3; ++c)
            direction[a][c] = g.direction[a][c];
    }
    image->SetRegions(ScanImage::RegionType(size));
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    return image;
}

size_t voxelCount(const ScanGeometry& g) {
    return size_t(g.size[0]) * size_t(g.size[1]) * size_t(g.size[2]);
}

}  // namespace

ScanResult makeScan(std::vector<int16_t> voxels, const ScanGeometry& g) {
    ScanResult result;
    result.error = checkGeometry(g);
    if (!result.ok()) return result;
    // This product cannot overflow: checkGeometry has already bounded it to at most 2^31 - 1.
    const size_t count = voxelCount(g);
    if (voxels.size() != count) {
        result.error = "the scan holds " + std::to_string(voxels.size()) +
                       " voxels, its size needs " + std::to_string(count);
        return result;
    }
    auto image = emptyImage(g);
    image->Allocate();
    // The vector's values are copied into the image's own buffer, so the image does not depend on
    // the argument's memory afterwards.
    std::copy(voxels.begin(), voxels.end(), image->GetBufferPointer());
    result.scan.image = image;
    return result;
}

ScanResult borrowScan(const int16_t* voxels, const ScanGeometry& g) {
    ScanResult result;
    result.error = checkGeometry(g);
    if (!result.ok()) return result;
    if (!voxels) {
        result.error = "the scan has no voxels";
        return result;
    }
    // The final false passed to SetImportPointer tells ITK's container not to free the pointer, so
    // the caller keeps ownership. The count comes from the geometry alone.
    auto image = emptyImage(g);
    // ITK's container takes a writable pointer; the scan's users only read it.
    image->GetPixelContainer()->SetImportPointer(const_cast<int16_t*>(voxels), voxelCount(g),
                                                 false);
    result.scan.image = image;
    return result;
}

int16_t scanVoxel(const Scan& scan, int32_t i, int32_t j, int32_t k) {
    return scan.image->GetPixel({{i, j, k}});
}

Point scanIndexToPhysical(const Scan& scan, ContinuousIndex index) {
    itk::ContinuousIndex<double, 3> ci;
    ci[0] = index.i;
    ci[1] = index.j;
    ci[2] = index.k;
    ScanImage::PointType p;
    scan.image->TransformContinuousIndexToPhysicalPoint(ci, p);
    return {p[0], p[1], p[2]};
}

ContinuousIndex physicalToScanIndex(const Scan& scan, Point lps) {
    ScanImage::PointType p;
    p[0] = lps.x;
    p[1] = lps.y;
    p[2] = lps.z;
    itk::ContinuousIndex<double, 3> ci;
    scan.image->TransformPhysicalPointToContinuousIndex(p, ci);
    return {ci[0], ci[1], ci[2]};
}
