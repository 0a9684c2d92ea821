// _ctlandmark: the C++ side of the Python package ctlandmark. It loads a model once and locates
// its landmarks in a scan given as a path or as voxels in memory with the same library calls as
// the locate program (prepareScan or prepareLoadedScan, then locatePrepared), and hands back the
// result file's text. It also builds and evaluates models with the train program's library calls
// (planTraining and runTraining, runEvaluate). The package's Python layer turns inputs (NumPy
// arrays, nibabel images, affines) into voxels and geometry, and the text into result objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "imaging/scan.h"
#include "imaging/scan_reader.h"
#include "imaging/stored_values.h"
#include "locator/batch_report.h"
#include "locator/locate_scan.h"
#include "locator/read_ahead.h"
#include "locator/scan_jobs.h"
#include "model_builder/evaluation.h"
#include "model_builder/model_build.h"
#include "platform/threads.h"
#include "platform/version.h"

namespace py = pybind11;

namespace {

// The walkers draw from a process-wide generator and the trees hold the volume being searched,
// so one search runs at a time in the process; reading and resampling run alongside. A build or
// an evaluation holds it throughout; recursive, so that a build's progress callable may locate
// between the build's steps without deadlock.
std::recursive_mutex& searchMutex() {
    static std::recursive_mutex m;
    return m;
}

[[noreturn]] void raiseOSError(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// Threads as the locate program chooses them: the CPUs a Slurm task was granted, else those this
// process may run on.
void chooseThreads() {
    const char* granted = std::getenv("SLURM_CPUS_PER_TASK");
    const long n = granted ? std::strtol(granted, nullptr, 10) : 0;
    if (n > 0 && n < 4096) platform::setDefaultWorkerCount(static_cast<int>(n));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(platform::workerCount());
}

py::dict calibrationDict(const std::optional<CalibrationInfo>& cal) {
    py::dict d;
    if (!cal) return d;
    auto vec = [](const std::array<double, 3>& v) { return py::make_tuple(v[0], v[1], v[2]); };
    if (cal->offsetLpsMm) d["offset_lps_mm"] = vec(*cal->offsetLpsMm);
    if (cal->spreadMm) d["spread_mm"] = *cal->spreadMm;
    if (cal->n) d["n"] = *cal->n;
    if (cal->applied) d["applied"] = *cal->applied;
    if (cal->meanErrorLpsMm) d["mean_error_lps_mm"] = vec(*cal->meanErrorLpsMm);
    if (cal->standardErrorMm) d["standard_error_mm"] = vec(*cal->standardErrorMm);
    if (cal->appliedAxes) {
        const auto& a = *cal->appliedAxes;
        d["applied_axes"] = py::make_tuple(a[0], a[1], a[2]);
    }
    if (cal->heldOutBeforeMm) d["held_out_before_mm"] = *cal->heldOutBeforeMm;
    if (cal->heldOutAfterMm) d["held_out_after_mm"] = *cal->heldOutAfterMm;
    if (cal->note) d["note"] = *cal->note;
    if (cal->heldOutVariance) d["held_out_variance"] = *cal->heldOutVariance;
    if (cal->verdictRule) {
        const VerdictRule& r = *cal->verdictRule;
        py::dict v;
        v["variance_found_max"] = r.varianceFound;
        v["variance_absent_above"] = r.varianceAbsent;
        v["tree_distance_found_max_mm"] = r.treeDistanceFoundMm;
        v["tree_distance_absent_above_mm"] = r.treeDistanceAbsentMm;
        v["positives"] = r.positives;
        v["positives_found"] = r.positivesFound;
        v["positives_not_found"] = r.positivesNotFound;
        v["negatives"] = r.negatives;
        v["negatives_not_found"] = r.negativesNotFound;
        v["negatives_found"] = r.negativesFound;
        d["verdict_rule"] = v;
    }
    return d;
}

// What a locate call hands back: the result file's text, or why the scan failed and at which
// step ("read": the scan could not be read; "scan": read but not searchable), with the failed
// result file's text.
struct Outcome {
    bool ok = false;
    std::string json;
    std::string failedStep;
    std::string error;
};

py::tuple toTuple(const Outcome& o) {
    return py::make_tuple(o.ok, o.json, o.failedStep, o.error);
}

class Model {
  public:
    explicit Model(const std::string& path) {
        namespace fs = std::filesystem;
        std::string dir = path;
        std::error_code ec;
        // A model named by its model.json stands for its directory, as locate --model takes it.
        if (fs::path(path).filename() == "model.json" && fs::is_regular_file(path, ec)) {
            dir = fs::path(path).parent_path().string();
            if (dir.empty()) dir = ".";
        }
        std::string error;
        bool loaded;
        {
            py::gil_scoped_release release;
            loaded = loadLocateModel(dir, model_, error);
        }
        if (!loaded) raiseOSError(error);
        for (const LandmarkSearch& l : model_.landmarks)
            infos_.push_back(l.info);
    }

    const std::string& dir() const { return model_.dir; }
    const std::string& fingerprint() const { return model_.fingerprint; }
    bool listed() const { return model_.listed(); }

    std::vector<std::string> landmarks() const {
        std::vector<std::string> names;
        for (const LandmarkInfo& l : infos_)
            names.push_back(l.name);
        return names;
    }

    py::dict grid() const {
        py::dict d;
        const ModelGrid& g = model_.grid;
        d["spacing_mm"] = py::make_tuple(g.spacing[0], g.spacing[1], g.spacing[2]);
        d["canvas"] = py::make_tuple(g.dimX, g.dimY);
        return d;
    }

    // Each landmark as plain values: its calibration, the variance above which its results are
    // doubtful, the canvas shift and the measured accuracy.
    py::list landmarkInfo() const {
        py::list out;
        for (const LandmarkInfo& info : infos_) {
            py::dict d;
            d["name"] = info.name;
            d["calibration"] = calibrationDict(info.calibration);
            const Vec3 c = calibrationCorrection(info);
            d["correction_lps_mm"] = py::make_tuple(c[0], c[1], c[2]);
            const VarianceLimit limit = varianceLimitOf(&model_.info, info.name);
            py::dict v;
            v["value"] = limit.value;
            v["from_model"] = limit.fromModel;
            v["basis"] = limit.basis;
            d["variance_limit"] = v;
            const StartOffset s = startOffsetOf(info);
            d["canvas_shift"] = py::make_tuple(s[0], s[1]);
            if (info.accuracy) {
                py::dict a;
                a["held_out_mm"] = info.accuracy->heldOutMm;
                a["held_out_voxels"] = info.accuracy->heldOutVoxels;
                d["accuracy"] = a;
            } else {
                d["accuracy"] = py::none();
            }
            out.append(d);
        }
        return out;
    }

    // How the landmarks lie from each other (the verdict calls one doubtful that most others put
    // far off): from, to, mean offset and spread in LPS mm, and the scans measured.
    py::list relations() const {
        py::list out;
        for (const LandmarkRelation& r : model_.info.relations) {
            py::dict d;
            d["from"] = r.from;
            d["to"] = r.to;
            d["mean_offset_lps_mm"] = py::make_tuple(r.meanMm[0], r.meanMm[1], r.meanMm[2]);
            d["sd_mm"] = py::make_tuple(r.sdMm[0], r.sdMm[1], r.sdMm[2]);
            d["n"] = r.n;
            out.append(d);
        }
        return out;
    }

    // Raises ValueError for names the model lacks, as locate --landmark refuses them.
    void checkLandmarks(const std::vector<std::string>& names) const {
        if (names.empty()) return;
        const std::string first = infos_.front().name;
        if (!model_.listed())
            for (const std::string& n : names)
                if (n != first)
                    throw py::value_error("landmarks: the model " + model_.dir + " finds only " +
                                          first);
        LocateModel names_only;
        names_only.dir = model_.dir;
        for (const LandmarkInfo& info : infos_) {
            LandmarkSearch s;
            s.info = info;
            names_only.landmarks.push_back(std::move(s));
        }
        std::string error;
        if (!selectLandmarks(names_only, names, error)) throw py::value_error(error);
    }

    py::tuple locatePath(const std::string& path, uint32_t seed,
                         const std::vector<std::string>& names, const std::string& scanId) {
        checkLandmarks(names);
        Outcome o;
        {
            py::gil_scoped_release release;
            PreparedScan prepared = prepareScan(model_.grid, path);
            o = locate(prepared, scanId, seed, names);
        }
        return toTuple(o);
    }

    // Paths in turn, the next one read while the current one is searched, as a locate batch
    // does; progress(i, outcome) is called after each.
    void locatePaths(const std::vector<std::string>& paths, const std::vector<std::string>& ids,
                     const std::vector<uint32_t>& seeds, const std::vector<std::string>& names,
                     const py::function& done) {
        checkLandmarks(names);
        if (ids.size() != paths.size() || seeds.size() != paths.size())
            throw py::value_error("paths, ids and seeds differ in length");
        ReadAhead ahead(model_.grid, true);
        for (size_t i = 0; i < paths.size(); ++i) {
            Outcome o;
            {
                py::gil_scoped_release release;
                PreparedScan prepared = ahead.take(paths[i]);
                if (i + 1 < paths.size()) ahead.start(paths[i + 1]);
                o = locate(prepared, ids[i], seeds[i], names);
            }
            done(i, toTuple(o));
        }
    }

    // Voxels of an array in memory: `voxels` is 3-D, indexed (i, j, k); int16 in Fortran order
    // and native byte order is read in place, anything else converted as the program converts
    // the values a file stores.
    py::tuple locateArray(const py::array& voxels, const std::vector<double>& spacing,
                          const std::vector<double>& origin,
                          const std::vector<std::vector<double>>& direction, uint32_t seed,
                          const std::vector<std::string>& names, const std::string& scanId,
                          const std::string& label) {
        checkLandmarks(names);
        ScanGeometry g = geometryOf(voxels, spacing, origin, direction, label);
        StoredValues values;
        if (!storedTypeOf(voxels.dtype(), values.type))
            throw py::value_error(label + ": voxels of type " +
                                  std::string(py::str(voxels.dtype())) +
                                  " cannot be a scan; give int16 HU or float values");
        values.swapped = voxels.dtype().byteorder() == '>';
        const bool nativeInt16 = values.type == StoredType::Int16 && !values.swapped;
        const bool fortran = (voxels.flags() & py::array::f_style) != 0;
        // Native int16 in another order is gathered below without the GIL; other types in
        // another order are put in Fortran order (i fastest, as the scan's buffer holds it).
        py::array ordered = voxels;
        if (!fortran && !nativeInt16)
            ordered = py::module_::import("numpy").attr("asfortranarray")(voxels);
        Outcome o;
        {
            py::gil_scoped_release release;
            const VoxelSource source =
                nativeInt16 ? (fortran ? VoxelSource::InPlace : VoxelSource::Gathered)
                            : VoxelSource::Converted;
            o = locateVoxels(ordered, source, values, g, seed, names, scanId, label);
        }
        return toTuple(o);
    }

  private:
    static bool storedTypeOf(const py::dtype& dtype, StoredType& type) {
        const char kind = dtype.kind();
        const py::ssize_t bytes = dtype.itemsize();
        if (kind == 'i' && bytes == 1)
            type = StoredType::Int8;
        else if (kind == 'u' && bytes == 1)
            type = StoredType::UInt8;
        else if (kind == 'i' && bytes == 2)
            type = StoredType::Int16;
        else if (kind == 'u' && bytes == 2)
            type = StoredType::UInt16;
        else if (kind == 'i' && bytes == 4)
            type = StoredType::Int32;
        else if (kind == 'f' && bytes == 4)
            type = StoredType::Float32;
        else if (kind == 'f' && bytes == 8)
            type = StoredType::Float64;
        else
            return false;
        return true;
    }

    static ScanGeometry geometryOf(const py::array& voxels, const std::vector<double>& spacing,
                                   const std::vector<double>& origin,
                                   const std::vector<std::vector<double>>& direction,
                                   const std::string& label) {
        if (voxels.ndim() != 3)
            throw py::value_error(label + ": the array has " + std::to_string(voxels.ndim()) +
                                  " dimensions; a scan has 3 (i, j, k)");
        if (spacing.size() != 3 || origin.size() != 3 || direction.size() != 3)
            throw py::value_error(label + ": spacing and origin need 3 numbers, direction 3 x 3");
        ScanGeometry g;
        for (int a = 0; a < 3; ++a) {
            if (direction[a].size() != 3)
                throw py::value_error(label + ": direction must be 3 x 3");
            const py::ssize_t n = voxels.shape(a);
            g.size[a] = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
            g.spacing[a] = spacing[a];
            g.origin[a] = origin[a];
            for (int c = 0; c < 3; ++c)
                g.direction[a][c] = direction[a][c];
        }
        const std::string fault = checkGeometry(g);
        if (!fault.empty()) throw py::value_error(label + ": " + fault);
        return g;
    }

    enum class VoxelSource {
        InPlace,    // native int16 in Fortran order: read where it lies
        Gathered,   // native int16 in any other order: copied into Fortran order
        Converted,  // other values, in Fortran order: converted as a file's stored values
    };

    // Copies a native int16 array of any strides into Fortran order, in tiles of the i and k
    // axes so that neither the reads nor the writes stride through the whole array, its j
    // planes shared among the worker threads.
    static void gatherFortran(const py::array& a, int16_t* out) {
        const py::ssize_t n[3] = {a.shape(0), a.shape(1), a.shape(2)};
        const py::ssize_t stride[3] = {a.strides(0), a.strides(1), a.strides(2)};
        const char* base = static_cast<const char*>(a.data());
        constexpr py::ssize_t kTile = 64;
        platform::runOverParts(
            platform::partsFor(n[1]), n[1], [&](int, int64_t first, int64_t last) {
                for (py::ssize_t j = first; j < last; ++j)
                    for (py::ssize_t k0 = 0; k0 < n[2]; k0 += kTile)
                        for (py::ssize_t i0 = 0; i0 < n[0]; i0 += kTile)
                            for (py::ssize_t k = k0; k < std::min(n[2], k0 + kTile); ++k) {
                                int16_t* row = out + (k * n[1] + j) * n[0];
                                const char* from = base + j * stride[1] + k * stride[2];
                                for (py::ssize_t i = i0; i < std::min(n[0], i0 + kTile); ++i)
                                    std::memcpy(row + i, from + i * stride[0], sizeof(int16_t));
                            }
            });
    }

    Outcome locateVoxels(const py::array& ordered, VoxelSource source, const StoredValues& values,
                         const ScanGeometry& g, uint32_t seed,
                         const std::vector<std::string>& names, const std::string& scanId,
                         const std::string& label) {
        try {
            std::vector<int16_t> converted;
            const int16_t* hu = static_cast<const int16_t*>(ordered.data());
            if (source != VoxelSource::InPlace) {
                converted.resize(static_cast<size_t>(ordered.size()));
                if (source == VoxelSource::Gathered)
                    gatherFortran(ordered, converted.data());
                else
                    storedValuesToHu(values, static_cast<const uint8_t*>(ordered.data()),
                                     converted.data(), converted.size());
                hu = converted.data();
            }
            const ScanResult made = borrowScan(hu, g);
            PreparedScan prepared;
            if (made.ok())
                prepared = prepareLoadedScan(model_.grid, made.scan, label);
            else
                prepared.path = label, prepared.error = label + ": " + made.error;
            Outcome o = locate(prepared, scanId, seed, names);
            if (!o.ok && o.failedStep == "read") o.failedStep = "scan";
            return o;
        } catch (const std::bad_alloc&) {
            Outcome o;
            o.failedStep = "scan";
            o.error = label + ": out of memory while converting the voxels";
            return o;
        }
    }

    // locatePrepared with the named landmarks only (all when none are named): they are lent to
    // a model of their own for the search and given back.
    Outcome locate(PreparedScan& prepared, const std::string& scanId, uint32_t seed,
                   const std::vector<std::string>& names) {
        const bool read = prepared.scan.image;
        std::lock_guard<std::recursive_mutex> lock(searchMutex());
        LocateModel selected;
        selected.dir = model_.dir;
        selected.info = model_.info;
        selected.grid = model_.grid;
        selected.fingerprint = model_.fingerprint;
        std::vector<size_t> lent;
        for (size_t i = 0; i < model_.landmarks.size(); ++i)
            if (names.empty() ||
                std::find(names.begin(), names.end(), infos_[i].name) != names.end()) {
                lent.push_back(i);
                selected.landmarks.push_back(std::move(model_.landmarks[i]));
            }
        LocateOutcome outcome;
        LocateOptions options;
        bool ok = false;
        try {
            ok = locatePrepared(selected, scanId, prepared, seed, options, outcome);
        } catch (...) {
            for (size_t n = 0; n < lent.size(); ++n)
                model_.landmarks[lent[n]] = std::move(selected.landmarks[n]);
            throw;
        }
        for (size_t n = 0; n < lent.size(); ++n)
            model_.landmarks[lent[n]] = std::move(selected.landmarks[n]);
        Outcome o;
        o.ok = ok;
        o.json = resultsToJson(outcome.results);
        if (!ok) {
            o.error = outcome.results.entries.empty() ? prepared.error
                                                      : outcome.results.entries.front().error;
            o.failedStep = read ? "scan" : "read";
        }
        return o;
    }

    // The landmarks' trees are lent to each search (under searchMutex); what describes them is
    // kept here, so that it can be read while a search runs.
    LocateModel model_;
    std::vector<LandmarkInfo> infos_;
};

// The scan at path as the program reads it: int16 HU in Fortran order (i fastest, no copy of
// the voxels) and its geometry in LPS.
py::tuple readScanArray(const std::string& path) {
    ScanResult read;
    {
        py::gil_scoped_release release;
        read = readScan(path);
    }
    if (!read.ok()) raiseOSError(read.error);
    const ScanGeometry g = scanGeometry(read.scan);
    // The array keeps the image alive.
    auto* owner = new ScanImage::Pointer(read.scan.image);
    py::capsule keep(owner, [](void* p) { delete static_cast<ScanImage::Pointer*>(p); });
    const std::vector<py::ssize_t> shape{g.size[0], g.size[1], g.size[2]};
    const std::vector<py::ssize_t> strides{2, py::ssize_t(2) * g.size[0],
                                           py::ssize_t(2) * g.size[0] * g.size[1]};
    py::array_t<int16_t> voxels(shape, strides, read.scan.image->GetBufferPointer(), keep);
    py::dict geometry;
    geometry["spacing"] = py::make_tuple(g.spacing[0], g.spacing[1], g.spacing[2]);
    geometry["origin"] = py::make_tuple(g.origin[0], g.origin[1], g.origin[2]);
    py::list rows;
    for (int r = 0; r < 3; ++r)
        rows.append(py::make_tuple(g.direction[r][0], g.direction[r][1], g.direction[r][2]));
    geometry["direction"] = py::tuple(rows);
    return py::make_tuple(voxels, geometry);
}

// A build's stages and steps handed to a Python callable as progress(what, done, total), the GIL
// taken for each call. An exception the callable raises, or a signal Python caught (Ctrl-C: a
// KeyboardInterrupt), is kept and asks the build to stop at its next safe point; the caller raises
// it once the build has returned.
class ProgressRelay : public ModelBuildObserver {
  public:
    explicit ProgressRelay(py::object progress) : progress_(std::move(progress)) {}

    void stage(const std::string& text) override { call(text, 0, 0); }
    void resuming(const std::string& partial) override {
        call("resuming the stopped run in " + partial, 0, 0);
    }
    void stepsStarting(const std::string& what, int32_t total) override {
        what_ = what;
        total_ = total;
        call(what, 0, total);
    }
    void stepDone(int32_t done, const std::string&, const std::string&) override {
        call(what_, done, total_);
    }
    // The calibration's own progress lines: none; the stage says it is calibrating.
    std::FILE* progressLines() const override { return nullptr; }

    // Asked between splits, so signals are looked at no more than every 50 ms.
    bool cancelled() {
        if (stop_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCheck_ < std::chrono::milliseconds(50)) return false;
        lastCheck_ = now;
        py::gil_scoped_acquire gil;
        checkSignals();
        return stop_;
    }

    // With the GIL held, after the build: raises what stopped it, if anything did.
    void raisePending() {
        if (!pending_) return;
        pending_->restore();
        pending_.reset();
        throw py::error_already_set();
    }

  private:
    void call(const std::string& what, int32_t done, int32_t total) {
        py::gil_scoped_acquire gil;
        if (stop_) return;
        if (!progress_.is_none()) {
            try {
                progress_(what, done, total);
            } catch (py::error_already_set& e) {
                keep(std::move(e));
                return;
            }
        }
        checkSignals();
    }
    void checkSignals() {
        if (stop_ || PyErr_CheckSignals() == 0) return;
        keep(py::error_already_set());
    }
    void keep(py::error_already_set&& e) {
        pending_.emplace(std::move(e));
        stop_ = true;
    }

    py::object progress_;
    std::string what_;
    int32_t total_ = 0;
    std::optional<py::error_already_set> pending_;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point lastCheck_{};
};

// The train program's build: its checks (planTraining), then the model built under OUT.partial
// and renamed to OUT. Returns the model directory written. Unusable options or a list with bad
// values raise ValueError, files that cannot be read or written OSError, each with the program's
// line; what the progress callable raised, or Ctrl-C's KeyboardInterrupt, stops the build with
// OUT.partial left to resume from and is raised again.
std::string train(const std::string& annotations, const std::string& out, const std::string& coords,
                  const std::vector<std::string>& landmarks,
                  const std::optional<std::vector<uint32_t>>& seeds,
                  const std::optional<std::vector<double>>& spacing, const py::object& progress) {
    TrainRequest request;
    request.annotations = annotations;
    request.coords = coords;
    request.out = out;
    request.landmarks = landmarks;
    // None: the program's defaults.
    if (seeds) request.seeds = *seeds;
    if (spacing) request.spacing = *spacing;
    ProgressRelay relay(progress);
    TrainPlan plan;
    ModelBuildResult built;
    {
        py::gil_scoped_release release;
        plan = planTraining(request);
        if (plan.status == 0) {
            // Python keeps its own handlers; Ctrl-C reaches the build through the relay.
            plan.options.handleSignals = false;
            plan.options.cancelled = [&relay] { return relay.cancelled(); };
            std::lock_guard<std::recursive_mutex> lock(searchMutex());
            built = runTraining(plan, relay);
        }
    }
    if (plan.status != 0) {
        if (plan.status == 2 || !plan.fileFault) throw py::value_error(plan.error);
        raiseOSError(plan.error);
    }
    relay.raisePending();
    if (built.status == 2) throw py::value_error(built.error);
    if (built.status != 0) raiseOSError(built.error);
    return built.outDir;
}

py::tuple triple(const std::array<double, 3>& v) {
    return py::make_tuple(v[0], v[1], v[2]);
}

py::dict spreadDict(const EvaluationSummary::Spread& s) {
    py::dict d;
    d["mean"] = s.mean;
    d["median"] = s.median;
    d["p90"] = s.p90;
    d["max"] = s.max;
    return d;
}

py::dict summaryDict(const EvaluationSummary& s) {
    py::dict d;
    d["located"] = s.located;
    d["failed"] = s.failed;
    d["mean_offset_lps_mm"] = triple(s.meanOffsetMm);
    d["error_mm"] = spreadDict(s.mm);
    d["error_voxels"] = spreadDict(s.voxels);
    py::dict v;
    v["found"] = s.verdicts.found;
    v["false_finds"] = s.verdicts.falseFinds;
    v["doubtful"] = s.verdicts.doubtful;
    v["not_found"] = s.verdicts.notFound;
    d["verdicts"] = v;
    return d;
}

// train evaluate's run as values: per landmark its scans and their summary, the summary over
// all, and the text the program prints.
py::dict evaluate(const std::string& model, const std::string& annotations,
                  const std::string& coords, uint32_t seed, bool calibrate) {
    EvaluateOptions o;
    o.model = model;
    o.annotations = annotations;
    o.coords = coords;
    o.seed = seed;
    o.noCalibration = !calibrate;
    o.progress = nullptr;  // values, not lines on stderr
    EvaluationRun run;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::recursive_mutex> lock(searchMutex());
        run = runEvaluate(o);
    }
    if (run.status == 2 || run.badList) throw py::value_error(run.error);
    if (!run.error.empty()) raiseOSError(run.error);
    py::dict landmarks;
    for (const LandmarkEvaluation& l : run.landmarks) {
        py::list scans;
        for (const ScanEvaluation& e : l.report.scans) {
            py::dict d;
            d["scan"] = e.annotation.scan;
            d["id"] = e.id;
            d["ok"] = e.ok;
            d["error"] = e.error;
            d["annotated_lps_mm"] =
                py::make_tuple(e.annotation.lps.x, e.annotation.lps.y, e.annotation.lps.z);
            if (e.ok) {
                d["found_lps_mm"] = triple(e.found);
                d["error_lps_mm"] = triple(e.errorMm);
                d["error_mm"] = norm(e.errorMm);
                d["error_voxels"] = norm(inVoxels({e.errorMm}, run.grid)[0]);
                d["variance"] = e.variance;
                d["verdict"] = e.verdict;
            } else {
                for (const char* key : {"found_lps_mm", "error_lps_mm", "error_mm", "error_voxels",
                                        "variance", "verdict"})
                    d[key] = py::none();
            }
            scans.append(d);
        }
        py::dict one;
        one["scans"] = scans;
        one["summary"] = summaryDict(l.summary);
        landmarks[py::str(l.landmark)] = one;
    }
    py::dict d;
    d["landmarks"] = landmarks;
    d["summary"] = summaryDict(run.all);
    d["ok"] = run.status == 0;
    d["text"] = run.text;
    return d;
}

}  // namespace

