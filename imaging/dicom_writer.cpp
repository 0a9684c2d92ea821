/*
 * Writes a scan as a CT DICOM series, one file per slice, into a directory that appears only once
 * it is complete. writeDicomSeries checks the UIDs and the target, then builds the files in a
 * temporary directory beside the target. Each slice is written through writeSlice, which sets the
 * tags from DicomSeriesInfo and writes via ITK's GDCM writer, and is then fsynced. The directory
 * is then renamed into place and its parent synced. If anything fails before the rename,
 * TempDirectory's destructor removes the partial directory.
 */
#include "imaging/dicom_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include <itkGDCMImageIO.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>

#include "imaging/error_line.h"

namespace fs = std::filesystem;

namespace {

// Room left in a 64-character UID for ".N" with up to six digits of N.
constexpr size_t kMaxBaseUid = 64 - 7;

// Accepts digits in dot-separated groups, with no leading, trailing or doubled dot and at most 57
// characters: "1.2.3" passes while "1..2" and "1.2." fail. Because the last character is never
// '.', uid[i + 1] is read only where a next character exists.
bool isUid(const std::string& uid) {
    if (uid.empty() || uid.size() > kMaxBaseUid || uid.front() == '.' || uid.back() == '.')
        return false;
    for (size_t i = 0; i < uid.size(); ++i) {
        const char c = uid[i];
        if (c == '.' ? uid[i + 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

// Decimal text that reads back as the same double.
std::string exactNumber(double v) {
    // Seventeen significant digits are enough for any double to read back exactly, so 0.1 is
    // written as "0.10000000000000001".
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The file is reopened after ITK has written and closed it, and fsynced so its data is on disk
// before the directory is renamed. errno is read before close, which could change it.
std::string syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return "cannot write " + path + ": " + why;
    }
    ::close(fd);
    return "";
}

// A temporary directory removed on destruction unless released.
struct TempDirectory {
    std::string path;
    // Removes the directory tree unless `path` has been cleared. Errors are ignored, since a
    // destructor cannot report them.
    ~TempDirectory() {
        if (path.empty()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void setTag(itk::MetaDataDictionary& dict, const char* tag, const std::string& value) {
    itk::EncapsulateMetaData<std::string>(dict, tag, value);
}

// Writes slice k of the scan to `path`.
void writeSlice(const Scan& scan, int32_t k, const DicomSeriesInfo& info, const std::string& path) {
    // A one-slice image with the scan's spacing and direction. Its origin is the physical position
    // of voxel (0, 0, k), so each file places its own slice.
    const ScanGeometry g = scanGeometry(scan);
    auto slice = ScanImage::New();
    ScanImage::SizeType size = {{itk::SizeValueType(g.size[0]), itk::SizeValueType(g.size[1]), 1}};
    slice->SetRegions(size);
    slice->SetSpacing(scan.image->GetSpacing());
    slice->SetDirection(scan.image->GetDirection());
    const Point p = scanIndexToPhysical(scan, {0.0, 0.0, double(k)});
    ScanImage::PointType origin;
    origin[0] = p.x;
    origin[1] = p.y;
    origin[2] = p.z;
    slice->SetOrigin(origin);
    slice->Allocate();
    const size_t sliceVoxels = size_t(g.size[0]) * size_t(g.size[1]);
    // The buffer runs x fastest, then y, so slice k starts k x columns x rows values in.
    const int16_t* from = scan.image->GetBufferPointer() + sliceVoxels * size_t(k);
    std::copy(from, from + sliceVoxels, slice->GetBufferPointer());

    auto& dict = slice->GetMetaDataDictionary();
    // Instance numbers and instance UIDs count from 1, so slice 0 gets number "1" and UID
    // seriesUid + ".1".
    const std::string number = std::to_string(k + 1);
    setTag(dict, "0008|0016", "1.2.840.10008.5.1.4.1.1.2");  // CT image storage
    setTag(dict, "0008|0018", info.seriesUid + "." + number);
    setTag(dict, "0008|0060", "CT");
    setTag(dict, "0008|0070", "landmark phantom");
    setTag(dict, "0008|103e", info.description);
    setTag(dict, "0010|0010", info.patientName);
    setTag(dict, "0010|0020", info.patientId);
    setTag(dict, "0020|000d", info.studyUid);
    setTag(dict, "0020|000e", info.seriesUid);
    // The ".0" suffix cannot collide with an instance UID, since those start at ".1".
    setTag(dict, "0020|0052", info.seriesUid + ".0");  // frame of reference
    setTag(dict, "0020|0010", "1");
    setTag(dict, "0020|0011", "1");
    setTag(dict, "0020|0012", "1");
    setTag(dict, "0020|0013", number);
    // Both slice thickness and spacing between slices are taken from the z spacing.
    setTag(dict, "0018|0050", exactNumber(g.spacing[2]));
    setTag(dict, "0018|0088", exactNumber(g.spacing[2]));
    setTag(dict, "0028|0004", "MONOCHROME2");
    // An intercept of 0 and a slope of 1 make the stored values the HU themselves.
    setTag(dict, "0028|1052", "0");
    setTag(dict, "0028|1053", "1");
    setTag(dict, "0028|1054", "HU");
    // The same dates and times in every file: converters split a series whose slices differ.
    for (const char* date : {"0008|0012", "0008|0020", "0008|0021", "0008|0022", "0008|0023"})
        setTag(dict, date, info.date);
    for (const char* time : {"0008|0013", "0008|0030", "0008|0031", "0008|0032", "0008|0033"})
        setTag(dict, time, info.time);

    auto io = itk::GDCMImageIO::New();
    // This makes the writer use the UIDs set in the dictionary instead of generating its own.
    io->KeepOriginalUIDOn();
    auto writer = itk::ImageFileWriter<ScanImage>::New();
    writer->SetImageIO(io);
    writer->SetInput(slice);
    writer->SetFileName(path);
    // Failures surface as exceptions, which writeDicomSeries catches.
    writer->Update();
}

}  // namespace

std::string writeDicomSeries(const Scan& scan, const std::string& dir,
                             const DicomSeriesInfo& info) {
    if (!scan.image) return dir + ": there is no scan to write";
    if (!isUid(info.studyUid) || !isUid(info.seriesUid))
        return dir + ": the study and series UIDs must be dotted digits of at most " +
               std::to_string(kMaxBaseUid) + " characters";
    const ScanGeometry g = scanGeometry(scan);
    // Instance numbers go up to the slice count, and kMaxBaseUid leaves room for six digits after
    // the dot, so 999999 slices is the most.
    if (g.size[2] > 999999) return dir + ": too many slices for one series";

    std::string target = dir;
    // Trailing slashes are stripped so that the ".partial" sibling and the rename name the
    // directory itself. "/" alone is kept.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    std::error_code ec;
    // symlink_status makes a symlink at the target count as something that is not a directory, so
    // it is refused. An existing empty directory is allowed, and the rename replaces it.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status) || !fs::is_empty(target, ec) || ec)
            return dir + ": exists and is not an empty directory; a series is not written into it";
    }

    // Built beside its final place, so that the rename stays on one file system.
    TempDirectory temp;
    std::string pattern = target + ".partial-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return dir + ": cannot create a directory beside it: " + std::strerror(errno);
    // The path is recorded only once mkdtemp has succeeded, so the destructor removes only a
    // directory that was created here.
    temp.path = pattern;
    // Zero-padded names sort in slice order: 300 slices give slice_0000.dcm to slice_0299.dcm, and
    // more than 9999 slices use six digits.
    const int digits = g.size[2] > 9999 ? 6 : 4;
    try {
        for (int32_t k = 0; k < g.size[2]; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "slice_%0*d.dcm", digits, k);
            const std::string path = (fs::path(temp.path) / name).string();
            writeSlice(scan, k, info, path);
            const std::string error = syncFile(path);
            // An early return leaves the temporary directory to be removed by its destructor.
            if (!error.empty()) return error;
        }
    } catch (const itk::ExceptionObject& e) {
        return dir + ": cannot write the series: " + oneLine(e.GetDescription());
    } catch (const std::bad_alloc&) {
        return dir + ": cannot write the series: out of memory";
    }
    if (std::rename(temp.path.c_str(), target.c_str()) != 0)
        return dir + ": cannot move the series into place: " + std::strerror(errno);
    // Cleared so that the destructor no longer tries to remove anything now that the directory has
    // moved.
    temp.path.clear();
    // Makes the rename itself durable.
    const fs::path parent = fs::absolute(target).parent_path();
    // A failure to open or sync the parent is not reported, because the series is already in
    // place.
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
    return "";
}
