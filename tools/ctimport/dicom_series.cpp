#include "dicom_series.h"

#include <gdcmDataSet.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmPixelFormat.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "import_error.h"

namespace fs = std::filesystem;

namespace {

const gdcm::Tag kModality(0x0008, 0x0060);
const gdcm::Tag kSeriesUid(0x0020, 0x000e);
const gdcm::Tag kImagePosition(0x0020, 0x0032);
const gdcm::Tag kImageOrientation(0x0020, 0x0037);
const gdcm::Tag kPixelSpacing(0x0028, 0x0030);
const gdcm::Tag kImagerPixelSpacing(0x0018, 0x1164);
const gdcm::Tag kRescaleIntercept(0x0028, 0x1052);
const gdcm::Tag kRescaleSlope(0x0028, 0x1053);

struct DicomSlice {
    std::string file;
    std::string seriesUid;
    std::string modality;
    unsigned columns = 0;
    unsigned rows = 0;
    std::vector<double> pixelSpacing;  // between rows, between columns (mm)
    std::vector<double> position;      // ImagePositionPatient
    std::vector<double> orientation;   // ImageOrientationPatient: row direction, column direction
    double slope = 1.0;
    double intercept = 0.0;
    double along = 0.0;  // position along the slice normal
    std::vector<int16_t> hu;
    HuCounts counts;
};

std::string textValue(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
    if (!ds.FindDataElement(tag)) return "";
    const gdcm::DataElement& element = ds.GetDataElement(tag);
    const gdcm::ByteValue* bytes = element.GetByteValue();
    if (!bytes || !bytes->GetPointer()) return "";
    std::string text(bytes->GetPointer(), bytes->GetLength());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text;
}

// The numbers of a decimal string element ("1.5\-2\3"); empty when absent or malformed.
std::vector<double> decimals(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
    const std::string text = textValue(ds, tag);
    std::vector<double> values;
    size_t begin = 0;
    while (!text.empty() && begin <= text.size()) {
        size_t end = text.find('\\', begin);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(begin, end - begin);
        char* stop = nullptr;
        const double value = std::strtod(item.c_str(), &stop);
        while (stop && *stop == ' ')
            ++stop;
        if (item.empty() || !stop || *stop != '\0' || !std::isfinite(value)) return {};
        values.push_back(value);
        begin = end + 1;
    }
    return values;
}

// The stored values of one pixel type, with bits outside Bits Stored removed.
template <typename T>
void convertPixels(const std::vector<char>& buffer, const gdcm::PixelFormat& format,
                   DicomSlice& slice) {
    const size_t count = static_cast<size_t>(slice.columns) * slice.rows;
    const unsigned allocated = format.GetBitsAllocated();
    const unsigned stored = format.GetBitsStored();
    const unsigned lowBit = format.GetHighBit() + 1u - stored;
    const bool masked = stored > 0 && stored < allocated && lowBit + stored <= allocated;
    const bool isSigned = format.GetPixelRepresentation() == 1;
    slice.hu.resize(count);
    for (size_t i = 0; i < count; ++i) {
        T raw;
        std::memcpy(&raw, buffer.data() + i * sizeof(T), sizeof(T));
        int64_t value = static_cast<int64_t>(raw);
        if (masked) {
            uint64_t bits =
                (static_cast<uint64_t>(value) >> lowBit) & ((uint64_t{1} << stored) - 1);
            value = static_cast<int64_t>(bits);
            if (isSigned && (bits >> (stored - 1)) & 1u) value -= int64_t{1} << stored;
        }
        slice.hu[i] =
            toHounsfield(static_cast<double>(value) * slice.slope + slice.intercept, slice.counts);
    }
}

// Reads one file; false when it is not a DICOM image (the caller decides whether that is fatal).
bool readSlice(const std::string& file, DicomSlice& slice) {
    gdcm::ImageReader reader;
    reader.SetFileName(file.c_str());
    std::snprintf(dicomFileBeingRead, sizeof dicomFileBeingRead, "%s", file.c_str());
    const bool read = reader.Read();
    dicomFileBeingRead[0] = '\0';
    if (!read) return false;
    const gdcm::Image& image = reader.GetImage();
    const gdcm::DataSet& ds = reader.GetFile().GetDataSet();

    slice.file = file;
    slice.seriesUid = textValue(ds, kSeriesUid);
    slice.modality = textValue(ds, kModality);
    if (image.GetNumberOfDimensions() == 3 && image.GetDimension(2) > 1) {
        throw ImportError(file + ": a multi-frame image (" + std::to_string(image.GetDimension(2)) +
                          " frames); only series of single-frame images are read");
    }
    slice.columns = image.GetColumns();
    slice.rows = image.GetRows();
    slice.pixelSpacing = decimals(ds, kPixelSpacing);
    if (slice.pixelSpacing.size() != 2) slice.pixelSpacing = decimals(ds, kImagerPixelSpacing);
    slice.position = decimals(ds, kImagePosition);
    slice.orientation = decimals(ds, kImageOrientation);
    const std::vector<double> slope = decimals(ds, kRescaleSlope);
    const std::vector<double> intercept = decimals(ds, kRescaleIntercept);
    if (slope.size() == 1 && slope[0] != 0.0) slice.slope = slope[0];
    if (intercept.size() == 1) slice.intercept = intercept[0];

    const gdcm::PixelFormat format = image.GetPixelFormat();
    if (format.GetSamplesPerPixel() != 1) {
        throw ImportError(file + ": a colour image (" +
                          std::to_string(format.GetSamplesPerPixel()) +
                          " samples per pixel); a CT slice has one");
    }
    const size_t count = static_cast<size_t>(slice.columns) * slice.rows;
    if (count == 0) throw ImportError(file + ": an image without pixels");
    // Uncompressed pixel data must hold the whole image before a buffer of the size the header
    // claims is made for it.
    const size_t need = count * format.GetPixelSize();
    const gdcm::DataElement& pixelData = image.GetDataElement();
    const gdcm::ByteValue* rawPixels = pixelData.GetByteValue();
    if (!pixelData.GetSequenceOfFragments() && (!rawPixels || rawPixels->GetLength() < need))
        throw ImportError(file + ": the pixel data is shorter than the image");
    std::vector<char> buffer(image.GetBufferLength());
    if (!image.GetBuffer(buffer.data())) {
        throw ImportError(file + ": cannot decode the pixel data (compression not supported?)");
    }
    if (buffer.size() < need)
        throw ImportError(file + ": the pixel data is shorter than the image");
    switch (format.GetScalarType()) {
        case gdcm::PixelFormat::UINT8:
            convertPixels<uint8_t>(buffer, format, slice);
            break;
        case gdcm::PixelFormat::INT8:
            convertPixels<int8_t>(buffer, format, slice);
            break;
        case gdcm::PixelFormat::UINT16:
            convertPixels<uint16_t>(buffer, format, slice);
            break;
        case gdcm::PixelFormat::INT16:
            convertPixels<int16_t>(buffer, format, slice);
            break;
        case gdcm::PixelFormat::UINT32:
            convertPixels<uint32_t>(buffer, format, slice);
            break;
        case gdcm::PixelFormat::INT32:
            convertPixels<int32_t>(buffer, format, slice);
            break;
        default:
            throw ImportError(file + ": unsupported pixel format (" +
                              std::to_string(format.GetBitsAllocated()) + " bits allocated)");
    }
    return true;
}

bool nearlyEqual(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

std::string count(size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string formatMm(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::vector<std::string> filesOf(const std::vector<std::string>& inputs, bool& fromDirectory) {
    fromDirectory = inputs.size() == 1 && fs::is_directory(inputs[0]);
    if (!fromDirectory) return inputs;
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(inputs[0], error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path().string());
    }
    if (error) throw ImportError(inputs[0] + ": cannot list the directory: " + error.message());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

char dicomFileBeingRead[4096] = "";

ScannerVolume readDicomSeries(const std::vector<std::string>& inputs) {
    gdcm::Trace::DebugOff();
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();

    bool fromDirectory = false;
    const std::vector<std::string> files = filesOf(inputs, fromDirectory);
    const std::string where = fromDirectory ? inputs[0] : "the DICOM files";

    std::vector<DicomSlice> slices;
    size_t skipped = 0;
    for (const std::string& file : files) {
        if (!fromDirectory) {
            std::FILE* probe = std::fopen(file.c_str(), "rb");
            if (!probe) throw ImportError(file + ": cannot open the file");
            std::fclose(probe);
        }
        DicomSlice slice;
        if (readSlice(file, slice)) {
            slices.push_back(std::move(slice));
        } else if (fromDirectory) {
            ++skipped;
        } else {
            throw ImportError(file +
                              (files.size() == 1
                                   ? ": neither a DICOM image nor a NIfTI-1 file (.nii, .nii.gz)"
                                   : ": not a DICOM image file"));
        }
    }
    if (slices.empty()) {
        throw ImportError(where + ": no DICOM image files" +
                          (skipped ? " (" + count(skipped, "other file") + ")" : ""));
    }

    // One series, one geometry.
    const DicomSlice& first = slices.front();
    std::set<std::string> series;
    for (const DicomSlice& s : slices)
        series.insert(s.seriesUid);
    if (series.size() > 1) {
        throw ImportError(where + ": the files belong to " + std::to_string(series.size()) +
                          " different series; pass the files of one series");
    }
    for (const DicomSlice& s : slices) {
        if (s.columns != first.columns || s.rows != first.rows) {
            throw ImportError(where + ": mixed slice sizes: " + first.file + " is " +
                              std::to_string(first.columns) + " x " + std::to_string(first.rows) +
                              ", " + s.file + " is " + std::to_string(s.columns) + " x " +
                              std::to_string(s.rows));
        }
        if (!nearlyEqual(s.pixelSpacing, first.pixelSpacing, 1e-3)) {
            throw ImportError(where + ": mixed pixel spacing in " + first.file + " and " + s.file);
        }
        if (!nearlyEqual(s.orientation, first.orientation, 1e-3)) {
            throw ImportError(where + ": mixed slice orientations in " + first.file + " and " +
                              s.file);
        }
    }

    ScannerVolume volume;
    double normal[3] = {0, 0, 1};
    if (first.orientation.size() == 6) {
        const std::vector<double>& o = first.orientation;
        const double* r = o.data();
        const double* c = o.data() + 3;
        const double n[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2],
                             r[0] * c[1] - r[1] * c[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(length > 1e-6)) {
            throw ImportError(first.file + ": ImageOrientationPatient has parallel axes");
        }
        for (int k = 0; k < 3; ++k) {
            volume.axes[0][k] = r[k];
            volume.axes[1][k] = c[k];
            normal[k] = n[k] / length;
            volume.axes[2][k] = normal[k];
        }
    } else if (slices.size() > 1) {
        throw ImportError(first.file +
                          ": no ImagePositionPatient/ImageOrientationPatient; "
                          "the slices cannot be ordered");
    } else {
        volume.warnings.push_back("no ImageOrientationPatient: assuming an axial slice");
    }
    if (slices.size() > 1) {
        for (DicomSlice& s : slices) {
            if (s.position.size() != 3) {
                throw ImportError(s.file +
                                  ": no ImagePositionPatient; the slices cannot be ordered");
            }
            s.along =
                s.position[0] * normal[0] + s.position[1] * normal[1] + s.position[2] * normal[2];
        }
        std::stable_sort(
            slices.begin(), slices.end(),
            [](const DicomSlice& a, const DicomSlice& b) { return a.along < b.along; });
    }

    // Spacing: columns, rows, then the mean gap between slice positions.
    if (first.pixelSpacing.size() == 2) {
        volume.spacing[0] = first.pixelSpacing[1];
        volume.spacing[1] = first.pixelSpacing[0];
    } else {
        volume.warnings.push_back("no PixelSpacing: assuming 1 mm");
    }
    if (slices.size() > 1) {
        double smallest = slices[1].along - slices[0].along;
        double largest = smallest;
        for (size_t i = 1; i < slices.size(); ++i) {
            const double gap = slices[i].along - slices[i - 1].along;
            if (gap < 1e-3) {
                throw ImportError(where + ": " + slices[i - 1].file + " and " + slices[i].file +
                                  " lie at the same position; the series repeats slices");
            }
            smallest = std::min(smallest, gap);
            largest = std::max(largest, gap);
        }
        volume.spacing[2] = (slices.back().along - slices.front().along) / (slices.size() - 1);
        // Positions are stored as rounded decimals: allow for that before calling gaps uneven.
        if (largest - smallest > 0.1 + 0.02 * volume.spacing[2]) {
            volume.warnings.push_back("uneven slice spacing (" + formatMm(smallest) + " to " +
                                      formatMm(largest) + " mm): slices are written evenly spaced");
        }
    }

    volume.dims[0] = static_cast<int>(first.columns);
    volume.dims[1] = static_cast<int>(first.rows);
    const int32_t total =
        checkedVoxelCount(first.columns, first.rows, static_cast<int64_t>(slices.size()), where);
    volume.dims[2] = static_cast<int>(slices.size());
    volume.hu.reserve(static_cast<size_t>(total));
    bool scaled = false;
    for (DicomSlice& s : slices) {
        volume.hu.insert(volume.hu.end(), s.hu.begin(), s.hu.end());
        std::vector<int16_t>().swap(s.hu);
        volume.counts.clamped += s.counts.clamped;
        volume.counts.notANumber += s.counts.notANumber;
        scaled = scaled || s.slope != 1.0 || s.intercept != 0.0;
    }
    const std::string modality = first.modality.empty() ? "unknown modality" : first.modality;
    volume.source = "DICOM series (" + modality + ", " + count(slices.size(), "file") +
                    (scaled ? ", rescaled" : "") + ")";
    if (skipped) {
        volume.warnings.push_back("skipped " + count(skipped, "file") +
                                  " that are not DICOM images");
    }
    if (first.modality != "CT") {
        volume.warnings.push_back("modality " + modality +
                                  ": the values are written as stored, not Hounsfield units");
    }
    return volume;
}
