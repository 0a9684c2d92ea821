/*
 * Reads a NIfTI-1 file, single or as a .hdr/.img pair and optionally gzipped, into an ImportedScan
 * of 16-bit Hounsfield values. readNifti parses only the header through nifticlib with stderr
 * silenced and refuses ANALYZE files and non-scalar voxel types. It takes geometry from the sform,
 * else the qform, else a RAS fallback, always converted to LPS. readVoxelBytes then reads the raw
 * voxels of the first volume in host byte order, and convertAny dispatches on the stored type so
 * each value is scaled and rounded by toHounsfield, with clamps and NaNs counted in the result's
 * HuCounts.
 */
#include "nifti_input.h"

#include <nifti1_io.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "import_error.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Deleter so that a nifti_image is released with nifti_image_free on every path, including a
// thrown ImportError.
struct NiftiImageFree {
    void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using NiftiImagePtr = std::unique_ptr<nifti_image, NiftiImageFree>;

// Silences the process's stderr while nifticlib parses a header: some of its complaints are
// printed whatever the debug level, and the import reports its own one-line message instead.
class QuietStderr {
  public:
    // Pending output is flushed first so it is not lost in /dev/null; if dup or open fails, stderr
    // is left as it was.
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        // Flushes what was buffered meanwhile into /dev/null before the real stderr is put back.
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

// The first `bytes` bytes of voxel data in host byte order, read through nifticlib's own file
// layer rather than nifti_image_load: that one fills a short file with zeros and replaces NaN by
// 0 without telling the caller.
std::vector<unsigned char> readVoxelBytes(const nifti_image& image, size_t bytes,
                                          const std::string& path) {
    // The gzip flag comes from the data file's own name, which for a .hdr/.img pair is the .img
    // file.
    znzFile file = znzopen(image.iname, "rb", nifti_is_gzfile(image.iname));
    if (znz_isnull(file)) throw ImportError(std::string(image.iname) + ": cannot open the file");
    // Grown as the bytes arrive: a header may claim gigabytes that a short file never holds.
    std::vector<unsigned char> data;
    // At most 16 MiB is reserved up front; the rest is allocated only as data actually arrives.
    data.reserve(std::min<size_t>(bytes, size_t{1} << 24));
    size_t got = 0;
    if (znzseek(file, image.iname_offset, SEEK_SET) >= 0) {  // gz: the new offset, else 0
        // Reads in chunks of at most 1 MiB; a read of zero bytes, at end of file or on error, ends
        // the loop with got short.
        std::vector<unsigned char> chunk(std::min<size_t>(bytes, size_t{1} << 20));
        while (got < bytes) {
            const size_t n =
                znzread(chunk.data(), 1, std::min<size_t>(bytes - got, chunk.size()), file);
            if (n == 0) break;
            data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
            got += n;
        }
    }
    znzclose(file);
    // A failed seek also lands here, with 0 bytes got.
    if (got < bytes) {
        throw ImportError(path + ": the voxel data is cut short (" + std::to_string(got) + " of " +
                          std::to_string(bytes) + " bytes)");
    }
    // Multi-byte voxels stored in the other byte order are swapped in place, bytes / nbyper values
    // of nbyper bytes each.
    if (image.nbyper > 1 && image.byteorder != nifti_short_order()) {
        nifti_swap_Nbytes(bytes / image.nbyper, image.nbyper, data.data());
    }
    return data;
}

template <typename T>
void convertVoxels(const void* data, size_t count, bool scaled, double slope, double intercept,
                   std::vector<int16_t>& hu, HuCounts& counts) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    hu.resize(count);
    for (size_t i = 0; i < count; ++i) {
        T stored;
        // memcpy reads each value without relying on the alignment of the byte buffer.
        std::memcpy(&stored, bytes + i * sizeof(T), sizeof(T));
        double v = static_cast<double>(stored);
        // Scaling is done in double before rounding: stored int16 1000 with slope 1 and intercept
        // -1024 becomes -24.
        if (scaled) v = v * slope + intercept;
        hu[i] = toHounsfield(v, counts);
    }
}

// The voxel types read, by name; nullptr for the others (complex, RGB, 128-bit float).
const char* scalarTypeName(int datatype) {
    // The types named here are the ones convertAny handles; readNifti refuses any type for which
    // this returns nullptr, so convertAny's default is never reached from readNifti.
    switch (datatype) {
        case DT_INT8:
            return "int8";
        case DT_UINT8:
            return "uint8";
        case DT_INT16:
            return "int16";
        case DT_UINT16:
            return "uint16";
        case DT_INT32:
            return "int32";
        case DT_UINT32:
            return "uint32";
        case DT_INT64:
            return "int64";
        case DT_UINT64:
            return "uint64";
        case DT_FLOAT32:
            return "float32";
        case DT_FLOAT64:
            return "float64";
        default:
            return nullptr;
    }
}

void convertAny(int datatype, const void* data, size_t count, bool scaled, double slope,
                double intercept, std::vector<int16_t>& hu, HuCounts& counts) {
    switch (datatype) {
        case DT_INT8:
            return convertVoxels<int8_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_UINT8:
            return convertVoxels<uint8_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_INT16:
            return convertVoxels<int16_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_UINT16:
            return convertVoxels<uint16_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_INT32:
            return convertVoxels<int32_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_UINT32:
            return convertVoxels<uint32_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_INT64:
            return convertVoxels<int64_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_UINT64:
            return convertVoxels<uint64_t>(data, count, scaled, slope, intercept, hu, counts);
        case DT_FLOAT32:
            return convertVoxels<float>(data, count, scaled, slope, intercept, hu, counts);
        case DT_FLOAT64:
            return convertVoxels<double>(data, count, scaled, slope, intercept, hu, counts);
        default:
            break;
    }
}

// Spacing, direction (LPS) and origin (LPS) from a voxel-to-RAS matrix.
void setGeometryFromMatrix(const mat44& m, const std::string& path, ScanGeometry& geometry) {
    // NIfTI matrices map voxels to RAS; negating the first two rows gives LPS.
    const double toLps[3] = {-1.0, -1.0, 1.0};
    for (int a = 0; a < 3; ++a) {
        const double ras[3] = {m.m[0][a], m.m[1][a], m.m[2][a]};
        // Each of the first three columns is one voxel axis in mm, so its length is the spacing
        // and the column over it the direction: a column (-0.7, 0, 0) gives spacing 0.7 and LPS
        // direction (1, 0, 0).
        const double length = std::sqrt(ras[0] * ras[0] + ras[1] * ras[1] + ras[2] * ras[2]);
        // Written as !(length > 0.0) so that a NaN length is refused too.
        if (!(length > 0.0) || !std::isfinite(length)) {
            throw ImportError(path + ": the orientation matrix has no direction for voxel axis " +
                              std::string(1, "ijk"[a]));
        }
        for (int r = 0; r < 3; ++r)
            geometry.direction[r][a] = toLps[r] * ras[r] / length;
        geometry.spacing[a] = length;
        // The fourth column is the RAS position of voxel (0, 0, 0); its x and y are negated for
        // LPS.
        geometry.origin[a] = toLps[a] * m.m[a][3];
    }
}

}  // namespace

