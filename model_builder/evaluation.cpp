/*
 * Runs a loaded model over annotated scans through locateScan, records each scan's found position
 * and its offset from the annotation, and renders the results as a text table, a summary and an
 * optional CSV. runEvaluate picks the path. A single-landmark list goes through readAnnotations
 * and evaluateModel. A model or list of several landmarks goes through readLandmarkList and
 * evaluateLandmarks, which locate each scan once for all landmarks. Both paths feed tableOfScans,
 * which fills an ErrorTally that summaryOf and printSummary turn into figures. applyCalibration
 * and printCalibration store and print CalibrationStats built from offsets in mm and in voxels.
 */
#include "model_builder/evaluation.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

#include "formats/atomic_output.h"
#include "formats/text_file.h"
#include "locator/progress.h"
#include "locator/scan_jobs.h"
#include "locator/verdict.h"
#include "model_builder/landmark_annotations.h"
#include "platform/percentile.h"

namespace {

// The fraction p (0..1) percentile of v; 0 for none.
double percentile(std::vector<double> v, double p) {
    // Sorting a by-value copy leaves the caller's order intact, since percentileOfSorted needs
    // sorted input.
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return platform::percentileOfSorted(v, p);
}

}  // namespace

std::vector<Offset> EvaluationReport::offsets() const {
    std::vector<Offset> out;
    // Failed scans are skipped, so the result can be shorter than scans and no longer lines up
    // with it by index.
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
                   bool calibrate, bool terminal, EvaluationReport& report, std::string& error,
                   std::FILE* progressOut) {
    LocateOptions options;
    options.calibrate = calibrate;
    // Progress counts scans, not successes; it is updated once per scan whether that scan failed
    // or not.
    Progress progress(progressOut, static_cast<int32_t>(scans.size()), terminal, "train: scan");
    int located = 0;
    for (size_t i = 0; i < scans.size(); ++i) {
        ScanEvaluation e;
        e.annotation = scans[i];
        e.id = scanIdFromPath(scans[i].scan);
        LocateOutcome outcome;
        // The seed comes from the run seed and the scan id, not from the scan's position in the
        // list.
        e.ok = locateScan(model, e.id, scans[i].scan, batchSeed(seed, e.id), options, outcome);
        if (e.ok) {
            ++located;
            e.found = outcome.result().positionLps;
            e.variance = outcome.result().variance;
            e.treeDistanceMm = outcome.result().treeDistanceMm;
            e.verdict = outcome.result().verdict;
            // Offsets are found minus annotated, so a positive x means the detector landed on the
            // L side of the annotation.
            e.errorMm = {e.found[0] - scans[i].lps.x, e.found[1] - scans[i].lps.y,
                         e.found[2] - scans[i].lps.z};
        } else {
            e.error = outcome.result().error;
            progress.note("train: " + e.error);
        }
        progress.update(static_cast<int32_t>(i + 1), e.id, e.ok ? "ok" : "failed");
        // Failed scans are still recorded, with ok false and their error, so tables and failure
        // counts see them.
        report.scans.push_back(e);
    }
    progress.finish();
    // A run where some scans failed still succeeds; only a run where every scan failed returns
    // false.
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
    // The model counts as calibrated when any one axis is corrected; the per-axis choice is kept
    // in appliedAxes.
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
    // The stored accuracy is the median error locate delivers: after leave-one-out correction when
    // it is applied, raw otherwise. vox holds voxel offsets run through the same statistics, so
    // its Mm-named fields are voxels.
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

void evaluateLandmarks(LocateModel& model, const LandmarkList& list, uint32_t seed, bool calibrate,
                       bool terminal, std::vector<EvaluationReport>& reports,
                       std::FILE* progressOut) {
    LocateOptions options;
    options.calibrate = calibrate;
    // Every model landmark gets a report, including one the list lacks, so reports[l] always
    // matches model.landmarks[l].
    reports.assign(model.landmarks.size(), EvaluationReport());
    // The list's column of each of the model's landmarks.
    std::vector<size_t> column;
    // find returns the end iterator when the name is absent, so the column equals
    // list.landmarks.size(), which the loop below skips.
    for (const LandmarkSearch& l : model.landmarks)
        column.push_back(static_cast<size_t>(
            std::find(list.landmarks.begin(), list.landmarks.end(), l.info.name) -
            list.landmarks.begin()));
    Progress progress(progressOut, static_cast<int32_t>(list.scans.size()), terminal,
                      "train: scan");
    for (size_t s = 0; s < list.scans.size(); ++s) {
        const std::string id = scanIdFromPath(list.scans[s]);
        LocateOutcome outcome;
        // Each scan is located once, and every landmark's result is taken from the same outcome.
        const bool ok = locateScan(model, id, list.scans[s], batchSeed(seed, id), options, outcome);
        if (!ok) progress.note("train: " + outcome.result().error);
        for (size_t l = 0; l < model.landmarks.size(); ++l) {
            if (column[l] >= list.landmarks.size()) continue;
            ScanEvaluation e;
            e.annotation = {list.scans[s], list.lps[s][column[l]], list.lines[s]};
            e.id = id;
            e.ok = ok;
            // entries[l] is taken as the result for model.landmarks[l]; on failure only its error
            // is read.
            const LocateResult& r = outcome.results.entries[l];
            if (ok) {
                e.found = r.positionLps;
                e.variance = r.variance;
                e.treeDistanceMm = r.treeDistanceMm;
                e.verdict = r.verdict;
                e.errorMm = {e.found[0] - e.annotation.lps.x, e.found[1] - e.annotation.lps.y,
                             e.found[2] - e.annotation.lps.z};
            } else {
                e.error = r.error;
            }
            // Each scan adds one entry to every covered landmark's report, so those reports hold
            // the same scans in the same order.
            reports[l].scans.push_back(e);
        }
        progress.update(static_cast<int32_t>(s + 1), id, ok ? "ok" : "failed");
    }
    progress.finish();
}

namespace {

// Appends printf-formatted text.
void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& text, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The copy is needed because the sizing call consumes args, and the second call must walk the
    // arguments again.
    va_copy(again, args);
    // With a null buffer and size 0, vsnprintf only returns the length needed; a zero or negative
    // result appends nothing.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string piece(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(piece.data(), piece.size(), format, again);
        // The buffer holds one extra byte for the terminator that vsnprintf writes; it is dropped
        // here so it does not enter text.
        piece.pop_back();
        text += piece;
    }
    va_end(again);
}

