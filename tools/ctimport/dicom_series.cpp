/*
 * Turns a set of DICOM files, or the regular files of one directory, into an ImportedScan.
 * collectSlices reads only the header of each file, up to the pixel data, into a SliceHeader.
 * checkSeries then refuses slices that do not share one series, size, spacing and orientation, or
 * that repeat a position. Only after that does readSeries have the imaging library read the
 * voxels, through a temporary directory of links when files were listed one by one. During both
 * reads the global dicomFileBeingRead holds what is being parsed, so that an abort handler can
 * name it, and each read clears it afterwards.
 */
#include "dicom_series.h"

#include <gdcmDataSet.h>
#include <gdcmReader.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "imaging/scan_reader.h"
#include "import_error.h"

namespace fs = std::filesystem;

namespace {

// Group and element numbers of the header fields read here, and of the pixel data, where header
// reading stops.
const gdcm::Tag kModality(0x0008, 0x0060);
const gdcm::Tag kSeriesUid(0x0020, 0x000e);
const gdcm::Tag kImagePosition(0x0020, 0x0032);
const gdcm::Tag kImageOrientation(0x0020, 0x0037);
const gdcm::Tag kRows(0x0028, 0x0010);
const gdcm::Tag kColumns(0x0028, 0x0011);
const gdcm::Tag kPixelSpacing(0x0028, 0x0030);
const gdcm::Tag kRescaleIntercept(0x0028, 0x1052);
const gdcm::Tag kRescaleSlope(0x0028, 0x1053);
const gdcm::Tag kPixelData(0x7fe0, 0x0010);

// What the header of one slice says about where it belongs.
struct SliceHeader {
    std::string file;
    std::string seriesUid;
    std::string modality;
    unsigned columns = 0;
    unsigned rows = 0;
    std::vector<double> pixelSpacing;
    std::vector<double> position;
    std::vector<double> orientation;
    // True when this slice's Rescale Slope or Intercept would change the stored values; it is only
    // reported in the source text.
    bool rescaled = false;
    double along = 0.0;  // position along the slice normal
};

// The text of a string element with trailing spaces and NULs and leading spaces removed; empty
// when the element is absent or has no byte value, so an absent field and an empty one read the
// same.
std::string textValue(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
    if (!ds.FindDataElement(tag)) return "";
    const gdcm::ByteValue* bytes = ds.GetDataElement(tag).GetByteValue();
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
    // Each backslash ends one item; the bound begin <= size lets a value that ends in a backslash
    // produce a last empty item, which makes the whole value malformed.
    while (!text.empty() && begin <= text.size()) {
        size_t end = text.find('\\', begin);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(begin, end - begin);
        char* stop = nullptr;
        const double value = std::strtod(item.c_str(), &stop);
        // Spaces after a number are accepted; any other leftover character, an empty item or an
        // infinite or NaN value discards every number of the element, not just that item.
        while (stop && *stop == ' ')
            ++stop;
        if (item.empty() || !stop || *stop != '\0' || !std::isfinite(value)) return {};
        values.push_back(value);
        begin = end + 1;
    }
    return values;
}

// An unsigned short element (Rows, Columns), 0 when absent.
unsigned ushortValue(const gdcm::DataSet& ds, const gdcm::Tag& tag) {
    if (!ds.FindDataElement(tag)) return 0;
    const gdcm::ByteValue* bytes = ds.GetDataElement(tag).GetByteValue();
    if (!bytes || !bytes->GetPointer() || bytes->GetLength() < 2) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->GetPointer());
    return p[0] | (p[1] << 8);  // the headers read here are little endian
}

// Reads the header of one file; false when it is not a DICOM image.
bool readHeader(const std::string& file, SliceHeader& slice) {
    gdcm::Reader reader;
    reader.SetFileName(file.c_str());
    // Published before parsing so that an abort inside GDCM names this file; snprintf cuts paths
    // longer than the buffer's 4095 characters.
    std::snprintf(dicomFileBeingRead, sizeof dicomFileBeingRead, "%s", file.c_str());
    // Stops before the pixel data, so only the header is read here; the voxels are read later by
    // the imaging library.
    const bool read = reader.ReadUpToTag(kPixelData);
    dicomFileBeingRead[0] = '\0';
    if (!read) return false;
    const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
    slice.file = file;
    slice.columns = ushortValue(ds, kColumns);
    slice.rows = ushortValue(ds, kRows);
    // A file without Rows or Columns counts as not being an image, which sends it to skipped or to
    // a refusal in collectSlices.
    if (slice.columns == 0 || slice.rows == 0) return false;
    slice.seriesUid = textValue(ds, kSeriesUid);
    slice.modality = textValue(ds, kModality);
    slice.pixelSpacing = decimals(ds, kPixelSpacing);
    slice.position = decimals(ds, kImagePosition);
    slice.orientation = decimals(ds, kImageOrientation);
    const std::vector<double> slope = decimals(ds, kRescaleSlope);
    const std::vector<double> intercept = decimals(ds, kRescaleIntercept);
    // A missing field, a slope of 1 or a slope of 0 leaves the slope out, and an intercept of 0
    // leaves the intercept out; slope 1 with intercept -1024 sets the flag through the intercept.
    slice.rescaled = (slope.size() == 1 && slope[0] != 0.0 && slope[0] != 1.0) ||
                     (intercept.size() == 1 && intercept[0] != 0.0);
    return true;
}

