#include "imaging/scan_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include <gdcmScanner.h>
#include <gdcmTrace.h>
#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkStreamingImageFilter.h>
#include <itkUnaryFunctorImageFilter.h>

#include "imaging/data_file_check.h"
#include "imaging/dicom_check.h"
#include "imaging/error_line.h"
#include "imaging/gzip_inflate.h"
#include "imaging/hu_from_float.h"
#include "imaging/nifti_name.h"
#include "imaging/nifti_voxels.h"
#include "imaging/slice_progress.h"

namespace {

using FloatImage = itk::Image<float, 3>;

// A stored value in HU as int16 (huFromFloat), as a functor for ITK's filter.
struct HuFromFloat {
    int16_t operator()(float v) const { return huFromFloat(v); }
    bool operator==(const HuFromFloat&) const { return true; }
    bool operator!=(const HuFromFloat&) const { return false; }
};

// Converts the reader's float output slab by slab, so that a reader that can stream (MetaImage,
// DICOM series) never holds a float copy of the whole scan.
template <class Reader>
ScanImage::Pointer readAsHu(Reader* reader) {
    using Convert = itk::UnaryFunctorImageFilter<FloatImage, ScanImage, HuFromFloat>;
    auto convert = Convert::New();
    convert->SetInput(reader->GetOutput());
    auto stream = itk::StreamingImageFilter<ScanImage, ScanImage>::New();
    stream->SetInput(convert->GetOutput());
    stream->SetNumberOfStreamDivisions(16);
    stream->Update();
    ScanImage::Pointer image = stream->GetOutput();
    image->DisconnectPipeline();
    return image;
}

// Why the header an ImageIO has read cannot give a scalar 3-D scan ("" when it can).
std::string checkHeader(const itk::ImageIOBase& io) {
    const unsigned dims = io.GetNumberOfDimensions();
    if (dims < 2) return "holds no image of two or three dimensions";
    for (unsigned d = 3; d < dims; ++d)
        if (io.GetDimensions(d) > 1)
            return "holds " + std::to_string(dims) + "-D data (" +
                   std::to_string(io.GetDimensions(d)) + " along axis " + std::to_string(d + 1) +
                   "); only a single 3-D volume can be read";
    if (io.GetNumberOfComponents() != 1 || io.GetPixelType() != itk::IOPixelEnum::SCALAR)
        return "has pixels of " + std::to_string(io.GetNumberOfComponents()) + " components (" +
               itk::ImageIOBase::GetPixelTypeAsString(io.GetPixelType()) +
               "); only scalar CT values can be read";
    if (io.GetComponentType() == itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE)
        return "has an unknown voxel type";
    for (unsigned d = 0; d < dims && d < 3; ++d) {
        if (io.GetDimensions(d) < 1) return "has an empty image";
        const double s = io.GetSpacing(d);
        if (!std::isfinite(s) || s <= 0.0)
            return "has a voxel spacing that is zero, negative or not a number";
    }
    return "";
}

// What the header an ImageIO has read promises; `slices` multiplies the third axis (the files
// of a DICOM series).
ScanExtent extentOf(const itk::ImageIOBase& io, int64_t slices, bool streamed, bool readerCopy) {
    ScanExtent e;
    for (unsigned d = 0; d < 3; ++d)
        e.size[d] = d < io.GetNumberOfDimensions() ? static_cast<int64_t>(io.GetDimensions(d)) : 1;
    e.size[2] *= slices;
    e.storedBytes = static_cast<int32_t>(io.GetComponentSize());
    e.int16 = io.GetComponentType() == itk::IOComponentEnum::SHORT;
    e.streamed = streamed;
    e.readerCopy = readerCopy;
    for (unsigned d = 0; d < 3; ++d) {
        e.geometry.size[d] = static_cast<int32_t>(std::min<int64_t>(e.size[d], INT32_MAX));
        if (d >= io.GetNumberOfDimensions()) continue;
        e.geometry.spacing[d] = io.GetSpacing(d);
        e.geometry.origin[d] = io.GetOrigin(d);
        const std::vector<double> column = io.GetDirection(d);
        for (unsigned r = 0; r < 3 && r < column.size(); ++r)
            e.geometry.direction[r][d] = column[r];
    }
    return e;
}

std::string metaString(const itk::MetaDataDictionary& dict, const std::string& key) {
    std::string value;
    itk::ExposeMetaData<std::string>(dict, key, value);
    return value;
}

// The geometry check on what a reader produced, then the scan.
ScanResult finish(ScanImage::Pointer image, const std::string& path) {
    ScanResult result;
    result.scan.image = image;
    const std::string fault = checkGeometry(scanGeometry(result.scan));
    if (!fault.empty()) {
        result.scan.image = nullptr;
        result.error = path + ": " + fault;
    }
    return result;
}

// The scan from voxels converted to HU without the library (a compressed file's while checking
// it, or an uncompressed NIfTI file's read alone): the geometry as ITK's reader gives it from the
// header, the buffer the image's own. Null when ITK's image would not hold as many voxels.
ScanImage::Pointer imageFromConverted(const itk::ImageIOBase::Pointer& io, const std::string& path,
                                      ScanBuffer& hu, size_t converted) {
    auto reader = itk::ImageFileReader<ScanImage>::New();
    reader->SetImageIO(io);
    reader->SetFileName(path);
    reader->UpdateOutputInformation();
    ScanImage* info = reader->GetOutput();
    const size_t count = info->GetLargestPossibleRegion().GetNumberOfPixels();
    if (count != converted) return nullptr;
    auto image = ScanImage::New();
    image->CopyInformation(info);
    image->SetRegions(info->GetLargestPossibleRegion());
    image->SetPixelContainer(hu.release(count));
    return image;
}

// The geometry and size ITK's reader gives the file, as imageFromConverted's image has them,
// without voxels.
ScanImage::Pointer layoutOf(const itk::ImageIOBase::Pointer& io, const std::string& path) {
    auto reader = itk::ImageFileReader<ScanImage>::New();
    reader->SetImageIO(io);
    reader->SetFileName(path);
    reader->UpdateOutputInformation();
    auto layout = ScanImage::New();
    layout->CopyInformation(reader->GetOutput());
    layout->SetRegions(reader->GetOutput()->GetLargestPossibleRegion());
    return layout;
}

// progress told of the values of a compressed NIfTI file as they are converted: a view of
// `layout` over their memory, then the values final.
VoxelProgress voxelProgress(SliceProgress* progress, const ScanImage::Pointer& layout) {
    VoxelProgress told;
    if (!progress || !layout) return told;
    told.start = [progress, layout](const int16_t* hu, size_t count,
                                    std::shared_ptr<const void> share) {
        if (layout->GetLargestPossibleRegion().GetNumberOfPixels() != count) return;
        auto view = ScanImage::New();
        view->CopyInformation(layout);
        view->SetRegions(layout->GetLargestPossibleRegion());
        // Read only: the view's voxels are never written through it.
        view->GetPixelContainer()->SetImportPointer(const_cast<int16_t*>(hu), count, false);
        progress->start(view, std::move(share));
    };
    told.converted = [progress](size_t values) { progress->converted(values); };
    return told;
}

ScanResult readImageFile(const std::string& named, const ScanAdmission& admit, bool checkOnly,
                         bool ownReading, SliceProgress* progress) {
    ScanResult result;
    // Messages name the file the user gave; reading goes through `path`.
    const UnambiguousNiftiPath unambiguous(named);
    if (!unambiguous.error().empty()) {
        result.error = named + ": " + unambiguous.error();
        return result;
    }
    const std::string& path = unambiguous.path();
    // The formats read, tried in this order; the first that recognises the file reads it.
    std::vector<itk::ImageIOBase::Pointer> candidates = {itk::NiftiImageIO::New().GetPointer(),
                                                         itk::NrrdImageIO::New().GetPointer(),
                                                         itk::MetaImageIO::New().GetPointer()};
    itk::ImageIOBase::Pointer io;
    for (auto& candidate : candidates)
        if (candidate->CanReadFile(path.c_str())) {
            io = candidate;
            break;
        }
    if (!io) {
        if (itk::GDCMImageIO::New()->CanReadFile(path.c_str()))
            result.error = named + ": is a DICOM file; give the directory of its series";
        else
            result.error = named + ": unreadable or not a NIfTI, NRRD or MetaImage file";
        // The NIfTI library reads a small compressed file whole and gives up on a broken one.
        MappedFile file;
        if (!splitNiftiName(named).ext.empty() && file.open(named).empty() && file.size() >= 2 &&
            file.data()[0] == 0x1f && file.data()[1] == 0x8b) {
            NiftiVoxels voxels;
            const std::string fault = checkNiftiVoxels(named, &voxels);
            if (!fault.empty()) result.error = named + ": " + fault;
        }
        return result;
    }
    const bool nifti = dynamic_cast<itk::NiftiImageIO*>(io.GetPointer()) != nullptr;
    NiftiHeader header;
    if (nifti) {
        const std::string geometry = checkNiftiGeometry(named, &header);
        if (!geometry.empty()) {
            result.error = named + ": " + geometry;
            return result;
        }
    }
    io->SetFileName(path);
    io->ReadImageInformation();
    std::string fault = checkHeader(*io);
    // Weighed after the data checks, which only compare lengths, except for a compressed file
    // whose check inflates it whole. A NIfTI file of the usual scalar types becomes the scan
    // here, converted from the stored values (inflated, or read alone), as does an NRRD or
    // MetaImage file's compressed data of those types; any other is read by ITK's readers (a NIfTI
    // file by the NIfTI library, which holds its own copy of the stored values beside the scan).
    const bool compressed = named.size() > 3 && named[named.size() - 3] == '.' &&
                            (named[named.size() - 2] | 0x20) == 'g' &&
                            (named[named.size() - 1] | 0x20) == 'z';
    const bool nrrd = dynamic_cast<itk::NrrdImageIO*>(io.GetPointer()) != nullptr;
    const bool own =
        ownReading && io->GetNumberOfDimensions() == 3 && io->GetNumberOfComponents() == 1;
    const NiftiDirectRead direct =
        nifti && own ? niftiDirectRead(named, header) : NiftiDirectRead{};
    const bool meta = dynamic_cast<itk::MetaImageIO*>(io.GetPointer()) != nullptr;
    const DirectRead dataDirect = nrrd && own   ? nrrdDirectRead(named)
                                  : meta && own ? metaImageDirectRead(named)
                                                : DirectRead{};
    ScanExtent extent = extentOf(*io, 1, io->CanStreamRead(), nifti && !direct.direct);
    extent.direct = direct.direct || dataDirect.direct;
    extent.heldBytes = direct.direct ? direct.heldBytes : dataDirect.heldBytes;
    const bool weighFirst = (nifti && compressed) || dataDirect.direct;
    if (fault.empty() && admit && weighFirst) fault = admit(extent);
    NiftiVoxels voxels;
    // The slices of a compressed file's values are told of as they are converted.
    const bool stepped =
        progress && fault.empty() && nifti && compressed && direct.direct && !checkOnly;
    const VoxelProgress told = voxelProgress(progress, stepped ? layoutOf(io, path) : nullptr);
    if (fault.empty() && nifti)
        fault = checkNiftiVoxels(named, &voxels, direct.direct, stepped ? &told : nullptr);
    ConvertedVoxels converted;
    ConvertedVoxels* into = dataDirect.direct && !checkOnly ? &converted : nullptr;
    if (fault.empty() && nrrd) fault = checkNrrdData(named, into);
    if (fault.empty() && meta) fault = checkMetaImageData(named, into);
    if (fault.empty() && nifti) {
        const auto& dict = io->GetMetaDataDictionary();
        if (metaString(dict, "qform_code_name") == "NIFTI_XFORM_UNKNOWN" &&
            metaString(dict, "sform_code_name") == "NIFTI_XFORM_UNKNOWN")
            fault = "has no geometry (neither qform nor sform is set)";
    }
    if (fault.empty() && admit && !weighFirst) fault = admit(extent);
    if (fault.empty() && checkOnly) fault = checkGeometry(extent.geometry);
    if (!fault.empty() || checkOnly) {
        if (!fault.empty()) result.error = named + ": " + fault;
        return result;
    }
    if (direct.direct) {
        fault = readNiftiVoxelsDirectly(named, &voxels);
        if (!fault.empty()) {
            result.error = named + ": " + fault;
            return result;
        }
        if (voxels.hu) {
            ScanImage::Pointer image = imageFromConverted(io, path, voxels.hu, voxels.count);
            if (image) return finish(image, named);
        }
        voxels.hu = ScanBuffer();
    }
    if (converted.hu) {
        ScanImage::Pointer image = imageFromConverted(io, path, converted.hu, converted.count);
        if (image) return finish(image, named);
        converted.hu = ScanBuffer();
    }
    if (io->GetComponentType() == itk::IOComponentEnum::SHORT) {
        auto reader = itk::ImageFileReader<ScanImage>::New();
        reader->SetImageIO(io);
        reader->SetFileName(path);
        reader->Update();
        ScanImage::Pointer image = reader->GetOutput();
        image->DisconnectPipeline();
        return finish(image, named);
    }
    auto reader = itk::ImageFileReader<FloatImage>::New();
    reader->SetImageIO(io);
    reader->SetFileName(path);
    return finish(readAsHu(reader.GetPointer()), named);
}

bool parseNumbers(const char* text, double* out, int count) {
    if (!text) return false;
    std::string s(text);
    for (char& c : s)
        if (c == '\\') c = ' ';
    std::istringstream in(s);
    for (int n = 0; n < count; ++n)
        if (!(in >> out[n]) || !std::isfinite(out[n])) return false;
    return true;
}

// Why the slices, in reading order, do not lie evenly spaced along one line with one
// orientation ("" when they do).
std::string checkSlicePositions(const std::vector<std::string>& files) {
    const gdcm::Tag position(0x0020, 0x0032), orientation(0x0020, 0x0037);
    gdcm::Scanner scanner;
    scanner.AddTag(position);
    scanner.AddTag(orientation);
    if (!scanner.Scan(files)) return "cannot read the DICOM files";
    std::vector<std::array<double, 3>> points(files.size());
    std::array<double, 6> firstOrientation{};
    for (size_t n = 0; n < files.size(); ++n) {
        std::array<double, 6> o{};
        if (!parseNumbers(scanner.GetValue(files[n].c_str(), position), points[n].data(), 3) ||
            !parseNumbers(scanner.GetValue(files[n].c_str(), orientation), o.data(), 6))
            return "has no geometry: " + files[n] +
                   " lacks ImagePositionPatient or ImageOrientationPatient";
        if (n == 0) firstOrientation = o;
        for (int c = 0; c < 6; ++c)
            if (std::fabs(o[c] - firstOrientation[c]) > 1e-4)
                return "has slices of different orientations; they do not form one volume";
    }
    if (files.size() < 2) return "";
    const size_t steps = files.size() - 1;
    double step[3], length = 0.0;
    for (int a = 0; a < 3; ++a) {
        step[a] = (points[steps][a] - points[0][a]) / static_cast<double>(steps);
        length += step[a] * step[a];
    }
    length = std::sqrt(length);
    if (!(length > 1e-6)) return "has slices that all lie at one position";
    // Positions are stored as decimal text: allow 1% of the spacing for its rounding.
    for (size_t n = 0; n < steps; ++n) {
        double deviation = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double d = points[n + 1][a] - points[n][a] - step[a];
            deviation += d * d;
        }
        if (std::sqrt(deviation) > 0.01 * length)
            return "has slices that are missing, repeated or unevenly spaced (after " + files[n] +
                   "); they do not form one volume";
    }
    return "";
}

