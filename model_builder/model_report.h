// A model's report page, MODEL_DIR/report.html: one self-contained file with
// inline SVG plots of the held-out errors per axis and Euclidean, the
// calibration and whether it was applied, the variances that set locate's
// flag, the training time, grid and scans, and the views of the worst
// held-out scan with the true and the found point.
#pragma once

#include <string>
#include <vector>

#include "formats/model_file.h"
#include "locator/locate_scan.h"
#include "model_builder/calibration.h"
#include "model_builder/evaluation.h"

struct ModelReportLandmark {
    std::string name;
    std::vector<ScanEvaluation> heldOut;  // every held-out scan, located or not
    CalibrationStats calibration;         // measured on those scans, in mm
    // The worst located held-out scan, and its views (JPEG), "" when none could be drawn.
    std::string worstId;
    double worstErrorMm = 0.0;
    std::string worstViewsJpeg;
};

struct ModelReport {
    std::string modelDir;
    ModelInfo info;                 // with the calibration stored
    double trainingSeconds = -1.0;  // negative: not measured by this run
    std::vector<ModelReportLandmark> landmarks;
};

// The page's text.
std::string modelReportHtml(const ModelReport& report);

// Bytes as base64, for images inside the page.
std::string base64(const std::string& bytes);

// An SVG strip plot: one row per series, a dot per value (its label in the
// dot's tooltip), a shared axis in unit with ticks, and a line at zero when
// zero is in range.
struct PlotSeries {
    std::string name;
    std::vector<double> values;
    std::vector<std::string> labels;
};
std::string stripPlotSvg(const std::vector<PlotSeries>& series, const std::string& unit);

// The page of a model of several landmarks: its grid and training, and per landmark the
// held-out error before and after correction, whether a correction is applied, and a link to
// that landmark's own page (LANDMARK/report.html, written when it was trained).
std::string severalLandmarksReportHtml(const ModelInfo& info, const std::string& modelDir,
                                       double trainingSeconds);

// Builds the report of a calibrated model (the worst held-out scan located
// again, with the seed it was calibrated with, for its views) and writes
// dir/report.html atomically. Returns "" or the reason.
std::string writeModelReport(LocateModel& model, const std::string& dir, const ModelInfo& info,
                             const EvaluationReport& heldOut, const CalibrationStats& calibration,
                             uint32_t seed, double trainingSeconds);