// A number with a noun that gets an s unless n is 1: count(1, "file") is "1 file", count(3,
// "file") is "3 files".
std::string count(size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// True when both have the same length and every pair differs by at most tolerance; two empty
// vectors compare equal, so slices that all lack a field pass.
bool nearlyEqual(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// The DICOM image headers of the inputs; files of a directory that are not DICOM images are
// counted in `skipped`, a listed file that is not one is refused.
std::vector<SliceHeader> collectSlices(const std::vector<std::string>& inputs, bool fromDirectory,
                                       size_t& skipped) {
    // Listed files keep the order given; a directory's regular files are collected and sorted by
    // path, and subdirectories are not entered.
    std::vector<std::string> files = inputs;
    if (fromDirectory) {
        files.clear();
        std::error_code error;
        for (fs::directory_iterator it(inputs[0], error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file()) files.push_back(it->path().string());
        }
        // The loop stops at the first listing error, which then refuses the whole import.
        if (error) throw ImportError(inputs[0] + ": cannot list the directory: " + error.message());
        std::sort(files.begin(), files.end());
    }
    std::vector<SliceHeader> slices;
    skipped = 0;
    for (const std::string& file : files) {
        // Only listed files are probed: an unopenable listed file gets its own message, while an
        // unreadable one in a directory just counts as skipped.
        if (!fromDirectory) {
            std::FILE* probe = std::fopen(file.c_str(), "rb");
            if (!probe) throw ImportError(file + ": cannot open the file");
            std::fclose(probe);
        }
        SliceHeader slice;
        if (readHeader(file, slice)) {
            slices.push_back(std::move(slice));
        } else if (fromDirectory) {
            ++skipped;
        } else {
            // A single listed file that is not DICOM may have been meant as NIfTI, so the message
            // names both formats.
            throw ImportError(file +
                              (files.size() == 1
                                   ? ": neither a DICOM image nor a NIfTI-1 file (.nii, .nii.gz)"
                                   : ": not a DICOM image file"));
        }
    }
    return slices;
}

// Refuses slices that do not form one volume, naming the reason.
void checkSeries(std::vector<SliceHeader>& slices, const std::string& where) {
    // Expects a non-empty list; readDicomSeries refuses an empty one before calling this.
    const SliceHeader& first = slices.front();
    // An empty Series UID counts as one more value, so files without it are accepted only together
    // with other files without it.
    std::set<std::string> series;
    for (const SliceHeader& s : slices)
        series.insert(s.seriesUid);
    if (series.size() > 1) {
        throw ImportError(where + ": the files belong to " + std::to_string(series.size()) +
                          " different series; pass the files of one series");
    }
    // Every slice is compared with the first, whose file is named in each message; spacing and
    // orientation must agree within 0.001.
    for (const SliceHeader& s : slices) {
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
    // Positions are checked only when the orientation has its six numbers and there are at least
    // two slices.
    if (first.orientation.size() != 6 || slices.size() < 2) return;
    const double* r = first.orientation.data();
    const double* c = r + 3;
    // The slice normal is the cross product of the row direction r and the column direction c; for
    // the orientation 1\0\0\0\1\0 it is (0, 0, 1), so along is the z of each position.
    const double n[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2],
                         r[0] * c[1] - r[1] * c[0]};
    for (SliceHeader& s : slices) {
        if (s.position.size() != 3) continue;  // the reader names what is missing
        s.along = s.position[0] * n[0] + s.position[1] * n[1] + s.position[2] * n[2];
    }
    std::vector<const SliceHeader*> sorted;
    for (const SliceHeader& s : slices)
        sorted.push_back(&s);
    // Pointers are sorted so that slices keeps its order; stable_sort keeps equal positions in
    // file order, which decides which two files the message names.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SliceHeader* a, const SliceHeader* b) {
        return a->along < b->along;
    });
    for (size_t i = 1; i < sorted.size(); ++i) {
        // After sorting, neighbours closer than 0.001 along the normal count as the same slice;
        // with positions 0, 2.5 and 2.5 the two files at 2.5 are named.
        if (sorted[i]->along - sorted[i - 1]->along < 1e-3) {
            throw ImportError(where + ": " + sorted[i - 1]->file + " and " + sorted[i]->file +
                              " lie at the same position; the series repeats slices");
        }
    }
}

