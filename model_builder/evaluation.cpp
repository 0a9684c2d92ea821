#include "model_builder/evaluation.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "formats/atomic_output.h"
#include "locator/progress.h"
#include "locator/scan_jobs.h"

namespace {

double norm(const Offset& d) {
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = p * (v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - lo);
}

}  // namespace

std::vector<Offset> EvaluationReport::offsets() const {
    std::vector<Offset> out;
    for (const ScanEvaluation& s : scans)
        if (s.ok) out.push_back(s.errorMm);
    return out;
}

std::vector<double> EvaluationReport::variances() const {
    std::vector<double> out;
    for (const ScanEvaluation& s : scans)
        if (s.ok && std::isfinite(s.variance)) out.push_back(s.variance);
    return out;
}

std::vector<Offset> inVoxels(const std::vector<Offset>& mm, const ModelGrid& grid) {
    std::vector<Offset> v;
    for (const Offset& d : mm)
        v.push_back({d[0] / grid.spacing[0], d[1] / grid.spacing[1], d[2] / grid.spacing[2]});
    return v;
}

bool evaluateModel(LocateModel& model, const std::vector<Annotation>& scans, uint32_t seed,
                   bool calibrate, bool terminal, EvaluationReport& report, std::string& error) {
    LocateOptions options;
    options.calibrate = calibrate;
    Progress progress(stderr, static_cast<int32_t>(scans.size()), terminal, "train: scan");
    int located = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
        ScanEvaluation e;
        e.annotation = scans[i];
        e.id = scanIdFromPath(scans[i].scan);
        LocateOutcome outcome;
        e.ok = locateScan(model, e.id, scans[i].scan, batchSeed(seed, e.id), options, outcome);
        if (e.ok) {
            ++located;
            e.found = outcome.result().positionLps;
            e.variance = outcome.result().variance;
            e.errorMm = {e.found[0] - scans[i].lps.x, e.found[1] - scans[i].lps.y,
                         e.found[2] - scans[i].lps.z};
        } else {
            e.error = outcome.result().error;
            progress.note("train: " + e.error);
        }
        progress.update(static_cast<int32_t>(i + 1), e.id, e.ok ? "ok" : "failed");
        report.scans.push_back(e);
    }
    progress.finish();
    if (located == 0) {
        error = "no scan could be located";
        return false;
    }
    return true;
}

void applyCalibration(ModelInfo& info, const CalibrationStats& mm, const CalibrationStats& vox,
                      const std::vector<double>& variances) {
    CalibrationInfo c;
    c.offsetLpsMm = mm.correction;
    c.spreadMm = mm.residualSpreadMm;
    c.n = mm.n;
    c.applied = mm.applied[0] || mm.applied[1] || mm.applied[2];
    c.meanErrorLpsMm = mm.mean;
    c.standardErrorMm = mm.standardError;
    c.appliedAxes = mm.applied;
    c.heldOutBeforeMm = mm.medianErrorBeforeMm;
    c.heldOutAfterMm = mm.medianErrorAfterMm;
    if (!mm.note.empty()) c.note = mm.note;
    if (!variances.empty()) c.heldOutVariance = variances;
    info.calibration = c;
    // The model's accuracy as locate delivers it: corrected when the correction is applied.
    AccuracyInfo accuracy;
    accuracy.heldOutMm = *c.applied ? mm.medianErrorAfterMm : mm.medianErrorBeforeMm;
    accuracy.heldOutVoxels = *c.applied ? vox.medianErrorAfterMm : vox.medianErrorBeforeMm;
    info.accuracy = accuracy;
}

void printCalibration(std::FILE* out, const CalibrationStats& c, const CalibrationStats& vox,
                      const ModelGrid& grid) {
    std::fprintf(out, "held-out scans located: %d\n", c.n);
    const char* axis[3] = {"x (L)", "y (P)", "z (S)"};
    for (int a = 0; a < 3; ++a)
        std::fprintf(out, "  offset %s: %+.2f mm (%+.2f voxels), standard error %.2f mm: %s\n",
                     axis[a], c.mean[a], c.mean[a] / grid.spacing[a], c.standardError[a],
                     c.applied[a] ? "corrected" : "left as is");
    std::fprintf(out, "  error before correction: median %.2f mm (%.2f voxels), mean %.2f mm\n",
                 c.medianErrorBeforeMm, vox.medianErrorBeforeMm, c.meanErrorBeforeMm);
    std::fprintf(out,
                 "  error after correction (leave-one-out): median %.2f mm (%.2f voxels), mean "
                 "%.2f mm\n",
                 c.medianErrorAfterMm, vox.medianErrorAfterMm, c.meanErrorAfterMm);
    if (!c.note.empty()) std::fprintf(out, "  %s\n", c.note.c_str());
    std::fflush(out);
}

