/*
 * Writes small NIfTI and DICOM scans, reads back the raw volumes a tool produces, and checks
 * imported volumes, so tests can build inputs and verify outputs. writeNifti and
 * writeNiftiHeaderOnly both start from newImage, which turns a NiftiFixture's dimensions into a
 * library image. writeNifti then fills the voxels, the scaling and one orientation transform
 * before writing. writeDicomSlice builds a single CT slice through the gdcm writer, and
 * readRawVolume, hasWarning and expectVolume inspect results; the functions share no state.
 */
#include "scan_fixtures.h"

#include <gdcmAttribute.h>
#include <gdcmImageWriter.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <nifti1_io.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// mkdtemp replaces the trailing XXXXXX in place, so the string edited through data() becomes the
// created directory's path; the directory is left for the caller.
std::string makeScratchDir() {
    std::string pattern = ::testing::TempDir() + "ctimport-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {

// Each double is converted with static_cast, so fractional values truncate toward zero for integer
// types; the buffer must hold values.size() elements of T, which writeNifti checks against nvox
// first.
template <typename T>
void fill(void* data, const std::vector<double>& values) {
    T* out = static_cast<T*>(data);
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<T>(values[i]);
}

nifti_image* newImage(const NiftiFixture& f, int fillData) {
    // dims[0] holds the number of dimensions and unused dimensions stay 1: a default fixture gives
    // {3, 1, 1, 1, 1, 1, 1, 1}.
    int dims[8] = {f.ndim, 1, 1, 1, 1, 1, 1, 1};
    for (int d = 0; d < f.ndim; ++d)
        dims[d + 1] = f.dims[d];
    // A nonzero fillData asks the library to allocate the voxel buffer; writeNiftiHeaderOnly
    // passes 0 so its image has no data.
    nifti_image* nim = nifti_make_new_nim(dims, f.datatype, fillData);
    if (!nim) throw std::runtime_error("nifti_make_new_nim failed");
    return nim;
}

}  // namespace

void writeNifti(const std::string& path, const NiftiFixture& f) {
    nifti_image* nim = newImage(f, 1);
    // For dims {3, 2, 1} nvox is 6, so exactly six values are needed.
    if (f.values.size() != nim->nvox) throw std::runtime_error("fixture needs one value per voxel");
    switch (f.datatype) {
        case DT_INT8:
            fill<int8_t>(nim->data, f.values);
            break;
        case DT_UINT8:
            fill<uint8_t>(nim->data, f.values);
            break;
        case DT_INT16:
            fill<int16_t>(nim->data, f.values);
            break;
        case DT_UINT16:
            fill<uint16_t>(nim->data, f.values);
            break;
        case DT_INT32:
            fill<int32_t>(nim->data, f.values);
            break;
        case DT_FLOAT32:
            fill<float>(nim->data, f.values);
            break;
        case DT_FLOAT64:
            fill<double>(nim->data, f.values);
            break;
        default:
            throw std::runtime_error("fixture type not handled");
    }
    nim->scl_slope = f.sclSlope;
    nim->scl_inter = f.sclInter;
    mat44 m;
    // Zeroed first so the fourth row reads 0 0 0 1 once its last element is set.
    std::memset(&m, 0, sizeof m);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = f.matrix[r][c];
    }
    m.m[3][3] = 1.0f;
    // Both codes start at 0, so with noOrientation neither transform is marked valid, and
    // otherwise only the chosen one is.
    nim->sform_code = 0;
    nim->qform_code = 0;
    if (!f.noOrientation && f.useSform) {
        nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
        nim->sto_xyz = m;
    } else if (!f.noOrientation) {
        float dx, dy, dz, qfac;
        // The quaternion form cannot hold the matrix directly: the library splits it into
        // rotation, offset, per-axis voxel sizes and the qfac sign of the third axis.
        nifti_mat44_to_quatern(m, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d,
                               &nim->qoffset_x, &nim->qoffset_y, &nim->qoffset_z, &dx, &dy, &dz,
                               &qfac);
        nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
        nim->qfac = qfac;
        // The voxel sizes also go into pixdim so the written header's spacing agrees with the
        // quaternion.
        nim->dx = nim->pixdim[1] = dx;
        nim->dy = nim->pixdim[2] = dy;
        nim->dz = nim->pixdim[3] = dz;
    }
    if (nifti_set_filenames(nim, path.c_str(), 0, 1) != 0) {
        nifti_image_free(nim);
        throw std::runtime_error("nifti_set_filenames failed");
    }
    nifti_image_write(nim);
    nifti_image_free(nim);
}

void writeNiftiHeaderOnly(const std::string& path, int nx, int ny, int nz) {
    NiftiFixture f;
    f.dims[0] = nx;
    f.dims[1] = ny;
    f.dims[2] = nz;
    // The default fixture keeps datatype 4, DT_INT16.
    nifti_image* nim = newImage(f, 0);
    nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
    nifti_set_filenames(nim, path.c_str(), 0, 1);
    // A write_data argument of 0 writes the header alone, so the file names voxels it does not
    // contain.
    nifti_image_write_hdr_img(nim, 0, "wb");
    nifti_image_free(nim);
}