// A directory holding links to the given files, removed when it goes out of scope: the imaging
// library reads a series from a directory.
class LinkDirectory {
  public:
    explicit LinkDirectory(const std::vector<std::string>& files) {
        // mkdtemp replaces the six Xs in place and creates the directory, so pattern holds the
        // real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "ctimport-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw ImportError("cannot create a temporary directory for the DICOM files");
        path_ = pattern;
        for (size_t n = 0; n < files.size(); ++n) {
            std::error_code error;
            // Links are named slice0.dcm, slice1.dcm and so on in input order and point at
            // absolute paths, so they resolve from inside the temporary directory.
            const fs::path link = fs::path(path_) / ("slice" + std::to_string(n) + ".dcm");
            fs::create_symlink(fs::absolute(files[n], error), link, error);
            if (error) throw ImportError(files[n] + ": cannot link the file: " + error.message());
        }
    }
    ~LinkDirectory() {
        std::error_code error;
        // remove_all deletes the links themselves, not the files they point to; errors are ignored
        // because a destructor cannot report them.
        fs::remove_all(path_, error);
    }
    LinkDirectory(const LinkDirectory&) = delete;
    LinkDirectory& operator=(const LinkDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Voxels and geometry of the checked series, from the imaging library.
Scan readSeries(const std::vector<std::string>& inputs, bool fromDirectory,
                const std::string& where) {
    // During the full read the buffer holds the directory or "the DICOM files" rather than one
    // file, since the library reads all slices in one call.
    std::snprintf(dicomFileBeingRead, sizeof dicomFileBeingRead, "%s", where.c_str());
    ScanResult read;
    if (fromDirectory) {
        read = readScan(inputs[0]);
    } else {
        // The link directory lives only for this block, so it is removed as soon as readScan has
        // returned.
        const LinkDirectory links(inputs);
        read = readScan(links.path());
        // A message that begins with the temporary path gets that prefix replaced by where:
        // "/tmp/ctimport-ab12cd/slice3.dcm: ..." becomes "the DICOM files/slice3.dcm: ...".
        if (!read.ok() && read.error.rfind(links.path(), 0) == 0)
            read.error = where + read.error.substr(links.path().size());
    }
    dicomFileBeingRead[0] = '\0';
    if (!read.ok()) throw ImportError(read.error);
    return read.scan;
}

}  // namespace

// Starts empty, and stays so until a read publishes a path.
char dicomFileBeingRead[4096] = "";

ImportedScan readDicomSeries(const std::vector<std::string>& inputs) {
    // GDCM's debug, warning and error traces are silenced; problems reach the user as ImportError
    // messages instead.
    gdcm::Trace::DebugOff();
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();

    // Only a single input that is a directory is read as a directory; with several inputs each one
    // is handled as a file.
    const bool fromDirectory = inputs.size() == 1 && fs::is_directory(inputs[0]);
    const std::string where = fromDirectory ? inputs[0] : "the DICOM files";
    size_t skipped = 0;
    std::vector<SliceHeader> slices = collectSlices(inputs, fromDirectory, skipped);
    // Empty means not one readable image; the skipped count tells whether the directory held other
    // files, as in "no DICOM image files (2 other files)".
    if (slices.empty()) {
        throw ImportError(where + ": no DICOM image files" +
                          (skipped ? " (" + count(skipped, "other file") + ")" : ""));
    }
    checkSeries(slices, where);

    ImportedScan result;
    // The voxels are read only after every header check has passed.
    result.scan = readSeries(inputs, fromDirectory, where);
    const SliceHeader& first = slices.front();
    // Rescaled if any slice, not only the first, has a rescale that changes values.
    const bool rescaled =
        std::any_of(slices.begin(), slices.end(), [](const SliceHeader& s) { return s.rescaled; });
    const std::string modality = first.modality.empty() ? "unknown modality" : first.modality;
    result.source = "DICOM series (" + modality + ", " + count(slices.size(), "file") +
                    (rescaled ? ", rescaled" : "") + ")";
    if (skipped) {
        result.warnings.push_back("skipped " + count(skipped, "file") +
                                  " that are not DICOM images");
    }
    // The first slice's modality decides the warning; a missing modality warns too, as "modality
    // unknown modality: ...".
    if (first.modality != "CT") {
        result.warnings.push_back("modality " + modality +
                                  ": the values are written as stored, not Hounsfield units");
    }
    return result;
}
