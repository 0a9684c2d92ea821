/*
 * Builds the imaging tests' inputs: makeGeometry packs sizes, spacings, an origin and three axis
 * vectors into a ScanGeometry, makePatient samples patientHu at every voxel centre of one, and
 * geometryCases lists the geometries the resampling tests loop over. writeRawNifti assembles a
 * single-file NIfTI-1 by hand from a RawNifti, so its header fields can hold values an ordinary
 * writer would not emit.
 */
#include "imaging_fixtures.h"

#include <nifti1.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

// Example: at (1, 1, 1) this gives 3 - 2 + 1.5 + 40 = 42.5, which makePatient's lround stores as
// 43.
double patientHu(Point p) {
    return 3.0 * p.x - 2.0 * p.y + 1.5 * p.z + 40.0;
}

ScanGeometry makeGeometry(int32_t nx, int32_t ny, int32_t nz, double sx, double sy, double sz,
                          Point origin, Point axisI, Point axisJ, Point axisK) {
    ScanGeometry g;
    g.size[0] = nx;
    g.size[1] = ny;
    g.size[2] = nz;
    g.spacing[0] = sx;
    g.spacing[1] = sy;
    g.spacing[2] = sz;
    g.origin[0] = origin.x;
    g.origin[1] = origin.y;
    g.origin[2] = origin.z;
    // Each axis becomes a column of direction: direction[r][c] is component r of axis c.
    const Point axes[3] = {axisI, axisJ, axisK};
    for (int c = 0; c < 3; ++c) {
        g.direction[0][c] = axes[c].x;
        g.direction[1][c] = axes[c].y;
        g.direction[2][c] = axes[c].z;
    }
    return g;
}

Scan makePatient(const ScanGeometry& g) {
    std::vector<int16_t> voxels;
    voxels.reserve(size_t(g.size[0]) * g.size[1] * g.size[2]);
    for (int k = 0; k < g.size[2]; ++k)
        for (int j = 0; j < g.size[1]; ++j)
            for (int i = 0; i < g.size[0]; ++i) {
                double p[3];
                // The voxel centre is origin + direction * diag(spacing) * (i, j, k); i varies
                // fastest in these loops, then j, then k.
                for (int r = 0; r < 3; ++r)
                    p[r] = g.origin[r] + g.direction[r][0] * g.spacing[0] * i +
                           g.direction[r][1] * g.spacing[1] * j +
                           g.direction[r][2] * g.spacing[2] * k;
                voxels.push_back(int16_t(std::lround(patientHu({p[0], p[1], p[2]}))));
            }
    ScanResult made = makeScan(std::move(voxels), g);
    if (!made.ok()) throw std::runtime_error(made.error);
    return made.scan;
}

void writeRawNifti(const std::string& path, const RawNifti& n) {
    nifti_1_header h;
    std::memset(&h, 0, sizeof h);
    h.sizeof_hdr = 348;
    std::memcpy(h.dim, n.dims, sizeof h.dim);
    std::memcpy(h.pixdim, n.pixdim, sizeof h.pixdim);
    h.datatype = n.datatype;
    h.bitpix = n.bitpix;
    // 352 is the 348-byte header plus the four zero bytes appended below, so the voxel data start
    // right after them.
    h.vox_offset = 352;
    h.scl_slope = n.sclSlope;
    h.scl_inter = n.sclInter;
    h.qform_code = n.qformCode;
    h.sform_code = n.sformCode;
    std::memcpy(h.srow_x, n.srow[0], sizeof h.srow_x);
    std::memcpy(h.srow_y, n.srow[1], sizeof h.srow_y);
    std::memcpy(h.srow_z, n.srow[2], sizeof h.srow_z);
    h.xyzt_units = NIFTI_UNITS_MM;
    std::memcpy(h.magic, "n+1", 4);
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.append(4, '\0');
    bytes += n.data;
    // A non-zero truncateTo cuts the file to that many bytes; resize would instead pad with zero
    // bytes if it were longer than the file.
    if (n.truncateTo) bytes.resize(n.truncateTo);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The oblique case's three axes stay unit length and mutually orthogonal with these, since 0.96² +
// 0.28² = 1.
static const double kC = std::cos(0.5), kS = std::sin(0.5);

std::vector<GeometryCase> geometryCases() {
    // The flipped cases cover the axial region: 6.3 - 19 × 0.7 = -7 and 5.9 - 17 × 0.7 = -6 on x
    // and y, and 57.5 - 11 × 2.5 = 30 on z.
    return {
        {"axial",
         makeGeometry(20, 18, 12, 0.7, 0.7, 2.5, {-7, -6, 30}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        {"flipped_xy", makeGeometry(20, 18, 12, 0.7, 0.7, 2.5, {6.3, 5.9, 30}, {-1, 0, 0},
                                    {0, -1, 0}, {0, 0, 1})},
        {"flipped_z",
         makeGeometry(20, 18, 12, 0.7, 0.7, 2.5, {-7, -6, 57.5}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1})},
        {"sagittal",
         makeGeometry(16, 24, 14, 0.9, 0.6, 1.0, {-6, -7, 40}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0})},
        {"coarse",
         makeGeometry(5, 12, 6, 3.0, 1.2, 5.0, {-6, -6, 30}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1})},
        {"oblique", makeGeometry(18, 18, 14, 0.8, 0.8, 1.25, {-5, -9, 32}, {kC, kS, 0},
                                 {-kS * 0.96, kC * 0.96, 0.28}, {kS * 0.28, -kC * 0.28, 0.96})},
    };
}