PYBIND11_MODULE(_ctlandmark, m) {
    m.doc() =
        "C++ core of ctlandmark: the locate and train programs' library calls (use the "
        "ctlandmark package, not this module)";
    chooseThreads();
    m.attr("__version__") = platform::version();
    m.attr("build_revision") = platform::buildRevision();

    py::class_<Model>(m, "Model")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("dir", &Model::dir)
        .def_property_readonly("fingerprint", &Model::fingerprint)
        .def_property_readonly("listed", &Model::listed)
        .def_property_readonly("landmarks", &Model::landmarks)
        .def_property_readonly("grid", &Model::grid)
        .def_property_readonly("landmark_info", &Model::landmarkInfo)
        .def_property_readonly("relations", &Model::relations)
        .def("locate_path", &Model::locatePath, py::arg("path"), py::arg("seed"),
             py::arg("landmarks"), py::arg("scan_id"))
        .def("locate_paths", &Model::locatePaths, py::arg("paths"), py::arg("ids"),
             py::arg("seeds"), py::arg("landmarks"), py::arg("done"))
        .def("locate_array", &Model::locateArray, py::arg("voxels"), py::arg("spacing"),
             py::arg("origin"), py::arg("direction"), py::arg("seed"), py::arg("landmarks"),
             py::arg("scan_id"), py::arg("label"));

    m.def("read_scan", &readScanArray, py::arg("path"));
    m.def("scan_id_from_path", &scanIdFromPath, py::arg("path"));
    m.def("batch_seed", &batchSeed, py::arg("seed"), py::arg("scan_id"));
    m.def("train", &train, py::arg("annotations"), py::arg("out"), py::arg("coords"),
          py::arg("landmarks"), py::arg("seeds"), py::arg("spacing"), py::arg("progress"));
    m.def("evaluate", &evaluate, py::arg("model"), py::arg("annotations"), py::arg("coords"),
          py::arg("seed"), py::arg("calibrate"));
}
