#include "trainer/node_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/atomic_output.h"
#include "formats/node_file.h"
#include "formats/training_geometry.h"
#include "trainer/direction_variance.h"

namespace {

// Planes: every one within 20 of the centre, every second one beyond.
bool takePlane(int32_t d) {
    const int32_t a = std::abs(d);
    return a <= 20 || a % 2 == 0;
}

// Rows and positions: every second one within 20 of the centre, every third beyond.
bool takeRow(int32_t d) {
    const int32_t a = std::abs(d);
    return a <= 20 ? a % 2 == 0 : a % 3 == 0;
}

struct Box {
    int32_t x0, x1, y0, y1, z0, z1;  // half-open ranges
};

Box samplingBox(const TrainingVolumes& ts) {
    const int32_t cx = ts.sizeX / 2;
    const int32_t cy = ts.sizeY / 2;
    const int32_t cz = ts.sizeZ / 2;
    return {cx - ts.boxX / 2, cx + ts.boxX / 2, cy - ts.boxY / 2,
            cy + ts.boxY / 2, cz - ts.boxZ / 2, cz + ts.boxZ / 2};
}

// Writes text through a temporary file renamed into place, so that a crash or
// a full disk never leaves a partial node file behind: a reader sees the old
// file or the whole new one. The data is flushed to the disk (fsync) before
// the rename; a kill alone loses nothing in the page cache, but after a power
// loss a renamed, unsynced file can come back empty. Node files are few and
// small next to the split searches, so the sync costs little. The temporary
// name is unique per process, so two trainers never write through one file.
std::string writeWhole(const std::string& path, const std::string& text) {
    return writeFileAtomically(path, text.data(), text.size());
}

SampleFileRead rejectSampleFile(SamplePartition& node, std::string& fault, std::string text) {
    node.clear();
    fault = std::move(text);
    return SampleFileRead::kMalformed;
}

}  // namespace

int64_t rootSampleCount(const TrainingVolumes& volumes) {
    const Box box = samplingBox(volumes);
    int64_t planes = 0, rows = 0, columns = 0;
    for (int32_t z = box.z0; z < box.z1; ++z)
        planes += takePlane(volumes.sizeZ / 2 - z) ? 1 : 0;
    for (int32_t y = box.y0; y < box.y1; ++y)
        rows += takeRow(volumes.sizeY / 2 - y) ? 1 : 0;
    for (int32_t x = box.x0; x < box.x1; ++x)
        columns += takeRow(volumes.sizeX / 2 - x) ? 1 : 0;
    int64_t sampled = 0;
    for (int32_t i = 0; i < volumes.imageCount; ++i)
        if (static_cast<size_t>(i) >= volumes.heldOut.size() ||
            volumes.heldOut[static_cast<size_t>(i)] == 0)
            ++sampled;
    return planes * rows * columns * sampled;
}

bool buildRootSampleSet(TrainingSet& ts) {
    const Box box = samplingBox(ts);
    const int32_t cx = ts.sizeX / 2;
    const int32_t cy = ts.sizeY / 2;
    const int32_t cz = ts.sizeZ / 2;
    int64_t count = 0;
    for (int32_t i = 0; i < ts.imageCount; ++i) {
        if (static_cast<size_t>(i) < ts.heldOut.size() && ts.heldOut[static_cast<size_t>(i)] != 0)
            continue;
        for (int32_t z = box.z0; z < box.z1; ++z) {
            if (!takePlane(cz - z)) continue;
            for (int32_t y = box.y0; y < box.y1; ++y) {
                if (!takeRow(cy - y)) continue;
                for (int32_t x = box.x0; x < box.x1; ++x) {
                    if (!takeRow(cx - x)) continue;
                    if (count == ts.Q.capacity) {
                        ts.clear();
                        return false;
                    }
                    ts.Q.image[count] = static_cast<int16_t>(i);
                    ts.Q.x[count] = static_cast<int16_t>(x);
                    ts.Q.y[count] = static_cast<int16_t>(y);
                    ts.Q.z[count] = static_cast<int16_t>(z);
                    ++count;
                }
            }
        }
    }
    ts.nQ = static_cast<int32_t>(count);
    ts.Qvar = directionVariance(ts, ts.Q, ts.nQ);
    return true;
}