void writeDicomSlice(const std::string& path, const DicomSliceFixture& s) {
    // Turns off gdcm's warning output for the writes that follow.
    gdcm::Trace::WarningOff();
    gdcm::ImageWriter writer;
    gdcm::Image& image = writer.GetImage();
    // A 2-D image keeps only as many origin components as it has dimensions: set the origin
    // while it has three.
    image.SetNumberOfDimensions(3);
    image.SetOrigin(s.position);
    image.SetNumberOfDimensions(2);
    // Dimension 0 runs along a row (columns) and dimension 1 down a column (rows), matching the
    // fixture's spacing order.
    image.SetDimension(0, s.columns);
    image.SetDimension(1, s.rows);
    image.SetPixelFormat(gdcm::PixelFormat::INT16);
    image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image.SetDirectionCosines(s.orientation);
    image.SetSpacing(0, s.spacing[0]);
    image.SetSpacing(1, s.spacing[1]);
    // The third spacing is not taken from the fixture; it is fixed at 1.0.
    image.SetSpacing(2, 1.0);
    image.SetIntercept(s.intercept);
    image.SetSlope(s.slope);
    gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
    // The byte count comes from stored, not from rows and columns, so a 3 by 2 slice needs six
    // stored values, twelve bytes.
    pixels.SetByteValue(reinterpret_cast<const char*>(s.stored.data()),
                        static_cast<uint32_t>(s.stored.size() * sizeof(int16_t)));
    image.SetDataElement(pixels);

    gdcm::DataSet& ds = writer.GetFile().GetDataSet();
    gdcm::Attribute<0x0008, 0x0016> sopClass = {"1.2.840.10008.5.1.4.1.1.2"};  // CT Image Storage
    // Replace overwrites any element the writer already holds for that tag.
    ds.Replace(sopClass.GetAsDataElement());
    gdcm::Attribute<0x0008, 0x0060> modality = {"CT"};
    ds.Replace(modality.GetAsDataElement());
    gdcm::Attribute<0x0020, 0x000e> series = {s.seriesUid.c_str()};
    ds.Replace(series.GetAsDataElement());
    writer.SetFileName(path.c_str());
    if (!writer.Write()) throw std::runtime_error("cannot write DICOM fixture " + path);
}

RawVolume readRawVolume(const std::string& sizePath, const std::string& voxelPath) {
    RawVolume raw;
    std::ifstream size(sizePath, std::ios::binary);
    std::vector<unsigned char> sizeBytes((std::istreambuf_iterator<char>(size)),
                                         std::istreambuf_iterator<char>());
    // Expects three unsigned 32-bit little-endian dimensions; a missing file reads as empty and
    // fails here.
    if (sizeBytes.size() != 12) throw std::runtime_error(sizePath + " is not 12 bytes");
    for (int d = 0; d < 3; ++d) {
        uint32_t v = 0;
        // Byte 3 of each group is shifted in first, so it ends up most significant: bytes 10 00 00
        // 00 give 16.
        for (int b = 3; b >= 0; --b)
            v = (v << 8) | sizeBytes[4 * d + b];
        raw.dims[d] = static_cast<int32_t>(v);
    }
    std::ifstream voxels(voxelPath, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(voxels)),
                                     std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Little-endian pairs: bytes FF FF give -1 after the cast to int16_t.
        raw.voxels.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    // Checked after the loop, which stops before a lone trailing byte.
    if (bytes.size() % 2) throw std::runtime_error(voxelPath + " has an odd length");
    return raw;
}

bool hasWarning(const ScanImport& scan, const std::string& text) {
    for (const std::string& w : scan.warnings) {
        // A substring test, so an empty text matches whenever there is at least one warning.
        if (w.find(text) != std::string::npos) return true;
    }
    return false;
}

void expectVolume(const LpsVolume& v, const int (&dims)[3],
                  const std::function<int(int, int, int)>& expected) {
    // ASSERT failures return from this function at once, so the voxel loop never indexes a buffer
    // of the wrong size.
    ASSERT_EQ(v.dims[0], dims[0]);
    ASSERT_EQ(v.dims[1], dims[1]);
    ASSERT_EQ(v.dims[2], dims[2]);
    // The product is taken in size_t so large dimensions do not overflow int.
    ASSERT_EQ(v.hu.size(), static_cast<size_t>(dims[0]) * dims[1] * dims[2]);
    for (int z = 0; z < v.dims[2]; ++z) {
        for (int y = 0; y < v.dims[1]; ++y) {
            for (int x = 0; x < v.dims[0]; ++x) {
                // x varies fastest, then y, then z; the coordinates are printed with each
                // mismatch.
                EXPECT_EQ(v.hu[(z * v.dims[1] + y) * v.dims[0] + x], expected(x, y, z))
                    << x << "," << y << "," << z;
            }
        }
    }
}