// Errors of the scans located, in mm and grid voxels, and their verdicts.
struct ErrorTally {
    // One Euclidean length per located scan, in mm and in voxels, in the order the scans were
    // tallied.
    std::vector<double> mm, vox;
    // Signed offsets are summed per axis so that summaryOf can divide by the located count for the
    // mean offset.
    Offset sum{};
    int failed = 0;
    EvaluationSummary::Verdicts verdicts;

    void countVerdict(const std::string& verdict, double errorMm) {
        // A false find is also counted in found; verdicts other than the three known strings are
        // counted nowhere.
        if (verdict == kVerdictFound) {
            ++verdicts.found;
            if (errorMm >= kFalseFindMm) ++verdicts.falseFinds;
        } else if (verdict == kVerdictDoubtful) {
            ++verdicts.doubtful;
        } else if (verdict == kVerdictNotFound) {
            ++verdicts.notFound;
        }
    }
    // Merges another tally so a combined summary can span every scan and landmark pair.
    void add(const ErrorTally& other) {
        mm.insert(mm.end(), other.mm.begin(), other.mm.end());
        vox.insert(vox.end(), other.vox.begin(), other.vox.end());
        for (int a = 0; a < 3; ++a)
            sum[a] += other.sum[a];
        failed += other.failed;
        verdicts.found += other.verdicts.found;
        verdicts.falseFinds += other.verdicts.falseFinds;
        verdicts.doubtful += other.verdicts.doubtful;
        verdicts.notFound += other.verdicts.notFound;
    }
};