// True for .nii, .hdr and .img, each with or without a trailing .gz; the content is not examined.
bool hasNiftiName(const std::string& path) {
    for (const char* ext : {".nii", ".hdr", ".img"}) {
        if (endsWith(path, ext) || endsWith(path, std::string(ext) + ".gz")) return true;
    }
    return false;
}

ImportedScan readNifti(const std::string& path) {
    nifti_set_debug_level(0);  // nifticlib's own messages go to stderr; ours are one line
    // Opened first so that a missing or unreadable file gets its own message rather than the
    // generic NIfTI one.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) throw ImportError(path + ": cannot open the file");
    std::fclose(probe);
    NiftiImagePtr header;
    {
        QuietStderr quiet;
        // The 0 asks nifticlib for the header only; the voxels are read later by readVoxelBytes.
        header.reset(nifti_image_read(path.c_str(), 0));
    }
    if (!header) throw ImportError(path + ": not a readable NIfTI-1 file");
    if (header->nifti_type == NIFTI_FTYPE_ANALYZE) {
        throw ImportError(path + ": an ANALYZE 7.5 file, not NIfTI-1; its orientation is unknown");
    }
    const char* typeName = scalarTypeName(header->datatype);
    if (!typeName) {
        throw ImportError(path + ": voxel type " + nifti_datatype_to_string(header->datatype) +
                          " is not a scalar intensity");
    }

    ImportedScan volume;
    ScanGeometry geometry;
    geometry.size[0] = header->nx;
    geometry.size[1] = header->ny;
    geometry.size[2] = header->nz;
    // Only the first three dimensions make up the voxel count, and a bad or too large size is
    // refused before any data is read.
    const int32_t count = checkedVoxelCount(header->nx, header->ny, header->nz, path);
    int64_t volumes = 1;
    // Dimensions 4 to 7 present under dim[0] multiply into the number of volumes, skipping values
    // of 0 or 1: dim[0] 4 with dim[4] 3 gives 3.
    for (int d = 4; d <= 7 && d <= header->dim[0]; ++d) {
        if (header->dim[d] > 1) volumes *= header->dim[d];
    }

    // A slope of 0 means the values are stored unscaled.
    const bool scaled = header->scl_slope != 0.0f && std::isfinite(header->scl_slope) &&
                        std::isfinite(header->scl_inter);
    volume.source = std::string("NIfTI-1, ") + typeName;
    // The scaling appears in the source text only when it changes values, printed with %g.
    if (scaled && (header->scl_slope != 1.0f || header->scl_inter != 0.0f)) {
        char text[96];
        std::snprintf(text, sizeof text, ", scaled by %g and offset by %g", header->scl_slope,
                      header->scl_inter);
        volume.source += text;
    }

    // The sform is used over the qform when both have a positive code.
    if (header->sform_code > 0) {
        setGeometryFromMatrix(header->sto_xyz, path, geometry);
    } else if (header->qform_code > 0) {
        setGeometryFromMatrix(header->qto_xyz, path, geometry);
    } else {
        // No orientation: the NIfTI fallback maps i, j, k to x, y, z of RAS.
        const double rasInLps[3] = {-1.0, -1.0, 1.0};
        for (int a = 0; a < 3; ++a) {
            for (int r = 0; r < 3; ++r)
                geometry.direction[r][a] = r == a ? rasInLps[a] : 0.0;
            // Spacing falls back to 1 mm when pixdim is zero or not finite; the sign of pixdim is
            // ignored.
            const double pixdim = std::fabs(header->pixdim[a + 1]);
            geometry.spacing[a] = pixdim > 0.0 && std::isfinite(pixdim) ? pixdim : 1.0;
        }
        volume.warnings.push_back(
            "no qform or sform in the header: assuming voxel axes i, j, k run toward R, A, S");
    }

    if (volumes > 1) {
        volume.warnings.push_back(std::to_string(volumes) +
                                  " volumes in the file: imported the first one only");
    }
    const std::vector<unsigned char> data =
        readVoxelBytes(*header, static_cast<size_t>(count) * header->nbyper, path);
    std::vector<int16_t> hu;
    convertAny(header->datatype, data.data(), static_cast<size_t>(count), scaled, header->scl_slope,
               header->scl_inter, hu, volume.counts);
    ScanResult made = makeScan(std::move(hu), geometry);
    // makeScan's error is reported after the path, keeping the message to one line that names the
    // input.
    if (!made.ok()) throw ImportError(path + ": " + made.error);
    volume.scan = made.scan;
    return volume;
}
