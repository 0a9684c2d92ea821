// ctimport: turns a CT scan in NIfTI-1 or DICOM into the detector's raw volume files.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dicom_series.h"
#include "import_error.h"
#include "raw_volume_output.h"
#include "scan_import.h"

namespace {

// Help text printed on --help or -h, which exit with 0 before any later argument is looked at.
const char* const kUsage =
    "usage: ctimport [--name BASE] INPUT... OUTDIR\n"
    "\n"
    "Reads a CT volume and writes OUTDIR/BASE_size.bin (dimX, dimY, dimZ as little-endian\n"
    "int32) and OUTDIR/BASE.bin (int16 Hounsfield units, x fastest), replacing existing files.\n"
    "BASE defaults to ct_001, the names the detector reads. OUTDIR is created if missing.\n"
    "\n"
    "INPUT is one of:\n"
    "  a NIfTI-1 file (.nii, .nii.gz, or a .hdr/.img pair): scl_slope/scl_inter applied when\n"
    "    set; of 4-D data the first volume is imported, with a warning;\n"
    "  a directory holding one DICOM series (its files; subdirectories are not searched;\n"
    "    files that are not DICOM images are skipped);\n"
    "  one or more DICOM files of one series.\n"
    "\n"
    "Values are rounded to the nearest integer and clamped to -32768..32767 (with a warning);\n"
    "NaN becomes -1024. Voxels are reordered so that x runs toward the patient's left,\n"
    "y toward the back and z toward the head; DICOM slices are ordered by position.\n"
    "\n"
    "options:\n"
    "  --name BASE  base name of the two output files (default ct_001)\n"
    "  --help       show this text\n";

// Status 2 marks a command-line mistake; refused inputs and failed writes exit with 1.
int usageError(const std::string& message) {
    std::fprintf(stderr, "ctimport: %s (see ctimport --help)\n", message.c_str());
    return 2;
}

}  // namespace

// GDCM ends the process with a failed assertion on some malformed files. Say which file, in the
// tool's own words, and exit with the status of any other refused input. Nothing has been written
// yet while a file is read.
extern "C" void stoppedByLibrary(int) {
    // Only write and _exit are used because stdio and exit are not among the calls POSIX allows in
    // a signal handler; a failed write is ignored, as nothing more could be done.
    auto put = [](const char* text) {
        if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
    };
    put("ctimport: ");
    // Falls back to "the input" when the abort comes while no DICOM read has published a path.
    put(dicomFileBeingRead[0] != '\0' ? dicomFileBeingRead : "the input");
    put(": the DICOM library gave up on malformed data\n");
    ::_exit(1);
}

int main(int argc, char** argv) {
    // Installed first so that any abort during the import, including one inside GDCM, goes through
    // the handler.
    std::signal(SIGABRT, stoppedByLibrary);
    std::string base = "ct_001";
    std::vector<std::string> positional;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options count only before "--"; after it every argument, even one starting with -, is
        // positional, and a lone "-" is positional anyway.
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && arg == "--name") {
            if (i + 1 >= argc) return usageError("--name needs a value");
            // The argc check catches a missing value, and the value taken may itself start with -.
            base = argv[++i];
        } else if (!optionsDone && arg.rfind("--name=", 0) == 0) {
            base = arg.substr(7);
        } else if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // The base name must stay inside the output directory, so slashes, "." and ".." are refused,
    // as is an empty --name=.
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") {
        return usageError("--name must be a plain file name, got '" + base + "'");
    }
    if (positional.size() < 2) return usageError("need an input and an output directory");
    // The last positional argument is the output directory and every earlier one an input, so
    // "a.nii out" reads a.nii into out.
    const std::string outDir = positional.back();
    positional.pop_back();

    try {
        std::error_code error;
        // An existing non-directory output is refused before the import so a slow read is not
        // wasted; a missing directory is created only after the import succeeds.
        if (std::filesystem::exists(outDir, error) &&
            !std::filesystem::is_directory(outDir, error)) {
            throw ImportError(outDir + ": not a directory");
        }
        const ScanImport scan = importScan(positional);
        for (const std::string& line : scan.report)
            std::printf("%s\n", line.c_str());
        for (const std::string& line : scan.warnings)
            std::printf("warning: %s\n", line.c_str());
        // The report is flushed before writing, so it is shown even when writing then fails.
        std::fflush(stdout);
        if (!std::filesystem::exists(outDir, error)) {
            std::filesystem::create_directories(outDir, error);
            if (error)
                throw ImportError(outDir + ": cannot create the directory: " + error.message());
        }
        writeRawVolume(scan.volume, outDir, base);
        std::printf("wrote:       %s/%s_size.bin and %s/%s.bin\n", outDir.c_str(), base.c_str(),
                    outDir.c_str(), base.c_str());
        // The raw files keep no geometry: say where the written voxels lie.
        const LpsVolume& v = scan.volume;
        std::printf(
            "geometry:    spacing %.6g x %.6g x %.6g mm; voxel (0,0,0) at LPS "
            "(%.6g, %.6g, %.6g) mm\n",
            v.spacing[0], v.spacing[1], v.spacing[2], v.origin[0], v.origin[1], v.origin[2]);
    } catch (const ImportError& e) {
        // Flushing stdout first keeps the report lines ahead of the error message when both go to
        // one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "ctimport: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "ctimport: not enough memory for this volume\n");
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ctimport: %s\n", e.what());
        return 1;
    }
    return 0;
}