// Appends one table of scans (the landmark's name in its rows and the CSV's when not empty) and
// adds its errors to tally.
void tableOfScans(std::string& text, const EvaluationReport& report, const std::string& landmark,
                  const ModelGrid& grid, ErrorTally& tally, std::string& csv) {
    // An empty landmark leaves the CSV without a landmark cell, which matches the single-landmark
    // header.
    const std::string label = landmark.empty() ? "" : "," + landmark;
    appendf(text, "%-24s %9s %9s %9s %9s %9s  %s\n", "scan", "dx mm", "dy mm", "dz mm", "error mm",
            "voxels", "verdict");
    for (const ScanEvaluation& s : report.scans) {
        if (!s.ok) {
            ++tally.failed;
            appendf(text, "%-24s failed: %s\n", s.id.c_str(), s.error.c_str());
            // Failed rows keep the CSV's column count with empty cells.
            csv += s.annotation.scan + label + ",failed,,,,,,,,,\n";
            continue;
        }
        // The single offset is wrapped in a one-element vector to reuse inVoxels.
        const Offset v = inVoxels({s.errorMm}, grid)[0];
        tally.mm.push_back(norm(s.errorMm));
        tally.vox.push_back(norm(v));
        for (int a = 0; a < 3; ++a)
            tally.sum[a] += s.errorMm[a];
        tally.countVerdict(s.verdict, tally.mm.back());
        // The same rule as countVerdict, repeated here only to label the row.
        const bool falseFind = s.verdict == kVerdictFound && tally.mm.back() >= kFalseFindMm;
        appendf(text, "%-24s %+9.2f %+9.2f %+9.2f %9.2f %9.2f  %s%s\n", s.id.c_str(), s.errorMm[0],
                s.errorMm[1], s.errorMm[2], tally.mm.back(), tally.vox.back(), s.verdict.c_str(),
                falseFind ? " (false find)" : "");
        char row[512];
        std::snprintf(row, sizeof row, ",ok,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,", s.found[0],
                      s.found[1], s.found[2], s.errorMm[0], s.errorMm[1], s.errorMm[2],
                      tally.mm.back(), tally.vox.back());
        csv += s.annotation.scan + label + row + s.verdict + "\n";
    }
}

EvaluationSummary::Spread spreadOf(const std::vector<double>& v) {
    EvaluationSummary::Spread s;
    if (v.empty()) return s;
    // An empty list returns zeros before this division by the count.
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    s.median = percentile(v, 0.5);
    s.p90 = percentile(v, 0.9);
    // The maximum is read as the 1.0 percentile of the sorted values.
    s.max = percentile(v, 1.0);
    return s;
}

EvaluationSummary summaryOf(const ErrorTally& e) {
    EvaluationSummary s;
    const size_t n = e.mm.size();
    s.located = static_cast<int>(n);
    s.failed = e.failed;
    s.verdicts = e.verdicts;
    if (n == 0) return s;
    for (int a = 0; a < 3; ++a)
        s.meanOffsetMm[a] = e.sum[a] / n;
    s.mm = spreadOf(e.mm);
    s.voxels = spreadOf(e.vox);
    return s;
}

void printSummary(std::string& text, const EvaluationSummary& s, const ModelGrid& grid,
                  bool noCalibration) {
    appendf(text, "\n%d scans located, %d failed%s\n", s.located, s.failed,
            noCalibration ? " (without calibration)" : "");
    // With nothing located, only the count line is printed.
    if (s.located == 0) return;
    const Offset& m = s.meanOffsetMm;
    appendf(text,
            "mean offset (found - true): x %+.2f mm (%+.2f vox), y %+.2f mm (%+.2f vox), "
            "z %+.2f mm (%+.2f vox)\n",
            m[0], m[0] / grid.spacing[0], m[1], m[1] / grid.spacing[1], m[2],
            m[2] / grid.spacing[2]);
    appendf(text, "error mm:     mean %.2f  median %.2f  90th percentile %.2f  max %.2f\n",
            s.mm.mean, s.mm.median, s.mm.p90, s.mm.max);
    appendf(text, "error voxels: mean %.2f  median %.2f  90th percentile %.2f  max %.2f\n",
            s.voxels.mean, s.voxels.median, s.voxels.p90, s.voxels.max);
    const EvaluationSummary::Verdicts& v = s.verdicts;
    appendf(text,
            "verdicts:     %d found (%d of them %.0f mm or more off: false finds), %d doubtful, "
            "%d not found\n",
            v.found, v.falseFinds, kFalseFindMm, v.doubtful, v.notFound);
}

// Status 1 by default; runEvaluate passes 2 for unusable arguments.
EvaluationRun failedRun(const std::string& error, int status = 1) {
    EvaluationRun run;
    run.status = status;
    run.error = error;
    return run;
}

// Writes the CSV when asked for; the run fails naming it when it cannot be written.
void writeCsv(const std::string& path, const std::string& csv, EvaluationRun& run) {
    // An empty path means no CSV was asked for.
    if (path.empty()) return;
    const std::string error = writeFileAtomically(path, csv.data(), csv.size());
    // A write error turns even a run with no failures into status 1, and the text already built is
    // kept.
    if (!error.empty()) {
        run.status = 1;
        run.error = error;
    }
}

