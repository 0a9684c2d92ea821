/*
 * Writes a scan as NIfTI in a fixed order. AtomicOutput provides a temporary name, ITK's NIfTI
 * writer fills that file by name, the file is flushed with fsync, and commit puts it in place.
 * Each step stops at its first error and returns that error as one line.
 */
#include "imaging/scan_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include "formats/atomic_output.h"
#include "imaging/error_line.h"

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Flushes a file some library wrote by name to disk.
std::string syncFile(const std::string& path) {
    // The file is opened again by name because ITK writes it through its own handle. fsync on a
    // read-only descriptor still flushes the file's data.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) {
        // errno is read before close, which could change it.
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return "cannot write " + path + ": " + why;
    }
    ::close(fd);
    return "";
}

}  // namespace

std::string writeScan(const Scan& scan, const std::string& path) {
    std::string suffix;
    if (endsWith(path, ".nii.gz"))
        suffix = ".nii.gz";
    else if (endsWith(path, ".nii"))
        suffix = ".nii";
    else
        return path + ": a scan is written as NIfTI; the name must end in .nii or .nii.gz";
    if (!scan.image) return path + ": there is no scan to write";

    AtomicOutput out(path, suffix);
    std::string error;
    // The temporary is only opened and closed here. ITK then writes it by name.
    if (!out.open(error) || !out.close(error)) return error;
    try {
        auto writer = itk::ImageFileWriter<ScanImage>::New();
        writer->SetImageIO(itk::NiftiImageIO::New());
        writer->SetInput(scan.image);
        writer->SetFileName(out.tempPath());
        // Compression follows the suffix: ".nii.gz" gives gzip output and ".nii" gives plain
        // output.
        writer->SetUseCompression(suffix == ".nii.gz");
        writer->Update();
    } catch (const itk::ExceptionObject& e) {
        return path + ": cannot write: " + oneLine(e.GetDescription());
    } catch (const std::bad_alloc&) {
        return path + ": cannot write: out of memory";
    }
    // The flush comes before commit, so the name never points at data still in the cache.
    error = syncFile(out.tempPath());
    if (!error.empty()) return error;
    if (!out.commit(error)) return error;
    return "";
}
