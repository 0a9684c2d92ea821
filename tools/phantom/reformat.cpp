/*
 * Changes the voxel grid of a Scan one GeometryStep at a time and keeps a landmark point in step
 * with it. Flips, permutations and crops build the new geometry and call remap, which walks the
 * new grid x fastest and reads each value from the old scan through an index lambda. Slice,
 * spacing and oblique steps build a target geometry and call resampleTo, which caps the voxel
 * count before resampleScan. An origin step keeps the voxels, moves the origin and moves the
 * landmark by the same amount. Every path reports success with an empty string, and the scan is
 * left as it was when makeScan or resampling reports an error.
 */
#include "reformat.h"

#include <cmath>
#include <utility>

#include "imaging/scan_resample.h"

namespace phantom {

namespace {

// The cap is held as a double so that the product of three int32 sizes can be compared without
// overflow.
constexpr double kMaxVoxels = 600000000.0;

// A scan with the geometry `g` whose voxel at new index n is the old scan's voxel at oldIndex(n).
template <typename OldIndex>
std::string remap(Scan& scan, const ScanGeometry& g, OldIndex oldIndex) {
    std::vector<int16_t> voxels(size_t(g.size[0]) * size_t(g.size[1]) * size_t(g.size[2]));
    size_t at = 0;
    int32_t n[3];
    // z is outermost and x innermost, so at++ lays the voxels out x fastest, then y, then z.
    for (n[2] = 0; n[2] < g.size[2]; ++n[2])
        for (n[1] = 0; n[1] < g.size[1]; ++n[1])
            for (n[0] = 0; n[0] < g.size[0]; ++n[0]) {
                int32_t o[3];
                oldIndex(n, o);
                voxels[at++] = scanVoxel(scan, o[0], o[1], o[2]);
            }
    ScanResult made = makeScan(std::move(voxels), g);
    if (!made.ok()) return made.error;
    // The scan is replaced only after makeScan succeeds.
    scan = made.scan;
    return "";
}

void setOrigin(ScanGeometry& g, Point p) {
    g.origin[0] = p.x;
    g.origin[1] = p.y;
    g.origin[2] = p.z;
}

std::string resampleTo(Scan& scan, const ScanGeometry& g) {
    // The product is taken in double and checked before resampleScan allocates anything.
    const double voxels = double(g.size[0]) * g.size[1] * g.size[2];
    if (voxels > kMaxVoxels)
        return "the reformatted scan would hold " + std::to_string(int64_t(voxels)) +
               " voxels, more than 600000000";
    ScanResult made = resampleScan(scan, g);
    if (!made.ok()) return made.error;
    scan = made.scan;
    return "";
}

// Voxels along an axis of `extent` mm at `spacing`: the old extent, rounding noise aside.
int32_t coveringCount(double extent, double spacing) {
    // The 1e-9 keeps a quotient such as 197.9999999 from flooring one short. For example, an
    // extent of 297 mm at 2 mm spacing gives floor(148.5) + 1 = 149 voxels, with the last centre
    // at 296 mm.
    return int32_t(std::floor(extent / spacing + 1e-9)) + 1;
}

// The rotation by `deg` degrees about z after `deg / 2` about x: Rz(deg) * Rx(deg / 2).
void obliqueRotation(double deg, double r[3][3]) {
    const double pi = 3.14159265358979323846;
    // b is half of a; the product Rz * Rx turns a vector about x first, then about z.
    const double a = deg * pi / 180.0, b = a / 2.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = rz[i][0] * rx[0][j] + rz[i][1] * rx[1][j] + rz[i][2] * rx[2][j];
}

}  // namespace

std::string reformat(Scan& scan, Point& landmark, const GeometryStep& step) {
    const ScanGeometry old = scanGeometry(scan);
    ScanGeometry g = old;
    switch (step.kind) {
        // New index 0 along the axis sits at the old last voxel's physical position, and the
        // negated direction column steps back from there; with 512 columns, new column 0 reads old
        // column 511.
        case GeometryStep::kFlip: {
            const int a = step.axis;
            ContinuousIndex last;
            (a == 0 ? last.i : a == 1 ? last.j : last.k) = old.size[a] - 1.0;
            setOrigin(g, scanIndexToPhysical(scan, last));
            for (int r = 0; r < 3; ++r)
                g.direction[r][a] = -old.direction[r][a];
            return remap(scan, g, [&](const int32_t* n, int32_t* o) {
                for (int b = 0; b < 3; ++b)
                    o[b] = b == a ? old.size[a] - 1 - n[b] : n[b];
            });
        }
        // New axis a takes its size, spacing and direction column from old axis order[a]; the
        // origin stays because voxel (0,0,0) is the same in both grids. With order {2,0,1}, new x
        // is old z and o[2] = n[0].
        case GeometryStep::kPermute:
            for (int a = 0; a < 3; ++a) {
                g.size[a] = old.size[step.order[a]];
                g.spacing[a] = old.spacing[step.order[a]];
                for (int r = 0; r < 3; ++r)
                    g.direction[r][a] = old.direction[r][step.order[a]];
            }
            return remap(scan, g, [&](const int32_t* n, int32_t* o) {
                for (int a = 0; a < 3; ++a)
                    o[step.order[a]] = n[a];
            });
        case GeometryStep::kOrigin: {
            for (int a = 0; a < 3; ++a)
                g.origin[a] += step.value[a];
            // The landmark moves with the origin, so it stays over the same voxel.
            landmark = {landmark.x + step.value[0], landmark.y + step.value[1],
                        landmark.z + step.value[2]};
            // The voxels are copied in their stored order; only the geometry changes.
            std::vector<int16_t> voxels(
                scan.image->GetBufferPointer(),
                scan.image->GetBufferPointer() + size_t(g.size[0]) * size_t(g.size[1]) * g.size[2]);
            ScanResult made = makeScan(std::move(voxels), g);
            if (!made.ok()) return made.error;
            scan = made.scan;
            return "";
        }
        case GeometryStep::kCropZ: {
            if (step.to > old.size[2])
                return "crop-z=" + std::to_string(step.from) + ":" + std::to_string(step.to) +
                       " reaches beyond the scan's " + std::to_string(old.size[2]) + " slices";
            // to is exclusive: cropping from 10 to 50 keeps 40 slices, and new slice 0 reads old
            // slice 10, whose centre becomes the origin.
            g.size[2] = step.to - step.from;
            setOrigin(g, scanIndexToPhysical(scan, {0.0, 0.0, double(step.from)}));
            return remap(scan, g, [&](const int32_t* n, int32_t* o) {
                o[0] = n[0];
                o[1] = n[1];
                o[2] = n[2] + step.from;
            });
        }
        case GeometryStep::kSlices:
        case GeometryStep::kSpacing:
            for (int a = 0; a < 3; ++a) {
                // kSlices changes only the z spacing, taken from value[0]; kSpacing sets each axis
                // from value[a].
                if (step.kind == GeometryStep::kSlices && a < 2) continue;
                const double spacing = step.value[step.kind == GeometryStep::kSlices ? 0 : a];
                // The count is computed in double and checked before coveringCount converts it to
                // int32. For example, 100 slices at 3 mm resliced at 1.5 mm gives 99 * 3 / 1.5 + 1
                // = 199.
                const double count = (old.size[a] - 1.0) * old.spacing[a] / spacing + 1.0;
                if (count > kMaxVoxels) return "the reformatted scan would be too large";
                g.spacing[a] = spacing;
                g.size[a] = coveringCount((old.size[a] - 1.0) * old.spacing[a], spacing);
            }
            return resampleTo(scan, g);
        case GeometryStep::kOblique: {
            double r[3][3];
            obliqueRotation(step.value[0], r);
            // The new direction matrix is the rotation times the old one, so the grid axes turn in
            // physical space.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    g.direction[i][j] = r[i][0] * old.direction[0][j] +
                                        r[i][1] * old.direction[1][j] +
                                        r[i][2] * old.direction[2][j];
            // The centre stays: origin = centre - D' * diag(s) * (size - 1) / 2.
            const Point c = scanIndexToPhysical(
                scan, {(old.size[0] - 1) / 2.0, (old.size[1] - 1) / 2.0, (old.size[2] - 1) / 2.0});
            const double centre[3] = {c.x, c.y, c.z};
            for (int i = 0; i < 3; ++i) {
                double offset = 0.0;
                for (int j = 0; j < 3; ++j)
                    offset += g.direction[i][j] * g.spacing[j] * ((g.size[j] - 1) / 2.0);
                g.origin[i] = centre[i] - offset;
            }
            return resampleTo(scan, g);
        }
    }
    // Reached only for a step kind that none of the cases above handles.
    return "unknown geometry change";
}

std::string reformat(Scan& scan, Point& landmark, const std::vector<GeometryStep>& steps) {
    // Each step sees the scan and landmark left by the step before; on a refusal, the earlier
    // steps stay applied.
    for (const GeometryStep& step : steps) {
        const std::string error = reformat(scan, landmark, step);
        if (!error.empty()) return error;
    }
    return "";
}

}  // namespace phantom
