/*
 * Renders a slab of Hounsfield values from an Anatomy in three passes over shared buffers.
 * renderBase classifies every voxel and draws the table into air. paintTube then blends each tube
 * into the voxels whose current material it may cover and updates that material, so later tubes
 * see earlier ones. addNoise adds the calibration offset and noise last. renderSlices checks the
 * window, sizes both buffers to it, runs the passes in that order and returns only the values.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "phantom_random.h"

namespace phantom {

namespace {

int16_t roundHu(double v) {
    // Rounds halves up and clamps to the stored range: 12.5 gives 13, -12.5 gives -12 and 5000
    // gives 3071.
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(std::min<double>(kMaxHu, std::max<double>(kMinHu, r)));
}

// The window runs from zFrom inclusive to zTo exclusive; sliceSize is dimX * dimY, the stride
// between slices in the buffers.
struct Window {
    int zFrom, zTo;
    size_t sliceSize;
};

// Base anatomy and the table, one voxel at a time.
void renderBase(const Anatomy& a, const Window& w, std::vector<int16_t>& hu,
                std::vector<uint8_t>& mat) {
    const double c = std::cos(a.roll), s = std::sin(a.roll);
    const double cx = a.dimX / 2.0;
    for (int z = w.zFrom; z < w.zTo; ++z) {
        const double pz = (z - a.landmark[2]) * a.pz;
        size_t i = (z - w.zFrom) * w.sliceSize;
        for (int y = 0; y < a.dimY; ++y) {
            const double sy = (y - a.landmark[1]) * a.px;
            for (int x = 0; x < a.dimX; ++x, ++i) {
                const double sx = (x - a.landmark[0]) * a.px;
                // Offsets from the landmark in mm are turned by the roll angle before classify
                // sees them.
                const Tissue t = classify(a, c * sx + s * sy, -s * sx + c * sy, pz);
                double v = t.hu;
                if (t.material == kAir) {
                    const double off = x - cx;
                    // d is the depth below the curved table surface, which lies at tableTop in the
                    // centre column and shifts by tableCurve times the square of the column
                    // offset.
                    const double d = y - (a.tableTop - a.tableCurve * off * off);
                    if (d >= 0 && std::fabs(off) < 245) {
                        // The layers run shell, core, shell: with shell 2 and core 10, depth 1 is
                        // shell, 5 is core, 13 is shell and 14 stays air.
                        if (d < a.tableShell ||
                            (d >= a.tableShell + a.tableCore && d < 2 * a.tableShell + a.tableCore))
                            v = a.huTableShell;
                        else if (d < a.tableShell + a.tableCore)
                            v = a.huTableCore;
                    }
                }
                hu[i] = roundHu(v);
                mat[i] = t.material;
            }
        }
    }
}

void paintTube(const Anatomy& a, const Tube& t, const Window& w, std::vector<int16_t>& hu,
               std::vector<uint8_t>& mat) {
    // The box spans both endpoints in voxel indices plus the largest radius and two more voxels,
    // clamped to the grid and the window.
    const Vec3 va = patientToVoxel(a, t.a), vb = patientToVoxel(a, t.b);
    const double r = std::max(t.ra, t.rb);
    const double mxy = r / a.px + 2.0, mz = r / a.pz + 2.0;
    auto lo = [](double v, double m, int limit) {
        return std::max(limit, static_cast<int>(std::floor(v - m)));
    };
    auto hi = [](double v, double m, int limit) {
        return std::min(limit, static_cast<int>(std::ceil(v + m)));
    };
    // Clamp in double first: far-away endpoints must not overflow int.
    auto bound = [](double v) { return std::min(1e6, std::max(-1e6, v)); };
    const int x0 = lo(bound(std::min(va.x, vb.x)), mxy, 0);
    const int x1 = hi(bound(std::max(va.x, vb.x)), mxy, a.dimX - 1);
    const int y0 = lo(bound(std::min(va.y, vb.y)), mxy, 0);
    const int y1 = hi(bound(std::max(va.y, vb.y)), mxy, a.dimY - 1);
    const int z0 = lo(bound(std::min(va.z, vb.z)), mz, w.zFrom);
    const int z1 = hi(bound(std::max(va.z, vb.z)), mz, w.zTo - 1);
    // An empty box means the tube misses this window.
    if (x0 > x1 || y0 > y1 || z0 > z1) return;

    const Vec3 ab = t.b - t.a;
    const double len2 = dot(ab, ab);
    const double c = std::cos(a.roll), s = std::sin(a.roll);
    for (int z = z0; z <= z1; ++z) {
        const double pz = (z - a.landmark[2]) * a.pz;
        for (int y = y0; y <= y1; ++y) {
            const double sy = (y - a.landmark[1]) * a.px;
            size_t i = (z - w.zFrom) * w.sliceSize + static_cast<size_t>(y) * a.dimX + x0;
            for (int x = x0; x <= x1; ++x, ++i) {
                // A tube paints only over the materials in its over mask.
                if (!(t.over & bit(static_cast<Material>(mat[i])))) continue;
                const double sx = (x - a.landmark[0]) * a.px;
                const Vec3 p{c * sx + s * sy, -s * sx + c * sy, pz};
                const Vec3 ap = p - t.a;
                // f is the position of the closest point along the axis, clamped to the segment; a
                // tube of zero length is measured from a.
                const double f = len2 > 0 ? clamp01(dot(ap, ab) / len2) : 0.0;
                const Vec3 d = ap - ab * f;
                const double radius = lerp(t.ra, t.rb, f);
                const double dist2 = dot(d, d);
                // Voxels up to half a pixel beyond the radius are still blended.
                const double outer = radius + 0.5 * a.px;
                if (dist2 >= outer * outer) continue;
                // Partial volume over the last voxel of the edge.
                const double alpha = clamp01((radius - std::sqrt(dist2)) / a.px + 0.5);
                hu[i] = roundHu(hu[i] + alpha * (t.hu - hu[i]));
                // alpha is 0.5 exactly at the radius, 1 half a pixel inside it and 0 half a pixel
                // outside it, so the material switches for voxels whose centre lies within the
                // radius.
                if (alpha >= 0.5) mat[i] = t.material;
            }
        }
    }
}

// Offset and white noise. The noise of a voxel depends only on the seed and
// the voxel's index, so any window of slices gets the same values.
void addNoise(const Anatomy& a, const Window& w, std::vector<int16_t>& hu) {
    // 65536 values are drawn once from the seed; each voxel picks one of them by a hash of its
    // index.
    std::vector<float> table(1 << 16);
    Rng rng(0x4E4F495345000000ull ^ a.seed);
    for (float& v : table)
        v = static_cast<float>(rng.bell() * a.noiseSd + a.huOffset);
    const uint64_t key = 0xA0761D6478BD642Full * (static_cast<uint64_t>(a.seed) + 1);
    // Indices are counted from the volume's first slice, which keeps the noise independent of the
    // window.
    const size_t first = static_cast<size_t>(w.zFrom) * w.sliceSize;
    for (size_t i = 0; i < hu.size(); ++i) {
        const uint64_t global = first + i;
        // One hash serves four consecutive global indices, each taking its own 16 bits: global
        // index 10 uses the hash of group 2 and bits 32 to 47.
        const uint64_t h = mix64(key ^ (global >> 2) * 0x9E3779B97F4A7C15ull);
        const float n = table[(h >> (16 * (global & 3))) & 0xFFFF];
        hu[i] = roundHu(hu[i] + static_cast<double>(n));
    }
}

}  // namespace

std::vector<int16_t> renderSlices(const Anatomy& a, int zFrom, int zTo) {
    if (zFrom < 0 || zTo > a.dimZ || zFrom > zTo)
        throw std::invalid_argument("slice window outside the volume");
    const Window w{zFrom, zTo, static_cast<size_t>(a.dimX) * a.dimY};
    const size_t n = w.sliceSize * (zTo - zFrom);
    std::vector<int16_t> hu(n);
    std::vector<uint8_t> mat(n);
    renderBase(a, w, hu, mat);
    // Tubes paint in list order, each seeing the values and materials left by the tubes before it.
    for (const Tube& t : a.tubes)
        paintTube(a, t, w, hu, mat);
    addNoise(a, w, hu);
    return hu;
}

}  // namespace phantom
