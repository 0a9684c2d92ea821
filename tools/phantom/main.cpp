// phantom: writes synthetic chest CT volumes in Hounsfield units with the
// carina as their landmark, one patient or a whole set with a list file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "anatomy.h"
#include "formats/atomic_output.h"
#include "platform/clock.h"
#include "preview.h"
#include "render.h"
#include "volume_files.h"

namespace {

const char* kUsage =
    "usage: phantom --seed N --out DIR [--slices Z] [--preview PNGDIR]\n"
    "       phantom --set N --seed-base S --out DIR [--slices Z] [--preview PNGDIR]\n"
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
    "  --help          show this text\n";

bool parseUnsigned(const char* text, unsigned long long max, unsigned long long& value) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "phantom: %s\n", message.c_str());
    return 2;
}

struct Options {
    bool haveSeed = false, haveSet = false, haveBase = false;
    unsigned long long seed = 0, count = 0, base = 0, slices = 0;
    std::string out, preview;
};

// Generates, writes and optionally previews one patient.
bool makePatient(uint32_t seed, int slices, const std::string& dir, const std::string& preview,
                 int landmark[3]) {
    const int64_t start = platform::elapsedMilliseconds();
    const phantom::Anatomy a = phantom::makeAnatomy(seed, slices);
    const std::vector<int16_t> voxels = phantom::renderVolume(a);
    std::string error;
    if (!phantom::writePatient(dir, a.dimX, a.dimY, a.dimZ, voxels, a.landmark, error) ||
        (!preview.empty() && !phantom::writePreview(a, voxels, preview, error))) {
        std::fprintf(stderr, "phantom: %s\n", error.c_str());
        return false;
    }
    for (int i = 0; i < 3; ++i)
        landmark[i] = a.landmark[i];
    std::printf("seed %u: %s (%d x %d x %d), carina at %d %d %d, %.1f s\n", seed, dir.c_str(),
                a.dimX, a.dimY, a.dimZ, a.landmark[0], a.landmark[1], a.landmark[2],
                (platform::elapsedMilliseconds() - start) / 1000.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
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
            if (!number(10000, o.count) || o.count < 1)
                return fail("--set needs a number of patients from 1 to 10000");
            o.haveSet = true;
        } else if (arg == "--seed-base") {
            if (!number(0xFFFFFFFFull, o.base))
                return fail("--seed-base needs a number from 0 to 4294967295");
            o.haveBase = true;
        } else if (arg == "--slices") {
            if (!number(2000, o.slices) || o.slices < phantom::kMinSlices)
                return fail("--slices needs a number from 16 to 2000");
        } else if (arg == "--out" || arg == "--preview") {
            if (!value || !*value) return fail(arg + " needs a directory");
            (arg == "--out" ? o.out : o.preview) = argv[++i];
        } else {
            return fail("unknown argument '" + arg + "' (see --help)");
        }
    }
    if (o.out.empty()) return fail("--out DIR is required (see --help)");
    if (o.haveSeed == o.haveSet) return fail("give either --seed N or --set N (see --help)");
    if (o.haveSet && !o.haveBase) return fail("--set needs --seed-base S");
    if (o.haveSeed && o.haveBase) return fail("--seed-base belongs with --set, not --seed");
    if (o.haveSet && o.base + o.count - 1 > 0xFFFFFFFFull)
        return fail("--seed-base + --set - 1 exceeds 4294967295");
    const int slices = static_cast<int>(o.slices);

    int landmark[3];
    if (o.haveSeed)
        return makePatient(static_cast<uint32_t>(o.seed), slices, o.out, o.preview, landmark) ? 0
                                                                                              : 1;

    namespace fs = std::filesystem;
    std::string list;
    for (unsigned long long i = 0; i < o.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "patient_%03llu", i);
        const std::string dir = (fs::path(o.out) / name).string();
        const std::string preview =
            o.preview.empty() ? std::string() : (fs::path(o.preview) / name).string();
        if (!makePatient(static_cast<uint32_t>(o.base + i), slices, dir, preview, landmark))
            return 1;
        list += std::string(name) + "/ct_001_size.bin " + name + "/ct_001.bin " +
                std::to_string(landmark[0]) + " " + std::to_string(landmark[1]) + " " +
                std::to_string(landmark[2]) + "\n";
    }
    std::string error;
    error = writeFileAtomically((fs::path(o.out) / "list.txt").string(), list.data(), list.size());
    if (!error.empty()) return fail(error);
    std::printf("wrote %s\n", (fs::path(o.out) / "list.txt").string().c_str());
    return 0;
}