// Every landmark the model and the list share, each scan read once: one table per landmark,
// then a summary over all of them.
EvaluationRun evaluateSeveral(const EvaluateOptions& o, CoordinateSystem system,
                              LocateModel& model) {
    std::string error;
    std::vector<std::string> names;
    for (const LandmarkSearch& l : model.landmarks)
        names.push_back(l.info.name);
    LandmarkList list;
    // The model's names are passed as wanted, so the list must carry every one of them, and its
    // columns come back in the model's order.
    if (!readLandmarkList(o.annotations, system, names, list, error)) {
        EvaluationRun bad = failedRun(error);
        // Only the exact open-failure message counts as an unreadable list; any other error means
        // the content is unusable.
        bad.badList = error != o.annotations + ": cannot open the list";
        return bad;
    }
    EvaluationRun run;
    run.grid = model.grid;
    std::string& text = run.text;
    std::vector<EvaluationReport> reports;
    evaluateLandmarks(model, list, o.seed, !o.noCalibration, o.terminal, reports, o.progress);
    std::string csv =
        "scan,landmark,status,found_x_lps_mm,found_y_lps_mm,found_z_lps_mm,error_x_mm,"
        "error_y_mm,error_z_mm,error_mm,error_voxels,verdict\n";
    ErrorTally all;
    for (size_t l = 0; l < names.size(); ++l) {
        appendf(text, "%s== %s\n", l == 0 ? "" : "\n", names[l].c_str());
        ErrorTally one;
        tableOfScans(text, reports[l], names[l], model.grid, one, csv);
        const EvaluationSummary summary = summaryOf(one);
        printSummary(text, summary, model.grid, o.noCalibration);
        run.landmarks.push_back({names[l], std::move(reports[l]), summary});
        all.add(one);
    }
    appendf(text, "\n== all %zu landmarks (scan and landmark pairs)\n", names.size());
    run.all = summaryOf(all);
    printSummary(text, run.all, model.grid, o.noCalibration);
    // Failures are counted per scan and landmark pair, so one failed scan counts once for each
    // landmark.
    run.status = all.failed == 0 ? 0 : 1;
    writeCsv(o.csv, csv, run);
    return run;
}

}  // namespace

EvaluationRun runEvaluate(const EvaluateOptions& o) {
    std::string error;
    CoordinateSystem system = CoordinateSystem::Unstated;
    // Without --coords the system stays Unstated; the list parsers then reject a point list but
    // accept a markups one.
    if (!o.coords.empty() && !parseCoordinateSystem(o.coords, system))
        return failedRun("--coords " + o.coords + ": expected LPS or RAS", 2);
    LocateModel model;
    if (!loadLocateModel(o.model, model, error)) return failedRun(error);
    // A model of several landmarks, or a list of several: each landmark on its own.
    std::string listText;
    // If the list cannot be read here, the single-landmark path runs and readAnnotations reports
    // the open failure.
    if (model.listed() ||
        (readTextFile(o.annotations, listText) && listsSeveralLandmarks(listText, o.annotations)))
        return evaluateSeveral(o, system, model);
    std::vector<Annotation> list;
    if (!readAnnotations(o.annotations, system, list, error)) {
        EvaluationRun bad = failedRun(error);
        bad.badList = error != o.annotations + ": cannot open the list";
        return bad;
    }
    EvaluationReport report;
    if (!evaluateModel(model, list, o.seed, !o.noCalibration, o.terminal, report, error,
                       o.progress))
        return failedRun(error);
    std::string csv =
        "scan,status,found_x_lps_mm,found_y_lps_mm,found_z_lps_mm,error_x_mm,"
        "error_y_mm,error_z_mm,error_mm,error_voxels,verdict\n";
    ErrorTally tally;
    EvaluationRun run;
    run.grid = model.grid;
    tableOfScans(run.text, report, "", model.grid, tally, csv);
    run.all = summaryOf(tally);
    printSummary(run.text, run.all, model.grid, o.noCalibration);
    // The single path reports under the model's first landmark, and its summary doubles as the
    // overall one.
    run.landmarks.push_back({model.landmarks.front().info.name, std::move(report), run.all});
    run.status = tally.failed == 0 ? 0 : 1;
    writeCsv(o.csv, csv, run);
    return run;
}
