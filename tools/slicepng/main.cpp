// slicepng: writes one slice of a CT volume as a PNG, as the detector's viewer
// shows it, with the landmark disc in red.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detector/normalize.h"
#include "detector/slice_image.h"
#include "formats/raster_image.h"
#include "tools/toolio/raw_volume.h"

namespace {

// Prints the usage text to the given stream: stdout for --help, stderr after a bad argument.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: slicepng --volume SIZE_FILE VOXEL_FILE --landmark X Y Z --out FILE.png\n"
                 "                [--slice Z] [--true X Y Z]\n"
                 "Writes slice Z (default: the landmark's slice) of the volume as the detector's\n"
                 "viewer shows it: intensities normalised to 8-bit grey, not denoised, and the\n"
                 "landmark disc of radius 4 in red when the landmark lies in that slice.\n"
                 "--true adds a green ring of radius 6 around a second position (for example the\n"
                 "true landmark) when it lies in the slice shown.\n");
}

// Runtime failures exit with 1; main uses 2 for argument errors.
int fail(const std::string& message) {
    std::fprintf(stderr, "slicepng: %s\n", message.c_str());
    return 1;
}

bool parseInt32(const char* text, int32_t& value) {
    // Null and empty text are refused before strtoll, which would otherwise yield 0.
    if (!text || !*text) return false;
    // errno is cleared so that an ERANGE left by an earlier call is not taken for an overflow
    // here.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Trailing characters and values outside int32 are refused: "-5" passes, while "12x" and
    // "3000000000" do not.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool endsWithPng(const std::string& path) {
    // A name is needed before the extension, so ".png" alone fails; the comparison ignores case,
    // so "A.PNG" passes.
    if (path.size() < 5) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// The has flags record presence, since 0 is a valid coordinate and slice.
struct Options {
    std::string sizePath, voxelPath, outPath;
    int32_t landmark[3] = {0, 0, 0};
    bool hasLandmark = false;
    int32_t slice = 0;
    bool hasSlice = false;
    int32_t reference[3] = {0, 0, 0};
    bool hasReference = false;
};

// Returns 0 on success, 2 with a message on bad arguments, -1 for --help.
int parseOptions(int argc, char** argv, Options& o, std::string& error) {
    auto need = [&](int i, int n, const char* what) {
        // Fails when fewer than n values follow: with argc 3, --volume at index 1 needs 1 + 2 < 3
        // and fails.
        if (i + n >= argc) {
            error =
                std::string(what) + " needs " + std::to_string(n) + " value" + (n > 1 ? "s" : "");
            return false;
        }
        return true;
    };
    auto ints = [&](int i, int n, const char* what, int32_t* out) {
        for (int k = 0; k < n; ++k)
            if (!parseInt32(argv[i + 1 + k], out[k])) {
                error = std::string(what) + ": \"" + argv[i + 1 + k] + "\" is not a whole number";
                return false;
            }
        return true;
    };
    // A repeated option overwrites the earlier values.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // --help takes effect only if it comes before an invalid argument; parsing stops there
        // without checking the rest.
        if (a == "--help" || a == "-h") return -1;
        if (a == "--volume") {
            if (!need(i, 2, "--volume")) return 2;
            o.sizePath = argv[i + 1];
            o.voxelPath = argv[i + 2];
            i += 2;
        } else if (a == "--landmark") {
            if (!need(i, 3, "--landmark") || !ints(i, 3, "--landmark", o.landmark)) return 2;
            o.hasLandmark = true;
            i += 3;
        } else if (a == "--true") {
            if (!need(i, 3, "--true") || !ints(i, 3, "--true", o.reference)) return 2;
            o.hasReference = true;
            i += 3;
        } else if (a == "--slice") {
            if (!need(i, 1, "--slice") || !ints(i, 1, "--slice", &o.slice)) return 2;
            o.hasSlice = true;
            i += 1;
        } else if (a == "--out") {
            if (!need(i, 1, "--out")) return 2;
            o.outPath = argv[i + 1];
            i += 1;
        } else {
            error = "unknown argument \"" + a + "\"";
            return 2;
        }
    }
    // The requirements are checked in this order, so only the first missing one is reported.
    if (o.sizePath.empty() || o.voxelPath.empty())
        error = "--volume SIZE_FILE VOXEL_FILE is required";
    else if (!o.hasLandmark)
        error = "--landmark X Y Z is required";
    else if (o.outPath.empty())
        error = "--out FILE.png is required";
    else if (!endsWithPng(o.outPath))
        error = "--out must name a .png file";
    return error.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string error;
    int parsed = parseOptions(argc, argv, o, error);
    if (parsed < 0) {
        printUsage(stdout);
        return 0;
    }
    if (parsed != 0) {
        std::fprintf(stderr, "slicepng: %s\n", error.c_str());
        printUsage(stderr);
        return 2;
    }

    RawVolume volume;
    if (!loadRawVolume(o.sizePath, o.voxelPath, volume, error)) return fail(error);
    // The landmark's slice is shown unless --slice is given.
    const int32_t z = o.hasSlice ? o.slice : o.landmark[2];
    if (z < 0 || z >= volume.dimZ)
        return fail(std::string(o.hasSlice ? "slice " : "landmark slice ") + std::to_string(z) +
                    " lies outside the volume's slices 0.." + std::to_string(volume.dimZ - 1));

    // The whole volume is normalised, not only the slice shown; renderSlice gets the full
    // dimensions and picks slice z.
    std::vector<uint8_t> grey(static_cast<size_t>(volume.count()));
    normalizeIntensities(volume.voxels.data(), volume.count(), grey.data());
    cv::Mat image = renderSlice(grey.data(), volume.dimX, volume.dimY, volume.dimZ, z);
    // The ring is drawn before the disc, so the disc is drawn last where the two overlap.
    if (o.hasReference && o.reference[2] == z)
        drawReferenceRing(image, o.reference[0], o.reference[1]);
    if (o.landmark[2] == z) drawLandmarkDisc(image, o.landmark[0], o.landmark[1]);

    if (!writePng(o.outPath, rasterOf(image), error)) return fail(error);

    // The summary says whether each mark was drawn, and if not, which slice it lies in.
    std::printf("slicepng: wrote %s (slice %d", o.outPath.c_str(), z);
    if (o.landmark[2] == z)
        std::printf(", landmark (%d, %d) in red", o.landmark[0], o.landmark[1]);
    else
        std::printf(", landmark in slice %d, not drawn", o.landmark[2]);
    if (o.hasReference) {
        if (o.reference[2] == z)
            std::printf(", (%d, %d) ringed in green", o.reference[0], o.reference[1]);
        else
            std::printf(", second position in slice %d, not drawn", o.reference[2]);
    }
    std::printf(")\n");
    return 0;
}