// Symbolic links to `files` alone in a private temporary directory (none when `files` is
// empty), removed again at destruction.
class PrivateLinks {
  public:
    explicit PrivateLinks(const std::vector<std::string>& files) {
        if (files.empty()) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/landmark-dicom.XXXXXX";
        if (!mkdtemp(dir.data())) {
            error_ = std::string("no private directory for its DICOM files (") +
                     std::strerror(errno) + ")";
            return;
        }
        dir_ = dir;
        for (const std::string& f : files) {
            std::error_code ec;
            const std::string name = std::filesystem::path(f).filename().string();
            std::filesystem::create_symlink(std::filesystem::absolute(f, ec), dir_ + "/" + name,
                                            ec);
            if (ec) {
                error_ = "no private link to " + f + " (" + ec.message() + ")";
                return;
            }
            original_[name] = f;
        }
    }
    ~PrivateLinks() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PrivateLinks(const PrivateLinks&) = delete;
    PrivateLinks& operator=(const PrivateLinks&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& error() const { return error_; }
    // The files the links in `names` stand for (`names` as they are without links).
    std::vector<std::string> originals(std::vector<std::string> names) const {
        if (dir_.empty()) return names;
        for (std::string& n : names) {
            const auto it = original_.find(std::filesystem::path(n).filename().string());
            if (it != original_.end()) n = it->second;
        }
        return names;
    }

  private:
    std::string dir_, error_;
    std::map<std::string, std::string> original_;
};

ScanResult readDicomDirectory(const std::string& dir, const ScanAdmission& admit, bool checkOnly) {
    ScanResult result;
    // The DICOM library allocates whatever an element claims and stops the process on some
    // malformed files: it is shown only files whose elements were walked and found sound.
    std::vector<std::string> accepted;
    size_t skipped = 0;
    const std::string screenFault = screenDicomDirectory(dir, &accepted, &skipped);
    if (!screenFault.empty()) {
        result.error = dir + ": " + screenFault;
        return result;
    }
    if (accepted.empty()) {
        result.error = dir + ": holds no DICOM series";
        return result;
    }
    const PrivateLinks links(skipped > 0 ? accepted : std::vector<std::string>{});
    if (!links.error().empty()) {
        result.error = dir + ": " + links.error();
        return result;
    }
    auto names = itk::GDCMSeriesFileNames::New();
    // Series details split one series UID by orientation and slice size, so slices that
    // cannot share a grid show as separate series.
    names->SetUseSeriesDetails(true);
    names->SetDirectory(links.dir().empty() ? dir : links.dir());
    const std::vector<std::string> series = names->GetSeriesUIDs();
    if (series.empty()) {
        result.error = dir + ": holds no DICOM series";
        return result;
    }
    if (series.size() > 1) {
        result.error = dir + ": holds " + std::to_string(series.size()) +
                       " DICOM series (or slices that do not form one volume); give a "
                       "directory with one";
        return result;
    }
    const std::vector<std::string> files = links.originals(names->GetFileNames(series[0]));
    if (files.empty()) {
        result.error = dir + ": holds no DICOM series";
        return result;
    }
    std::string fault = checkDicomSeriesFiles(files);
    if (!fault.empty()) {
        result.error = dir + ": " + fault;
        return result;
    }
    fault = checkSlicePositions(files);
    if (!fault.empty()) {
        result.error = dir + ": " + fault;
        return result;
    }
    auto io = itk::GDCMImageIO::New();
    io->SetFileName(files[0]);
    io->ReadImageInformation();
    const std::string header = checkHeader(*io);
    if (!header.empty()) {
        result.error = dir + ": " + files[0] + " " + header;
        return result;
    }
    // Slices are read file by file.
    const ScanExtent extent = extentOf(*io, static_cast<int64_t>(files.size()), true, false);
    std::string refused = admit ? admit(extent) : "";
    if (refused.empty() && checkOnly) refused = checkGeometry(extent.geometry);
    if (!refused.empty() || checkOnly) {
        if (!refused.empty()) result.error = dir + ": " + refused;
        return result;
    }
    if (io->GetComponentType() == itk::IOComponentEnum::SHORT) {
        auto reader = itk::ImageSeriesReader<ScanImage>::New();
        reader->SetImageIO(io);
        reader->SetFileNames(files);
        reader->ForceOrthogonalDirectionOff();
        reader->Update();
        ScanImage::Pointer image = reader->GetOutput();
        image->DisconnectPipeline();
        return finish(image, dir);
    }
    auto reader = itk::ImageSeriesReader<FloatImage>::New();
    reader->SetImageIO(io);
    reader->SetFileNames(files);
    reader->ForceOrthogonalDirectionOff();
    return finish(readAsHu(reader.GetPointer()), dir);
}

ScanResult readAny(const std::string& path, const ScanAdmission& admit, bool checkOnly,
                   bool ownReading, SliceProgress* progress) {
    // However the read ends, whoever waits for its slices wakes.
    struct EndProgress {
        SliceProgress* progress;
        ~EndProgress() {
            if (progress) progress->end();
        }
    } endProgress{progress};
    // ITK reports some doubts (uneven slices, odd headers) as warnings on the console; this
    // library returns its faults instead.
    itk::Object::GlobalWarningDisplayOff();
    gdcm::Trace::WarningOff();
    gdcm::Trace::DebugOff();
    ScanResult result;
    try {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            result.error = path + ": no such file or directory";
            return result;
        }
        if (S_ISDIR(info.st_mode)) return readDicomDirectory(path, admit, checkOnly);
        // A FIFO or device would block or never end.
        if (!S_ISREG(info.st_mode)) {
            result.error = path + ": is neither a regular file nor a directory";
            return result;
        }
        return readImageFile(path, admit, checkOnly, ownReading, progress);
    } catch (const itk::ExceptionObject& e) {
        result.error = path + ": cannot be read: " + oneLine(e.GetDescription());
    } catch (const std::bad_alloc&) {
        result.error = path + ": cannot be read: out of memory";
    } catch (const std::exception& e) {
        result.error = path + ": cannot be read: " + e.what();
    }
    result.scan.image = nullptr;
    return result;
}

}  // namespace

ScanResult readScan(const std::string& path, const ScanAdmission& admit, bool checkOnly,
                    SliceProgress* progress) {
    return readAny(path, admit, checkOnly, true, progress);
}

ScanResult readScanThroughLibrary(const std::string& path) {
    return readAny(path, nullptr, false, false, nullptr);
}
