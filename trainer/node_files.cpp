#include "trainer/node_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trainer/direction_variance.h"

namespace {

// Images never used for training samples.
constexpr int32_t kLeftOutImages[] = {2, 7, 8, 13, 16, 24, 28, 32, 38, 39};

bool leftOut(int32_t image) {
    for (int32_t left : kLeftOutImages) {
        if (left == image) return true;
    }
    return false;
}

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

Box samplingBox(const TrainingSet& ts) {
    const int32_t cx = ts.sizeX / 2;
    const int32_t cy = ts.sizeY / 2;
    const int32_t cz = ts.sizeZ / 2;
    return {cx - ts.boxX / 2, cx + ts.boxX / 2, cy - ts.boxY / 2,
            cy + ts.boxY / 2, cz - ts.boxZ / 2, cz + ts.boxZ / 2};
}

// Writes through a temporary file renamed into place, so that a crash or a
// full disk never leaves a partial node file behind: a reader sees the old
// file or the whole new one. The data is flushed to the disk (fsync) before
// the rename; a kill alone loses nothing in the page cache, but after a power
// loss a renamed, unsynced file can come back empty. Node files are few and
// small next to the split searches, so the sync costs little.
template <typename WriteBody>
bool writeWhole(const std::string& fileName, WriteBody writeBody) {
    const std::string temporary = fileName + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        std::printf("\ncannot create %s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    int fault = 0;
    if (!writeBody(file) || std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        fault = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && fault == 0) fault = errno != 0 ? errno : EIO;
    if (fault != 0) {
        std::printf("\ncannot write %s: %s\n", temporary.c_str(), std::strerror(fault));
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        std::printf("\ncannot rename %s to %s: %s\n", temporary.c_str(), fileName.c_str(),
                    std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

SampleFileRead rejectSampleFile(TrainingSet& ts, std::FILE* file, std::string& fault,
                                std::string text) {
    std::fclose(file);
    ts.nQ = 0;
    ts.Qvar = 0.0;
    fault = std::move(text);
    return SampleFileRead::kMalformed;
}

}  // namespace

bool buildRootSampleSet(TrainingSet& ts) {
    const Box box = samplingBox(ts);
    const int32_t cx = ts.sizeX / 2;
    const int32_t cy = ts.sizeY / 2;
    const int32_t cz = ts.sizeZ / 2;
    int64_t count = 0;
    for (int32_t i = 0; i < ts.imageCount; ++i) {
        if (leftOut(i)) continue;
        for (int32_t z = box.z0; z < box.z1; ++z) {
            if (!takePlane(cz - z)) continue;
            for (int32_t y = box.y0; y < box.y1; ++y) {
                if (!takeRow(cy - y)) continue;
                for (int32_t x = box.x0; x < box.x1; ++x) {
                    if (!takeRow(cx - x)) continue;
                    if (count == ts.Q.capacity) {
                        ts.nQ = 0;
                        ts.Qvar = 0.0;
                        std::printf("the root sample set does not fit Q\n");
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

SampleFileRead readSampleFile(TrainingSet& ts, const std::string& fileName, std::string& fault) {
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) {
        ts.nQ = 0;
        ts.Qvar = 0.0;
        fault = std::strerror(errno);
        return SampleFileRead::kMissing;
    }
    int count = 0;
    double variance = 0.0;
    if (std::fscanf(file, "%d %lf ", &count, &variance) != 2) {
        return rejectSampleFile(ts, file, fault, "count and variance missing or not numbers");
    }
    if (count < 0 || count > ts.Q.capacity) {
        return rejectSampleFile(
            ts, file, fault,
            "count " + std::to_string(count) + " outside 0.." + std::to_string(ts.Q.capacity));
    }
    if (!std::isfinite(variance) || variance < 0.0) {
        return rejectSampleFile(ts, file, fault, "variance is not a non-negative number");
    }
    // Samples must lie in the root sampling box: only there do the probes of
    // every split offset stay inside the image.
    const Box box = samplingBox(ts);
    for (int k = 0; k < count; ++k) {
        int image = 0, x = 0, y = 0, z = 0;
        auto record = [k] { return "record " + std::to_string(k); };
        if (std::fscanf(file, "%d %d %d %d ", &image, &x, &y, &z) != 4) {
            return rejectSampleFile(
                ts, file, fault,
                record() + " of " + std::to_string(count) + " missing or not numbers");
        }
        if (image < 0 || image >= ts.imageCount) {
            return rejectSampleFile(ts, file, fault,
                                    record() + " has image index " + std::to_string(image) +
                                        " outside 0.." + std::to_string(ts.imageCount - 1));
        }
        if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1 || z < box.z0 || z >= box.z1) {
            return rejectSampleFile(ts, file, fault,
                                    record() + " at (" + std::to_string(x) + ", " +
                                        std::to_string(y) + ", " + std::to_string(z) +
                                        ") lies outside the sampling box");
        }
        ts.Q.image[k] = static_cast<int16_t>(image);
        ts.Q.x[k] = static_cast<int16_t>(x);
        ts.Q.y[k] = static_cast<int16_t>(y);
        ts.Q.z[k] = static_cast<int16_t>(z);
    }
    std::fclose(file);
    ts.nQ = count;
    ts.Qvar = variance;
    return SampleFileRead::kWhole;
}

bool loadNodeSamples(TrainingSet& ts, const std::string& node) {
    if (node == "0") {
        std::printf("%d,%d,%d xrr\n", ts.boxX, ts.boxY, ts.boxZ);
        if (!buildRootSampleSet(ts)) return false;
        std::cout << node << "--> nQ: " << ts.nQ << " Qvar: " << ts.Qvar / ts.nQ << std::endl;
        return true;
    }

    const std::string fileName = node + ".info";
    std::string fault;
    switch (readSampleFile(ts, fileName, fault)) {
        case SampleFileRead::kMissing:
            // Without its file the leaf has no samples: it is skipped for this
            // pass rather than searched with whatever Q held before.
            std::printf("no info file for %s", fileName.c_str());
            return false;
        case SampleFileRead::kMalformed:
            std::printf("bad info file %s: %s; leaf skipped\n", fileName.c_str(), fault.c_str());
            return false;
        case SampleFileRead::kWhole:
            break;
    }
    ts.TOTAL += ts.nQ;
    std::cout << node << "--> nQ: " << ts.nQ << " Qvar: " << ts.Qvar << "  "
              << "TOTAL: " << ts.TOTAL << std::endl;
    return true;
}

bool writeSampleFile(const TrainingSet& ts, const std::string& fileName, const SampleSet& set,
                     int32_t count) {
    const double variance = directionVariance(ts, set, count);
    return writeWhole(fileName, [&](std::FILE* file) {
        if (std::fprintf(file, "%d %lf ", count, variance) < 0) return false;
        for (int32_t k = 0; k < count; ++k) {
            if (std::fprintf(file, "%d %d %d %d ", set.image[k], set.x[k], set.y[k], set.z[k]) < 0)
                return false;
        }
        return true;
    });
}

bool writeSplitFile(const std::string& fileName, const ProbePair& pair) {
    return writeWhole(fileName, [&](std::FILE* file) {
        return std::fprintf(file, "%d %d %d %d %d %d %f", pair.x1, pair.y1, pair.z1, pair.x2,
                            pair.y2, pair.z2, static_cast<double>(pair.threshold)) >= 0;
    });
}

bool readSplitFile(const std::string& fileName, ProbePair& pair) {
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) return false;
    ProbePair read;
    const int fields = std::fscanf(file, "%d %d %d %d %d %d %f", &read.x1, &read.y1, &read.z1,
                                   &read.x2, &read.y2, &read.z2, &read.threshold);
    std::fclose(file);
    if (fields != 7) return false;
    pair = read;
    return true;
}

bool fileExists(const std::string& fileName) {
    struct stat info;
    return ::stat(fileName.c_str(), &info) == 0;
}

bool syncWorkingDirectory() {
    const int directory = ::open(".", O_RDONLY | O_DIRECTORY);
    if (directory < 0) {
        std::printf("\ncannot open the working directory: %s\n", std::strerror(errno));
        return false;
    }
    // Some file systems cannot sync a directory (EINVAL); they order their
    // renames themselves.
    const bool synced = ::fsync(directory) == 0 || errno == EINVAL;
    const int fault = errno;
    ::close(directory);
    if (!synced) std::printf("\ncannot sync the working directory: %s\n", std::strerror(fault));
    return synced;
}
