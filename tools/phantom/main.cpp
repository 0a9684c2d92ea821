// phantom: writes synthetic chest CT volumes in Hounsfield units with the
// carina as their landmark (and further landmarks the anatomy defines), one patient
// or a whole set with a list file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "anatomy.h"
#include "annotation_lists.h"
#include "formats/atomic_output.h"
#include "geometry_spec.h"
#include "imaging/dicom_writer.h"
#include "imaging/markups.h"
#include "imaging/scan_writer.h"
#include "patient_scan.h"
#include "platform/clock.h"
#include "preview.h"
#include "reformat.h"
#include "render.h"
#include "volume_files.h"

namespace {

// Printed as is by --help and -h. The limits it states are checked separately in main and
// parseGeometrySpec, so changing a range means changing both.
const char* kUsage =
    "usage: phantom --seed N --out DIR [--slices Z] [--preview PNGDIR]\n"
    "       phantom --set N --seed-base S --out DIR [--slices Z] [--preview PNGDIR]\n"
    "       phantom --seed N [--scan FILE] [--dicom DIR] [--geometry SPEC] [--slices Z]\n"
    "       phantom --set N --seed-base S --scan-dir DIR [--geometry SPEC] [--slices Z]\n"
    "\n"
    "Writes a synthetic 512 x 512 x Z chest CT (int16 Hounsfield units, x toward the\n"
    "patient's left, y toward the back, z toward the head) reproducibly from a seed:\n"
    "DIR/ct_001_size.bin, DIR/ct_001.bin and DIR/landmark.txt (\"x y z\", the carina).\n"
    "\n"
    "  --seed N        seed of one patient (0 .. 4294967295)\n"
    "  --set N         write N patients (1 .. 10000) into DIR/patient_000, ... with seeds\n"
    "                  S, S+1, ... and DIR/list.txt, one line per patient:\n"
    "                  \"size_file voxel_file x y z\" (paths relative to DIR)\n"
    "  --seed-base S   seed of the first patient of a set\n"
    "  --out DIR       output directory (created if missing)\n"
    "  --slices Z      number of slices (16 .. 2000); default 200 .. 260 drawn from the seed\n"
    "  --preview DIR   also write PNG views (axial at, above and below the carina, coronal,\n"
    "                  sagittal; lung and mediastinal window) into DIR\n"
    "  --help          show this text\n"
    "\n"
    "Scans in physical space (any of these may replace or join --out):\n"
    "  --scan FILE     write the patient as NIfTI (FILE ends in .nii or .nii.gz) with its\n"
    "                  true geometry: spacing (p, p, 1.25) mm with p from the seed, direction\n"
    "                  the identity in LPS, origin placing the volume's centre at LPS (0,0,0);\n"
    "                  and the carina (the centre of its voxel) as a 3D Slicer markups file\n"
    "                  FILE minus its extension + \".mrk.json\" (label \"carina\", LPS mm); every\n"
    "                  landmark of the patient as labelled points in FILE minus its extension\n"
    "                  + \".landmarks.mrk.json\": carina, aortic_arch (the highest point of\n"
    "                  the aorta's centre line) and t5_vertebra (the centre of the vertebral\n"
    "                  body whose middle lies nearest the carina's height)\n"
    "  --dicom DIR     write the patient as a DICOM CT series, one file per slice\n"
    "                  (DIR/slice_0000.dcm, ...; DIR must be new or empty), stored values in\n"
    "                  HU (RescaleSlope 1, RescaleIntercept 0), fixed UIDs, dates and times\n"
    "                  from the seed and SPEC; the carina goes to DIR + \".mrk.json\"\n"
    "  --scan-dir DIR  with --set: DIR/patient_000.nii.gz and DIR/patient_000.mrk.json, ...,\n"
    "                  and three lists of the same points, paths relative to DIR:\n"
    "                  annotations_lps.csv and annotations_ras.csv (\"scan,x,y,z\", mm, 17\n"
    "                  significant digits) and annotations_markups.csv (\"scan,markups\");\n"
    "                  every landmark in annotations_landmarks.csv (\"scan,landmark,x,y,z\",\n"
    "                  LPS mm) and annotations_landmarks_markups.csv (\"scan,markups\" naming\n"
    "                  the .landmarks.mrk.json files)\n"
    "  --geometry SPEC store the scans of --scan, --dicom and --scan-dir on another voxel\n"
    "                  grid; the markups keep naming the carina's physical point. SPEC is a\n"
    "                  comma-separated list of changes applied in order:\n"
    "                    flip-x, flip-y, flip-z   reverse voxel axis i, j or k (exact)\n"
    "                    permute-ABC              reorder the voxel axes: new axis n is old\n"
    "                                             axis letter n, e.g. permute-zyx (exact)\n"
    "                    crop-z=A:B               keep slices A .. B-1 (exact)\n"
    "                    origin=X:Y:Z             move scan and patient by (X, Y, Z) mm, LPS;\n"
    "                                             the carina moves with them\n"
    "                    slices=MM                resample to MM mm between slices\n"
    "                    spacing=X:Y:Z            resample to that spacing along i, j, k\n"
    "                    oblique=DEG              resample onto the same grid turned about its\n"
    "                                             centre by DEG degrees about z and DEG/2 about x\n"
    "                  Resampling is trilinear (rounded HU, air outside the scan); the first\n"
    "                  voxel centre stays and the grid spans the old extent.\n"
    "                  Example: --geometry flip-y,permute-zyx,slices=5\n";

// Accepts only a plain decimal in [0, max]. Signs are refused because strtoull would take "-1" and
// wrap it to its largest value. Trailing text fails through `end`, overflow sets errno, and
// "4294967296" for --seed fails the bound. `value` changes only on success.
bool parseUnsigned(const char* text, unsigned long long max, unsigned long long& value) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

// Prints the message on stderr and yields 2, the status main returns for bad arguments; makeSet
// also uses it when its scan directory cannot be created.
int fail(const std::string& message) {
    std::fprintf(stderr, "phantom: %s\n", message.c_str());
    return 2;
}

// Filled by main's argument loop. The have flags record which of --seed, --set and --seed-base
// appeared, since 0 is a valid seed. `geometry` keeps the raw text for the DICOM UIDs and
// description, and `steps` holds its parsed form. `slices` stays 0 when --slices is absent.
struct Options {
    bool haveSeed = false, haveSet = false, haveBase = false;
    unsigned long long seed = 0, count = 0, base = 0, slices = 0;
    std::string out, preview;
    std::string scan, dicom, scanDir, geometry;
    std::vector<phantom::GeometryStep> steps;
};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A NIfTI path without its extension, a directory without trailing slashes.
std::string stem(std::string path) {
    if (endsWith(path, ".nii.gz"))
        path.resize(path.size() - 7);
    else if (endsWith(path, ".nii"))
        path.resize(path.size() - 4);
    // Stopping at one character keeps "/" as is; "out/dcm//" becomes "out/dcm", so a DICOM
    // directory's markups land beside it as "out/dcm.mrk.json".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Reproducible DICOM UIDs: the same seed and geometry give the same series.
DicomSeriesInfo seriesInfo(uint32_t seed, const std::string& geometry) {
    // Hashes only the --geometry text, since the seed is in the UID already: one seed on two grids
    // gets distinct UIDs, while rerunning the same command gives the same ones.
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : geometry)
        hash = (hash ^ c) * 16777619u;
    DicomSeriesInfo info;
    info.studyUid =
        "1.2.826.0.1.3680043.2.1125.7.1." + std::to_string(seed) + "." + std::to_string(hash);
    // The series UID extends the study UID by ".1", one series per study.
    info.seriesUid = info.studyUid + ".1";
    info.patientId = "PHANTOM" + std::to_string(seed);
    info.description = "phantom seed " + std::to_string(seed) +
                       (geometry.empty() ? std::string() : " geometry " + geometry);
    return info;
}

// A generated patient: its anatomy, landmarks included, and the voxels rendered from it, kept
// together so every output of one seed comes from one render.
struct Patient {
    phantom::Anatomy anatomy;
    std::vector<int16_t> voxels;
};

// `slices` passes straight to makeAnatomy, including the 0 that main leaves when --slices is
// absent.
Patient generate(uint32_t seed, int slices) {
    Patient p;
    p.anatomy = phantom::makeAnatomy(seed, slices);
    p.voxels = phantom::renderVolume(p.anatomy);
    return p;
}

// Writes, optionally previews and reports one patient in the raw format.
bool writeRaw(const Patient& p, const std::string& dir, const std::string& preview, int64_t start) {
    const phantom::Anatomy& a = p.anatomy;
    std::string error;
    // The preview is written only after the raw files succeed, and both report through the same
    // `error`.
    if (!phantom::writePatient(dir, a.dimX, a.dimY, a.dimZ, p.voxels, a.landmark, error) ||
        (!preview.empty() && !phantom::writePreview(a, p.voxels, preview, error))) {
        std::fprintf(stderr, "phantom: %s\n", error.c_str());
        return false;
    }
    // `start` is taken by the caller before generation, so the reported seconds cover rendering as
    // well as writing.
    std::printf("seed %u: %s (%d x %d x %d), carina at %d %d %d, %.1f s\n", a.seed, dir.c_str(),
                a.dimX, a.dimY, a.dimZ, a.landmark[0], a.landmark[1], a.landmark[2],
                (platform::elapsedMilliseconds() - start) / 1000.0);
    std::fflush(stdout);
    return true;
}

// The patient as a scan on the requested grid, with the carina's LPS point and every
// landmark's (the carina first).
bool reformatted(const Patient& p, const Options& o, Scan& scan, Point& carina,
                 std::vector<LabelledPoint>& landmarks) {
    // A failure to build the scan skips reformatting and leaves `error` holding its message.
    ScanResult made = phantom::patientScan(p.anatomy, p.voxels);
    std::string error = made.error;
    if (made.ok()) {
        scan = made.scan;
        carina = phantom::carinaLps(p.anatomy);
        const Point before = carina;
        // reformat rewrites `carina` in place alongside the grid and returns "" on success.
        // `before` keeps the old point so the same shift can be applied to the other landmarks.
        error = phantom::reformat(scan, carina, o.steps);
        // A new grid leaves the patient where it is; a moved origin moves every point alike.
        landmarks = phantom::patientLandmarks(p.anatomy);
        // Each landmark gets the carina's shift: for example, origin=10:0:0 moves the carina by 10
        // mm in x, and every landmark moves with it.
        for (LabelledPoint& l : landmarks)
            l.lps = {l.lps.x + (carina.x - before.x), l.lps.y + (carina.y - before.y),
                     l.lps.z + (carina.z - before.z)};
        // The carina is overwritten with reformat's own value, since adding the shift back to the
        // old point can differ from it by rounding.
        landmarks[0].lps = carina;
    }
    // `error` comes from patientScan or reformat, whichever failed; on false, the outputs are not
    // to be used.
    if (!error.empty()) {
        std::fprintf(stderr, "phantom: seed %u: %s\n", p.anatomy.seed, error.c_str());
        return false;
    }
    return true;
}

// Writes the scan as NIfTI or a DICOM series (when `dicom`) and its markups beside it: the
// carina alone, and every landmark as labelled points in <stem>.landmarks.mrk.json.
bool writeScanAndMarkups(const Scan& scan, Point carina,
                         const std::vector<LabelledPoint>& landmarks, const std::string& path,
                         bool dicom, const DicomSeriesInfo& info, std::string& markupsPath,
                         std::string& landmarksPath) {
    // Both markups paths come from stem, so "a/p.nii.gz" gives "a/p.mrk.json" and
    // "a/p.landmarks.mrk.json"; they are set before any write.
    markupsPath = stem(path) + ".mrk.json";
    landmarksPath = stem(path) + ".landmarks.mrk.json";
    // The order is scan, then carina markups, then landmark markups. Each step runs only while
    // `error` is empty, so a failure leaves the later files unwritten.
    std::string error = dicom ? writeDicomSeries(scan, path, info) : writeScan(scan, path);
    if (error.empty()) error = writeMarkups(markupsPath, "carina", carina);
    if (error.empty()) {
        const std::string text = markupsJson(landmarks);
        error = writeFileAtomically(landmarksPath, text.data(), text.size());
    }
    if (!error.empty()) {
        std::fprintf(stderr, "phantom: %s\n", error.c_str());
        return false;
    }
    // Size is read from the scan as written, so crops and resampling show in the report.
    const ScanGeometry g = scanGeometry(scan);
    std::printf("wrote %s (%d x %d x %d), carina at LPS %.2f %.2f %.2f mm\n", path.c_str(),
                g.size[0], g.size[1], g.size[2], carina.x, carina.y, carina.z);
    std::fflush(stdout);
    return true;
}

// One patient of --seed: raw format, NIfTI and DICOM as asked.
bool makePatient(uint32_t seed, int slices, const Options& o) {
    // Taken before generation, so writeRaw's timing includes rendering.
    const int64_t start = platform::elapsedMilliseconds();
    const Patient p = generate(seed, slices);
    if (!o.out.empty() && !writeRaw(p, o.out, o.preview, start)) return false;
    // Without --scan or --dicom, the raw output is all there is, and the scan is never built or
    // reformatted.
    if (o.scan.empty() && o.dicom.empty()) return true;
    Scan scan;
    Point carina;
    std::vector<LabelledPoint> landmarks;
    if (!reformatted(p, o, scan, carina, landmarks)) return false;
    const DicomSeriesInfo info = seriesInfo(seed, o.geometry);
    std::string markups, all;
    // Both outputs share one reformatted scan and its points, with NIfTI first. && stops at the
    // first failure, which leaves the DICOM series unwritten.
    return (o.scan.empty() ||
            writeScanAndMarkups(scan, carina, landmarks, o.scan, false, info, markups, all)) &&
           (o.dicom.empty() ||
            writeScanAndMarkups(scan, carina, landmarks, o.dicom, true, info, markups, all));
}

// Writes one list whole through writeFileAtomically and reports it; a failure prints the error and
// returns false.
bool writeList(const std::string& path, const std::string& text) {
    const std::string error = writeFileAtomically(path, text.data(), text.size());
    if (!error.empty()) {
        std::fprintf(stderr, "phantom: %s\n", error.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// The patients of --set: raw directories with list.txt under --out, scans with markups and
// annotation lists under --scan-dir.
int makeSet(const Options& o, int slices) {
    namespace fs = std::filesystem;
    // The scan directory is created before any patient is generated, so a bad path fails with
    // status 2 before any work is done.
    if (!o.scanDir.empty()) {
        std::error_code ec;
        fs::create_directories(o.scanDir, ec);
        if (ec) return fail("cannot create directory " + o.scanDir + ": " + ec.message());
    }
    std::string list;
    std::vector<phantom::AnnotatedScan> annotated;
    for (unsigned long long i = 0; i < o.count; ++i) {
        const int64_t start = platform::elapsedMilliseconds();
        char name[32];
        // At least three digits: i = 7 gives "patient_007", and i = 1234 gives "patient_1234".
        std::snprintf(name, sizeof name, "patient_%03llu", i);
        // main has checked that base + count - 1 fits in 32 bits, so this cast never wraps; seeds
        // run base, base + 1, and so on.
        const Patient p = generate(static_cast<uint32_t>(o.base + i), slices);
        if (!o.out.empty()) {
            const std::string dir = (fs::path(o.out) / name).string();
            const std::string preview =
                o.preview.empty() ? std::string() : (fs::path(o.preview) / name).string();
            // A failed patient stops the set with status 1; earlier patients' files stay, but no
            // list is written.
            if (!writeRaw(p, dir, preview, start)) return 1;
            const int* landmark = p.anatomy.landmark;
            // One line per patient, e.g. "patient_000/ct_001_size.bin patient_000/ct_001.bin 256
            // 240 110", giving the carina's voxel indices.
            list += std::string(name) + "/ct_001_size.bin " + name + "/ct_001.bin " +
                    std::to_string(landmark[0]) + " " + std::to_string(landmark[1]) + " " +
                    std::to_string(landmark[2]) + "\n";
        }
        if (o.scanDir.empty()) continue;
        Scan scan;
        Point carina;
        std::vector<LabelledPoint> landmarks;
        if (!reformatted(p, o, scan, carina, landmarks)) return 1;
        // Paths are relative to --scan-dir, as the annotation lists store them; `carina` and
        // `landmarks` are the reformatted points.
        const phantom::AnnotatedScan entry{std::string(name) + ".nii.gz",
                                           std::string(name) + ".mrk.json", carina,
                                           std::string(name) + ".landmarks.mrk.json", landmarks};
        std::string markups, all;
        // writeScanAndMarkups reads `info` only for DICOM, so a default one suffices for NIfTI.
        if (!writeScanAndMarkups(scan, carina, landmarks,
                                 (fs::path(o.scanDir) / entry.scan).string(), false,
                                 DicomSeriesInfo(), markups, all))
            return 1;
        // Added only after its files are written, so the lists name only scans that exist.
        annotated.push_back(entry);
    }
    // List files come last, after every patient has succeeded; failing to write one gives status
    // 2.
    if (!o.out.empty() && !writeList((fs::path(o.out) / "list.txt").string(), list)) return 2;
    if (!o.scanDir.empty()) {
        const phantom::AnnotationLists lists = phantom::annotationLists(annotated);
        const fs::path d(o.scanDir);
        // The five lists are written in this order, and the first failure stops the rest.
        if (!writeList((d / "annotations_lps.csv").string(), lists.lps) ||
            !writeList((d / "annotations_ras.csv").string(), lists.ras) ||
            !writeList((d / "annotations_markups.csv").string(), lists.markups) ||
            !writeList((d / "annotations_landmarks.csv").string(), lists.landmarks) ||
            !writeList((d / "annotations_landmarks_markups.csv").string(), lists.landmarksMarkups))
            return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Arguments are read left to right. A repeated option overwrites the earlier value, and rules
    // across options are checked only after the loop.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // `value` is the next argument, or null at the end; options that take it advance i past
        // it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Shared by the numeric options: false when the value is missing, not a plain decimal, or
        // above `max`.
        auto number = [&](unsigned long long max, unsigned long long& out) {
            if (!value) return false;
            ++i;
            return parseUnsigned(value, max, out);
        };
        if (arg == "--seed") {
            if (!number(0xFFFFFFFFull, o.seed))
                return fail("--seed needs a number from 0 to 4294967295");
            o.haveSeed = true;
        } else if (arg == "--set") {
            // number allows 0, so the lower bound of 1 is checked here.
            if (!number(10000, o.count) || o.count < 1)
                return fail("--set needs a number of patients from 1 to 10000");
            o.haveSet = true;
        } else if (arg == "--seed-base") {
            if (!number(0xFFFFFFFFull, o.base))
                return fail("--seed-base needs a number from 0 to 4294967295");
            o.haveBase = true;
        } else if (arg == "--slices") {
            // Only an explicit --slices is range-checked; without it, o.slices keeps 0.
            if (!number(2000, o.slices) || o.slices < phantom::kMinSlices)
                return fail("--slices needs a number from 16 to 2000");
        } else if (arg == "--out" || arg == "--preview" || arg == "--dicom" ||
                   arg == "--scan-dir") {
            // Refuses a missing or empty directory; the ternary picks which field receives it.
            if (!value || !*value) return fail(arg + " needs a directory");
            (arg == "--out"       ? o.out
             : arg == "--preview" ? o.preview
             : arg == "--dicom"   ? o.dicom
                                  : o.scanDir) = argv[++i];
        } else if (arg == "--scan") {
            // Requires a NIfTI extension and a name left after removing it: ".nii" and "/.nii" are
            // refused because their stems are empty or "/".
            if (!value || !(endsWith(value, ".nii") || endsWith(value, ".nii.gz")) ||
                stem(value).empty() || endsWith(stem(value), "/"))
                return fail("--scan needs a file name ending in .nii or .nii.gz");
            o.scan = argv[++i];
        } else if (arg == "--geometry") {
            if (!value) return fail("--geometry needs a list of changes (see --help)");
            o.geometry = argv[++i];
            // Parsed at once, so a bad spec fails before anything is generated; a repeated
            // --geometry replaces both the text and the steps.
            const phantom::GeometrySpecResult spec = phantom::parseGeometrySpec(o.geometry);
            if (!spec.ok()) return fail(spec.error);
            o.steps = spec.steps;
        } else {
            return fail("unknown argument '" + arg + "' (see --help)");
        }
    }
    if (!o.geometry.empty() && o.scan.empty() && o.dicom.empty() && o.scanDir.empty())
        return fail("--geometry applies to --scan, --dicom or --scan-dir");
    if (o.out.empty() && o.scan.empty() && o.dicom.empty() && o.scanDir.empty())
        return fail("--out DIR is required (see --help)");
    // Equal flags mean both or neither was given.
    if (o.haveSeed == o.haveSet) return fail("give either --seed N or --set N (see --help)");
    if (o.haveSet && !o.haveBase) return fail("--set needs --seed-base S");
    if (o.haveSeed && o.haveBase) return fail("--seed-base belongs with --set, not --seed");
    // base and count are both bounded, so the sum cannot overflow: base 4294967290 with --set 10
    // reaches 4294967299 and is refused.
    if (o.haveSet && o.base + o.count - 1 > 0xFFFFFFFFull)
        return fail("--seed-base + --set - 1 exceeds 4294967295");
    if (o.haveSet && !(o.scan.empty() && o.dicom.empty()))
        return fail("--scan and --dicom belong with --seed; a set takes --scan-dir");
    if (o.haveSeed && !o.scanDir.empty()) return fail("--scan-dir belongs with --set");
    if (!o.preview.empty() && o.out.empty()) return fail("--preview belongs with --out");
    // slices is at most 2000 here, so the narrowing cast is exact.
    const int slices = static_cast<int>(o.slices);

    // Exit status is 0 on success and 1 when a patient fails. It is 2 for bad arguments, or from
    // makeSet for a directory or list that cannot be written.
    if (o.haveSeed) return makePatient(static_cast<uint32_t>(o.seed), slices, o) ? 0 : 1;
    return makeSet(o, slices);
}
