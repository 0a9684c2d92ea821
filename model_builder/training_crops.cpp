/*
 * Reads an annotated scan, checks that its landmark falls inside the voxel extent, places the
 * model grid on the patient and maps the landmark to rounded grid voxels. It then picks the slice
 * window whose walker start band centre lies nearest the landmark's slice, cuts the placement down
 * to that window, and crops there. The read-and-crop helpers are shared with the fine-stage crop,
 * which uses a canvas placed around the landmark instead of a window. startOffsetFor turns the
 * mean grid landmark position of a set of scans into a per-axis canvas shift.
 */
#include "model_builder/training_crops.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "detector/normalize.h"
#include "formats/training_geometry.h"
#include "imaging/body_centre.h"
#include "imaging/resample.h"
#include "imaging/scan_reader.h"
#include "locator/grid_windows.h"
#include "trainer/training_crop.h"

namespace {

// The annotated scan read, with its landmark inside it; false with one line naming the scan.
bool readAnnotatedScan(const Annotation& a, ScanResult& read, std::string& error) {
    read = readScan(a.scan);
    if (!read.ok()) {
        error = read.error;
        return false;
    }
    const ScanGeometry g = scanGeometry(read.scan);
    const ContinuousIndex inScan = physicalToScanIndex(read.scan, a.lps);
    const double idx[3] = {inScan.i, inScan.j, inScan.k};
    for (int k = 0; k < 3; ++k) {
        // The bounds -0.5 and size - 0.5 accept any point that rounds to an existing voxel: with
        // size 100, index 99.4 passes and 99.6 fails. The negated form also rejects a NaN index.
        if (!(idx[k] >= -0.5 && idx[k] <= g.size[k] - 0.5)) {
            char where[160];
            std::snprintf(where, sizeof where,
                          "the landmark (%.1f, %.1f, %.1f) LPS mm lies outside the scan "
                          "(voxel index %.1f, %.1f, %.1f of %d x %d x %d)",
                          a.lps.x, a.lps.y, a.lps.z, idx[0], idx[1], idx[2], g.size[0], g.size[1],
                          g.size[2]);
            error = a.scan + ": " + where;
            return false;
        }
    }
    return true;
}

// The scan resampled onto sub, normalised as the detector normalises, and the crop around the
// grid voxel (lx, ly, lz) of sub written into image.
bool cropPlaced(const Annotation& a, const Scan& scan, const GridPlacement& sub, int32_t lx,
                int32_t ly, int32_t lz, uint8_t* image, std::string& error) {
    // sub covers only the window's slices, so only those are resampled.
    ResampleResult resampled = resampleToGrid(scan, sub);
    if (!resampled.ok()) {
        error = a.scan + ": " + resampled.error;
        return false;
    }
    const int32_t count = static_cast<int32_t>(resampled.voxels.size());
    std::vector<uint8_t> normalised(resampled.voxels.size());
    normalizeIntensities(resampled.voxels.data(), count, normalised.data());
    // lx, ly and lz must be voxel coordinates of sub, so the caller has already subtracted the
    // window's first slice from z.
    cropAroundLandmark(normalised.data(), sub.grid.dimX, sub.grid.dimY, sub.dimZ, lx, ly, lz,
                       image);
    return true;
}

}  // namespace

bool cropAnnotatedScan(const Annotation& a, const ModelGrid& grid, uint8_t* image,
                       CropReport& report, std::string& error) {
    ScanResult read;
    if (!readAnnotatedScan(a, read, error)) return false;
    const GridPlacementResult placed = placeOnPatient(read.scan, grid);
    if (!placed.ok()) {
        error = a.scan + ": " + placed.error;
        return false;
    }
    const ContinuousIndex onGrid = physicalToGrid(placed.placement, a.lps);
    // lround rounds halves away from zero, so 12.5 becomes voxel 13.
    const int32_t lx = static_cast<int32_t>(std::lround(onGrid.i));
    const int32_t ly = static_cast<int32_t>(std::lround(onGrid.j));
    const int32_t lz = static_cast<int32_t>(std::lround(onGrid.k));

    // The window whose walker start band is centred nearest the landmark.
    const std::vector<GridWindow> windows = chooseWindows(placed.placement.dimZ);
    GridWindow w = windows.front();
    // The comparison is strict, so of two windows equally near, the earlier one is kept. For
    // example, with first slices 0 and 64 and lz 120, the distances compared are |120 -
    // kWalkerStartCentre| and |56 - kWalkerStartCentre|.
    for (const GridWindow& c : windows) {
        if (std::abs(lz - c.firstSlice - kWalkerStartCentre) <
            std::abs(lz - w.firstSlice - kWalkerStartCentre))
            w = c;
    }
    GridPlacement sub = placed.placement;
    // Moving the origin's third coordinate by firstSlice slice spacings and setting dimZ to the
    // window's slice count makes slice 0 of sub the window's first slice.
    sub.origin[2] += w.firstSlice * sub.grid.spacing[2];
    sub.dimZ = w.sliceCount;
    if (!cropPlaced(a, read.scan, sub, lx, ly, lz - w.firstSlice, image, error)) return false;
    // The recorded landmark is in window coordinates, the same position the crop was centred on.
    report.gridLandmark[0] = lx;
    report.gridLandmark[1] = ly;
    report.gridLandmark[2] = lz - w.firstSlice;
    report.windowFirstSlice = w.firstSlice;
    report.windowSlices = w.sliceCount;
    return true;
}

bool cropFineStage(const Annotation& a, const FineStage& fine, uint8_t* image, std::string& error) {
    ScanResult read;
    if (!readAnnotatedScan(a, read, error)) return false;
    const std::array<int32_t, 3> c = fineCanvasCentre(fine);
    // The canvas is placed around a.lps itself, so the landmark sits on the canvas centre voxel
    // returned by fineCanvasCentre.
    return cropPlaced(a, read.scan, fineCanvasAround(fine, a.lps), c[0], c[1], c[2], image, error);
}

StartOffset startOffsetFor(const std::vector<std::array<int32_t, 2>>& gridLandmarks,
                           const ModelGrid& grid) {
    StartOffset shift{0, 0};
    if (gridLandmarks.empty()) return shift;
    const int32_t dims[2] = {grid.dimX, grid.dimY};
    for (int a = 0; a < 2; ++a) {
        double sum = 0.0;
        for (const auto& p : gridLandmarks)
            sum += p[a];
        // Walkers start at centre + 50 - (r mod 100): from centre - 49 to centre + 50.
        const double band = dims[a] / 2 + 0.5;
        const double offset = sum / double(gridLandmarks.size()) - band;
        // A mean within the reach leaves the axis unshifted. Otherwise the offset is rounded to
        // whole steps: an offset of 39.5 gives 1.58, which rounds to 2 steps, a shift of 50.
        // Because 37.5 / 25 = 1.5 rounds away from zero, every nonzero shift is at least 50
        // voxels.
        if (std::fabs(offset) < kStartOffsetReach) continue;
        shift[a] = int32_t(std::lround(offset / kStartOffsetStep)) * kStartOffsetStep;
    }
    return shift;
}