int runEvaluate(const EvaluateOptions& o) {
    std::string error;
    CoordinateSystem system = CoordinateSystem::Unstated;
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system)) {
        std::fprintf(stderr, "train evaluate: --coords %s: expected LPS or RAS\n",
                     o.coords.c_str());
        return 2;
    }
    std::vector<Annotation> list;
    if (!readAnnotations(o.annotations, system, list, error)) {
        std::fprintf(stderr, "train evaluate: %s\n", error.c_str());
        return 1;
    }
    LocateModel model;
    if (!loadLocateModel(o.model, model, error)) {
        std::fprintf(stderr, "train evaluate: %s\n", error.c_str());
        return 1;
    }
    EvaluationReport report;
    if (!evaluateModel(model, list, o.seed, !o.noCalibration, isatty(fileno(stderr)) != 0, report,
                       error)) {
        std::fprintf(stderr, "train evaluate: %s\n", error.c_str());
        return 1;
    }
    std::string csv =
        "scan,status,found_x_lps_mm,found_y_lps_mm,found_z_lps_mm,error_x_mm,"
        "error_y_mm,error_z_mm,error_mm,error_voxels\n";
    std::vector<double> mm, vox;
    Offset sum{};
    int failed = 0;
    std::printf("%-24s %9s %9s %9s %9s %9s\n", "scan", "dx mm", "dy mm", "dz mm", "error mm",
                "voxels");
    for (const ScanEvaluation& s : report.scans) {
        if (!s.ok) {
            ++failed;
            std::printf("%-24s failed: %s\n", s.id.c_str(), s.error.c_str());
            csv += s.annotation.scan + ",failed,,,,,,,,\n";
            continue;
        }
        const Offset v = inVoxels({s.errorMm}, model.grid)[0];
        mm.push_back(norm(s.errorMm));
        vox.push_back(norm(v));
        for (int a = 0; a < 3; ++a)
            sum[a] += s.errorMm[a];
        std::printf("%-24s %+9.2f %+9.2f %+9.2f %9.2f %9.2f\n", s.id.c_str(), s.errorMm[0],
                    s.errorMm[1], s.errorMm[2], mm.back(), vox.back());
        char row[512];
        std::snprintf(row, sizeof row, ",ok,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f\n", s.found[0],
                      s.found[1], s.found[2], s.errorMm[0], s.errorMm[1], s.errorMm[2], mm.back(),
                      vox.back());
        csv += s.annotation.scan + row;
    }
    const size_t n = mm.size();
    std::printf("\n%zu scans located, %d failed%s\n", n, failed,
                o.noCalibration ? " (without calibration)" : "");
    if (n > 0) {
        std::printf(
            "mean offset (found - true): x %+.2f mm (%+.2f vox), y %+.2f mm (%+.2f vox), "
            "z %+.2f mm (%+.2f vox)\n",
            sum[0] / n, sum[0] / n / model.grid.spacing[0], sum[1] / n,
            sum[1] / n / model.grid.spacing[1], sum[2] / n, sum[2] / n / model.grid.spacing[2]);
        std::printf("error mm:     mean %.2f  median %.2f  90th percentile %.2f  max %.2f\n",
                    std::accumulate(mm.begin(), mm.end(), 0.0) / n, percentile(mm, 0.5),
                    percentile(mm, 0.9), percentile(mm, 1.0));
        std::printf("error voxels: mean %.2f  median %.2f  90th percentile %.2f  max %.2f\n",
                    std::accumulate(vox.begin(), vox.end(), 0.0) / n, percentile(vox, 0.5),
                    percentile(vox, 0.9), percentile(vox, 1.0));
    }
    if (!o.csv.empty()) {
        error = writeFileAtomically(o.csv, csv.data(), csv.size());
        if (!error.empty()) {
            std::fprintf(stderr, "train evaluate: %s\n", error.c_str());
            return 1;
        }
    }
    return failed == 0 ? 0 : 1;
}