SampleFileRead readSampleFile(SamplePartition& node, const TrainingVolumes& volumes,
                              const std::string& path, std::string& fault) {
    using Kind = NodeFileFault::Kind;
    std::string text;
    const NodeFileFault read = readNodeFileBytes(path, text);
    if (read.kind == Kind::kCannotOpen) {
        node.clear();
        fault = std::strerror(read.errorNumber);
        return SampleFileRead::kMissing;
    }
    if (read.kind == Kind::kCannotRead) {
        return rejectSampleFile(node, fault,
                                std::string("cannot be read: ") + std::strerror(read.errorNumber));
    }
    if (read) return rejectSampleFile(node, fault, "larger than any sample file can be");

    SampleFileReader reader(text);
    int32_t count = 0;
    double variance = 0.0;
    const std::string capacity = std::to_string(node.Q.capacity);
    if (NodeFileFault f = reader.header(count, variance)) {
        if (f.kind != Kind::kOutOfRange) {
            return rejectSampleFile(node, fault, "count and variance missing or not numbers");
        }
        return rejectSampleFile(node, fault,
                                "count " + std::to_string(f.value) + " outside 0.." + capacity);
    }
    if (count > node.Q.capacity) {
        return rejectSampleFile(node, fault,
                                "count " + std::to_string(count) + " outside 0.." + capacity);
    }
    if (!std::isfinite(variance) || variance < 0.0) {
        return rejectSampleFile(node, fault, "variance is not a non-negative number");
    }
    // Samples must lie in the root sampling box: only there do the probes of
    // every split offset stay inside the image.
    const Box box = samplingBox(volumes);
    for (int32_t k = 0; k < count; ++k) {
        SampleRecord s;
        const std::string record = "record " + std::to_string(k);
        if (reader.record(k, s)) {
            return rejectSampleFile(
                node, fault, record + " of " + std::to_string(count) + " missing or not numbers");
        }
        if (s.image < 0 || s.image >= volumes.imageCount) {
            return rejectSampleFile(node, fault,
                                    record + " has image index " + std::to_string(s.image) +
                                        " outside 0.." + std::to_string(volumes.imageCount - 1));
        }
        if (s.x < box.x0 || s.x >= box.x1 || s.y < box.y0 || s.y >= box.y1 || s.z < box.z0 ||
            s.z >= box.z1) {
            return rejectSampleFile(node, fault,
                                    record + " at (" + std::to_string(s.x) + ", " +
                                        std::to_string(s.y) + ", " + std::to_string(s.z) +
                                        ") lies outside the sampling box");
        }
        node.Q.image[k] = static_cast<int16_t>(s.image);
        node.Q.x[k] = static_cast<int16_t>(s.x);
        node.Q.y[k] = static_cast<int16_t>(s.y);
        node.Q.z[k] = static_cast<int16_t>(s.z);
    }
    if (reader.finish()) {
        return rejectSampleFile(node, fault,
                                "text follows its " + std::to_string(count) + " records");
    }
    node.nQ = count;
    node.Qvar = variance;
    return SampleFileRead::kWhole;
}

std::string writeSampleFile(const TrainingVolumes& volumes, const std::string& path,
                            const SampleSet& set, int32_t count) {
    std::string text;
    appendSampleFileHeader(text, count, directionVariance(volumes, set, count));
    for (int32_t k = 0; k < count; ++k)
        appendSampleRecord(text, {set.image[k], set.x[k], set.y[k], set.z[k]});
    return writeWhole(path, text);
}

std::string writeSplitFile(const std::string& path, const ProbePair& pair) {
    return writeWhole(path, formatSplitFile(pair));
}

bool readSplitFile(const std::string& path, ProbePair& pair) {
    std::string text;
    return !readNodeFileBytes(path, text) && !parseSplitFile(text, pair);
}

bool fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string syncTreeDirectory(const TreeDirectory& tree) {
    const char* name = tree.dir.empty() ? "." : tree.dir.c_str();
    const std::string shown = tree.dir.empty() ? "the working directory" : tree.dir;
    const int directory = ::open(name, O_RDONLY | O_DIRECTORY);
    if (directory < 0) return "cannot open " + shown + ": " + std::strerror(errno);
    // Some file systems cannot sync a directory (EINVAL); they order their
    // renames themselves.
    const bool synced = ::fsync(directory) == 0 || errno == EINVAL;
    const int fault = errno;
    ::close(directory);
    if (!synced) return "cannot sync " + shown + ": " + std::strerror(fault);
    return "";
}
