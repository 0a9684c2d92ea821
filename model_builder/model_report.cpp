/*
 * Renders a trained model's report as one self-contained HTML page, or a summary page for a model
 * of several landmarks. writeModelReport gathers the held-out evaluations and calibration of one
 * landmark into a ModelReport. It picks the worst located scan and locates it again to draw its
 * views. It then has modelReportHtml render the page and writes report.html atomically. Plots are
 * inline SVG built by string concatenation, with fmt for numbers and tickStep for axis ticks. The
 * worst scan's JPEG views are embedded through base64 as a data URI, so the page needs no other
 * files.
 */
#include "model_builder/model_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "formats/atomic_output.h"
#include "locator/locate_scan.h"
#include "locator/report_page.h"
#include "locator/scan_jobs.h"
#include "locator/scan_views.h"

namespace {

// Non-finite values print as an en dash instead of "nan" or "inf"; otherwise fixed-point with
// digits decimals, e.g. fmt(3.14159, 1) gives "3.1".
std::string fmt(double v, int digits) {
    if (!std::isfinite(v)) return "–";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// A round step giving about `count` ticks over span.
double tickStep(double span, int count) {
    // Requires a positive finite span and count > 0. The log10 of raw is undefined otherwise, and
    // both callers keep span well above zero. Example: span 7, count 6 gives raw 1.1667 and p = 1,
    // and the first multiple at or above raw is 2, so the step is 2.
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    // Reached only if rounding leaves raw just above 10·p, since floor of log10 keeps raw below
    // 10·p.
    return 10 * p;
}

// The calibration: each axis's mean offset with a bar of twice its standard
// error; an axis is corrected only when its bar leaves zero.
std::string calibrationSvg(const CalibrationStats& c) {
    // Starting at 1 keeps the axis at least ±1 mm wide, so tiny offsets are not blown up to fill
    // the plot.
    double span = 1.0;
    for (int a = 0; a < 3; ++a)
        span = std::max(span, std::fabs(c.mean[a]) + 2 * c.standardError[a]);
    // std::max ignores a NaN second argument, but an infinite standard error would make span
    // infinite and is replaced by ±1. The 15% margin keeps bar ends off the edges.
    span = std::isfinite(span) ? span * 1.15 : 1.0;
    const double width = 560, left = 130, right = 20, rowH = 34, top = 14;
    const double plotW = width - left - right;
    // Maps [−span, span] onto the plot's width of 410 px starting at 130. For example 0 lands at
    // 130 + 0.5·410 = 335 whatever span is, so the zero line is always centred.
    auto x = [&](double v) { return left + (v + span) / (2 * span) * plotW; };
    // Three rows of bars plus 34 px below them for the tick labels and the axis caption.
    const double height = top + 3 * rowH + 34;
    std::string svg = "<svg class=\"plot\" role=\"img\" width=\"" + fmt(width, 0) + "\" height=\"" +
                      fmt(height, 0) + "\" viewBox=\"0 0 " + fmt(width, 0) + " " + fmt(height, 0) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">";
    // Dashed zero line over all three rows: a bar crossing it means the axis's offset is not told
    // apart from zero.
    svg += "<line x1=\"" + fmt(x(0), 1) + "\" y1=\"" + fmt(top - 6, 1) + "\" x2=\"" + fmt(x(0), 1) +
           "\" y2=\"" + fmt(top + 3 * rowH, 1) + "\" stroke=\"#888\" stroke-dasharray=\"3 3\"/>";
    const char* names[3] = {"x (left)", "y (posterior)", "z (superior)"};
    for (int a = 0; a < 3; ++a) {
        const double y = top + rowH * a + rowH / 2;
        // Red for a corrected axis matches the .applied colour used in the page's text, blue for
        // an axis left as is.
        const bool applied = c.applied[a];
        const std::string colour = applied ? "#b3261e" : "#2b6cb0";
        svg += "<text x=\"" + fmt(left - 10, 0) + "\" y=\"" + fmt(y + 4, 1) +
               "\" text-anchor=\"end\">" + names[a] + "</text>";
        // The bar spans mean ± 2 standard errors. span was taken from these same ends, so the bar
        // stays inside the plot.
        svg += "<line x1=\"" + fmt(x(c.mean[a] - 2 * c.standardError[a]), 1) + "\" y1=\"" +
               fmt(y, 1) + "\" x2=\"" + fmt(x(c.mean[a] + 2 * c.standardError[a]), 1) + "\" y2=\"" +
               fmt(y, 1) + "\" stroke=\"" + colour + "\" stroke-width=\"3\"/>";
        svg += "<circle cx=\"" + fmt(x(c.mean[a]), 1) + "\" cy=\"" + fmt(y, 1) +
               "\" r=\"5\" fill=\"" + colour + "\"><title>" + names[a] + ": mean offset " +
               fmt(c.mean[a], 2) + " mm, 2 standard errors " + fmt(2 * c.standardError[a], 2) +
               " mm, " + (applied ? "corrected" : "left as is") + "</title></circle>";
    }
    // Example: span 1.15 gives tickStep(2.3, 6) = 0.5. The ticks run from ceil(−2.3)·0.5 = −1 to
    // 1, labelled with one decimal because the step is below 1. The 1e-9 slack keeps the last tick
    // despite accumulated rounding.
    const double step = tickStep(2 * span, 6);
    const double axisY = top + 3 * rowH + 6;
    for (double t = std::ceil(-span / step) * step; t <= span + 1e-9; t += step)
        svg += "<text x=\"" + fmt(x(t), 1) + "\" y=\"" + fmt(axisY + 12, 1) +
               "\" text-anchor=\"middle\" class=\"tick\">" + fmt(t, step < 1 ? 1 : 0) + "</text>";
    svg += "<text x=\"" + fmt(left + plotW / 2, 1) + "\" y=\"" + fmt(axisY + 27, 1) +
           "\" text-anchor=\"middle\" class=\"tick\">mean offset found − true, mm (bar: ± 2 "
           "standard errors)</text></svg>";
    return svg;
}

// Only name is escaped: value is inserted as markup, so callers escape plain text themselves or
// pass spans on purpose.
std::string row(const std::string& name, const std::string& value) {
    return "<tr><th>" + escapeHtml(name) + "</th><td>" + value + "</td></tr>";
}

}  // namespace

// Standard Base64 with '=' padding, for the data: URI of the embedded JPEG. Five bytes give one
// full group of four characters plus three characters and one '=', which is 8 in all, as reserved.
std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size rather than i < size − 2 so that inputs shorter than two bytes do
    // not wrap the unsigned subtraction.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One byte left yields two characters and "==". Two bytes left yield three characters and one
    // '='. Zero left adds nothing.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint8_t(bytes[i]) << 16;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string stripPlotSvg(const std::vector<PlotSeries>& series, const std::string& unit) {
    // lo and hi start at 0, so zero is always inside the range. Non-finite values are skipped both
    // here and when drawn.
    double lo = 0, hi = 0;
    for (const PlotSeries& s : series)
        for (double v : s.values)
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // No finite values, or all equal to zero, would make a zero-width range and a division by zero
    // in x; the range becomes 0 to 1 instead.
    if (hi - lo < 1e-9) hi = lo + 1;
    const double step = tickStep(hi - lo, 6);
    // The range is widened outward to whole steps. Example: values −0.3 to 4.2 give span 4.5 and
    // step 1, so the axis runs from −1 to 5.
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    const double width = 560, left = 130, right = 20, rowH = 30, top = 10;
    const double plotW = width - left - right;
    auto x = [&](double v) { return left + (v - lo) / (hi - lo) * plotW; };
    // Height grows with the number of series, one row each; an empty series list draws only the
    // axis.
    const double axisY = top + rowH * series.size() + 4;
    const double height = axisY + 34;
    std::string svg = "<svg class=\"plot\" role=\"img\" width=\"" + fmt(width, 0) + "\" height=\"" +
                      fmt(height, 0) + "\" viewBox=\"0 0 " + fmt(width, 0) + " " + fmt(height, 0) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">";
    // The zero line is drawn only when zero lies strictly inside the range. When zero is an end,
    // the axis edge already marks it.
    if (lo < 0 && hi > 0)
        svg += "<line x1=\"" + fmt(x(0), 1) + "\" y1=\"" + fmt(top, 1) + "\" x2=\"" + fmt(x(0), 1) +
               "\" y2=\"" + fmt(axisY, 1) + "\" stroke=\"#888\" stroke-dasharray=\"3 3\"/>";
    for (size_t r = 0; r < series.size(); ++r) {
        const PlotSeries& s = series[r];
        const double y = top + rowH * r + rowH / 2;
        svg += "<text x=\"" + fmt(left - 10, 0) + "\" y=\"" + fmt(y + 4, 1) +
               "\" text-anchor=\"end\">" + escapeHtml(s.name) + "</text>";
        svg += "<line x1=\"" + fmt(left, 0) + "\" y1=\"" + fmt(y, 1) + "\" x2=\"" +
               fmt(left + plotW, 0) + "\" y2=\"" + fmt(y, 1) + "\" stroke=\"#eee\"/>";
        for (size_t i = 0; i < s.values.size(); ++i) {
            if (!std::isfinite(s.values[i])) continue;
            // Dots of equal values are spread a little up and down to stay visible.
            const double jitter = (static_cast<int>(i % 5) - 2) * 2.5;
            svg += "<circle class=\"dot\" cx=\"" + fmt(x(s.values[i]), 1) + "\" cy=\"" +
                   fmt(y + jitter, 1) + "\" r=\"4\"><title>" +
                   escapeHtml((i < s.labels.size() ? s.labels[i] + ": " : std::string()) +
                              fmt(s.values[i], 2) + " " + unit) +
                   "</title></circle>";
        }
    }
    svg += "<line x1=\"" + fmt(left, 0) + "\" y1=\"" + fmt(axisY, 1) + "\" x2=\"" +
           fmt(left + plotW, 0) + "\" y2=\"" + fmt(axisY, 1) + "\" stroke=\"#444\"/>";
    // The tolerance of step·1e-6 keeps the tick at hi despite rounding in the repeated additions.
    for (double t = lo; t <= hi + step * 1e-6; t += step)
        svg += "<text x=\"" + fmt(x(t), 1) + "\" y=\"" + fmt(axisY + 14, 1) +
               "\" text-anchor=\"middle\" class=\"tick\">" + fmt(t, step < 1 ? 1 : 0) + "</text>";
    svg += "<text x=\"" + fmt(left + plotW / 2, 1) + "\" y=\"" + fmt(axisY + 29, 1) +
           "\" text-anchor=\"middle\" class=\"tick\">" + escapeHtml(unit) + "</text></svg>";
    return svg;
}

// Returns plain text (with "≤"); both callers escape it before insertion. Thresholds are shown
// with one decimal.
static std::string verdictRuleText(const VerdictRule& r) {
    return "found at variance ≤ " + fmt(r.varianceFound, 1) + " and trees ≤ " +
           fmt(r.treeDistanceFoundMm, 1) + " mm apart; not found above " +
           fmt(r.varianceAbsent, 1) + " or " + fmt(r.treeDistanceAbsentMm, 1) +
           " mm; doubtful between";
}

// The positives are the held-out scans and the negatives the slabs cut without the landmark; each
// count pair shows how many were classed correctly and how many wrongly.
static std::string verdictRatesText(const VerdictRule& r) {
    return std::to_string(r.positivesFound) + " of " + std::to_string(r.positives) +
           " held-out scans found (" + std::to_string(r.positivesNotFound) + " not found); " +
           std::to_string(r.negativesNotFound) + " of " + std::to_string(r.negatives) +
           " slabs without the landmark not found (" + std::to_string(r.negativesFound) + " found)";
}

// One Training table for the model, then one section per landmark with its error plots,
// calibration, variance plot, verdict rule and worst scan.
std::string modelReportHtml(const ModelReport& report) {
    const ModelInfo& info = report.info;
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Model "
        "report: " +
        escapeHtml(info.landmark) +
        "</title>\n<style>\n"
        "body { font: 14px/1.4 system-ui, sans-serif; margin: 0 1.5em 2em; color: #1d2329; }\n"
        "h1 { font-size: 1.4em; margin: .8em 0 .3em; } h2 { font-size: 1.15em; margin: 1.4em 0 "
        ".4em; border-bottom: 1px solid #d5dbe1; }\n"
        "h3 { font-size: 1em; margin: 1em 0 .3em; }\n"
        "table.facts th { text-align: left; font-weight: 600; padding: .15em 1.2em .15em 0; }\n"
        "table.facts td { padding: .15em 0; font-variant-numeric: tabular-nums; }\n"
        ".muted { color: #5c6670; } .plot text { font: 12px system-ui, sans-serif; fill: #1d2329; "
        "}\n"
        ".plot .tick { fill: #5c6670; font-size: 11px; } .plot .dot { fill: #2b6cb0; "
        "fill-opacity: .7; }\n"
        ".views img { max-width: 100%; background: #000; }\n"
        ".applied { color: #b3261e; font-weight: 600; }\n"
        "</style>\n</head>\n<body>\n<h1>Model report: " +
        escapeHtml(info.landmark) + "</h1>\n<p class=\"muted\">" + escapeHtml(report.modelDir) +
        "</p>\n<h2>Training</h2>\n<table class=\"facts\">";
    h += row("landmark", escapeHtml(info.landmark));
    h += row("grid", fmt(info.spacing[0], 3) + " × " + fmt(info.spacing[1], 3) + " × " +
                         fmt(info.spacing[2], 3) + " mm, canvas " + std::to_string(info.canvas[0]) +
                         " × " + std::to_string(info.canvas[1]) + ", LPS axes, axial slices");
    // Landmarks may have different held-out lists; the largest is reported as the count of scans
    // calibrated on.
    size_t heldOut = 0;
    for (const ModelReportLandmark& l : report.landmarks)
        heldOut = std::max(heldOut, l.heldOut.size());
    h += row("scans", std::to_string(info.training.scans.size()) +
                          " annotated scans in the training list; calibrated on " +
                          std::to_string(heldOut) + " scans the trees never saw");
    h += row("seeds", std::to_string(info.training.seeds[0]) + ", " +
                          std::to_string(info.training.seeds[1]));
    h += row("trained", escapeHtml(info.training.date));
    // A negative trainingSeconds means the time is not known, for instance when a model is
    // calibrated again without training.
    h += row("training time", report.trainingSeconds >= 0
                                  ? fmt(report.trainingSeconds, 0) + " s (" +
                                        fmt(report.trainingSeconds / 60, 1) + " min)"
                                  : std::string("not measured (calibrated again later)"));
    if (!info.training.notes.empty()) h += row("notes", escapeHtml(info.training.notes));
    h += "</table>\n";

    for (const ModelReportLandmark& l : report.landmarks) {
        const CalibrationStats& c = l.calibration;
        h += "<section class=\"landmark\" data-landmark=\"" + escapeHtml(l.name) + "\">\n<h2>" +
             escapeHtml(l.name) + "</h2>\n";
        PlotSeries sx{"x (left)", {}, {}}, sy{"y (posterior)", {}, {}}, sz{"z (superior)", {}, {}},
            se{"Euclidean", {}, {}};
        PlotSeries variance{"variance", {}, {}};
        std::vector<std::string> failed;
        // Scans that failed to locate are kept out of the plots but listed below them. Labels are
        // pushed in step with values so each dot's title names its own scan.
        for (const ScanEvaluation& e : l.heldOut) {
            if (!e.ok) {
                failed.push_back(e.id + ": " + e.error);
                continue;
            }
            for (PlotSeries* s : {&sx, &sy, &sz, &se, &variance})
                s->labels.push_back(e.id);
            sx.values.push_back(e.errorMm[0]);
            sy.values.push_back(e.errorMm[1]);
            sz.values.push_back(e.errorMm[2]);
            // The Euclidean series is the length of the three-axis error vector of each located
            // scan.
            se.values.push_back(norm(e.errorMm));
            variance.values.push_back(e.variance);
        }
        // c.n is how many scans entered the calibration, shown against all held-out scans, so
        // failures appear in the heading.
        h += "<h3>Held-out errors (found − true), " + std::to_string(c.n) + " of " +
             std::to_string(l.heldOut.size()) + " scans located, before correction</h3>\n";
        h += stripPlotSvg({sx, sy, sz, se}, "mm") + "\n";
        h += "<p>Euclidean error: median " + fmt(c.medianErrorBeforeMm, 2) + " mm, mean " +
             fmt(c.meanErrorBeforeMm, 2) + " mm before correction; median " +
             fmt(c.medianErrorAfterMm, 2) + " mm, mean " + fmt(c.meanErrorAfterMm, 2) +
             " mm after (leave-one-out).</p>\n";
        for (const std::string& f : failed)
            h += "<p class=\"applied\">not located: " + escapeHtml(f) + "</p>\n";

        // The heading says "applied" when at least one axis was corrected, even if others were
        // left as is.
        const bool any = c.applied[0] || c.applied[1] || c.applied[2];
        h += "<h3>Calibration: " +
             std::string(any ? "<span class=\"applied\">applied</span>" : "not applied") +
             "</h3>\n" + calibrationSvg(c) + "\n<table class=\"facts\">";
        const char* axes[3] = {"x", "y", "z"};
        for (int a = 0; a < 3; ++a)
            h += row("offset " + std::string(axes[a]),
                     fmt(c.mean[a], 2) + " mm ± " + fmt(c.standardError[a], 2) +
                         " mm (standard error): " +
                         (c.applied[a] ? "<span class=\"applied\">corrected by " +
                                             fmt(c.correction[a], 2) + " mm</span>"
                                       : std::string("left as is")));
        if (!c.note.empty()) h += row("note", escapeHtml(c.note));
        h += "</table>\n";

        // The rule is taken from the model info by landmark name, not from the report's
        // calibration; with several entries of one name the last one with a rule wins.
        const VerdictRule* rule = nullptr;
        for (const LandmarkInfo& li : info.landmarks)
            if (li.name == l.name && li.calibration && li.calibration->verdictRule)
                rule = &*li.calibration->verdictRule;
        h += "<h3>Walker variance on the held-out scans</h3>\n" +
             stripPlotSvg({variance}, "variance (lower is more confident)") + "\n";
        if (rule) {
            h += "<h3>Verdict rule</h3>\n<table class=\"facts verdict-rule\">" +
                 row("rule", escapeHtml(verdictRuleText(*rule))) +
                 row("measured", escapeHtml(verdictRatesText(*rule))) +
                 "</table>\n<p class=\"muted\">Learned from the held-out scans and from the same "
                 "scans cut 30 and 80 mm below and above the landmark (those still large enough "
                 "to search); the trees' distance is between the answers of the model's two "
                 "trees.</p>\n";
        } else {
            // Without a learned rule, the page only points to the variance plot above.
            h += "<p class=\"muted\">locate flags a result whose variance lies above the highest "
                 "of these.</p>\n";
        }

        h += "<h3>Worst held-out scan</h3>\n";
        if (l.worstId.empty()) {
            h += "<p class=\"muted\">no held-out scan was located</p>\n";
        } else {
            h += "<p>" + escapeHtml(l.worstId) + ": " + fmt(l.worstErrorMm, 2) +
                 " mm from the annotation. Axial, coronal and sagittal views through the found "
                 "point (red); the annotated point (green ring) where it projects onto "
                 "each.</p>\n";
            // An empty JPEG means the views could not be drawn or the scan could not be located
            // again, and a note replaces the image.
            if (!l.worstViewsJpeg.empty())
                h += "<div class=\"views\"><img alt=\"views of " + escapeHtml(l.worstId) +
                     "\" src=\"data:image/jpeg;base64," + base64(l.worstViewsJpeg) + "\"></div>\n";
            else
                h += "<p class=\"muted\">its views could not be drawn</p>\n";
        }
        h += "</section>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

// A summary table of all landmarks, linking each one to its own page when that page exists on
// disk.
std::string severalLandmarksReportHtml(const ModelInfo& info, const std::string& modelDir,
                                       double trainingSeconds) {
    // The landmark names joined with ", " serve as both the title and the heading.
    std::string names;
    for (const LandmarkInfo& l : info.landmarks)
        names += (names.empty() ? "" : ", ") + l.name;
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Model report: " +
        escapeHtml(names) +
        "</title>\n<style>\n"
        "body { font: 14px/1.4 system-ui, sans-serif; margin: 0 1.5em 2em; color: #1d2329; }\n"
        "h1 { font-size: 1.4em; margin: .8em 0 .3em; } h2 { font-size: 1.15em; margin: 1.4em 0 "
        ".4em; border-bottom: 1px solid #d5dbe1; }\n"
        "table.facts th { text-align: left; font-weight: 600; padding: .15em 1.2em .15em 0; }\n"
        "table.facts td { padding: .15em 1.2em .15em 0; font-variant-numeric: tabular-nums; }\n"
        ".muted { color: #5c6670; } .applied { color: #b3261e; font-weight: 600; }\n"
        "</style>\n</head>\n<body>\n<h1>Model report: " +
        escapeHtml(names) + "</h1>\n<p class=\"muted\">" + escapeHtml(modelDir) +
        "</p>\n<h2>Training</h2>\n<table class=\"facts\">";
    h += row("landmarks", std::to_string(info.landmarks.size()));
    h += row("grid", fmt(info.spacing[0], 3) + " × " + fmt(info.spacing[1], 3) + " × " +
                         fmt(info.spacing[2], 3) + " mm, canvas " + std::to_string(info.canvas[0]) +
                         " × " + std::to_string(info.canvas[1]) + ", LPS axes, axial slices");
    h += row("scans", std::to_string(info.training.scans.size()) + " annotated scans");
    h += row("trained", escapeHtml(info.training.date));
    h += row("training time", trainingSeconds >= 0 ? fmt(trainingSeconds, 0) + " s (" +
                                                         fmt(trainingSeconds / 60, 1) + " min)"
                                                   : std::string("not measured"));
    h += "</table>\n<h2>Landmarks</h2>\n<table class=\"facts landmarks\">\n<tr><th>landmark</th>"
         "<th>held-out median error before correction</th><th>after</th><th>calibration</th>"
         "<th>verdict rule</th></tr>\n";
    int pages = 0;
    for (const LandmarkInfo& l : info.landmarks) {
        const CalibrationInfo* c = l.calibration ? &*l.calibration : nullptr;
        // A missing measurement prints "not measured" rather than a number.
        const auto mm = [](const std::optional<double>& v) {
            return v ? fmt(*v, 2) + " mm" : std::string("not measured");
        };
        // applied needs both a calibration and an applied flag that is present and true; a
        // landmark with no calibration reads "not measured".
        const bool applied = c && c->applied && *c->applied;
        // A landmark has a page of its own only when it was trained as a model of its own.
        const std::string page = (l.treeDir.empty() ? l.name : l.treeDir) + "/report.html";
        std::error_code ec;
        // The error_code overload makes a missing or unreadable path count as no page instead of
        // throwing.
        const bool hasPage = std::filesystem::is_regular_file(modelDir + "/" + page, ec);
        // The count of linked pages decides which closing note is written after the table.
        pages += hasPage ? 1 : 0;
        h += "<tr data-landmark=\"" + escapeHtml(l.name) + "\"><td>" +
             (hasPage ? "<a href=\"" + escapeHtml(page) + "\">" + escapeHtml(l.name) + "</a>"
                      : escapeHtml(l.name)) +
             "</td><td>" + mm(c ? c->heldOutBeforeMm : std::nullopt) + "</td><td>" +
             mm(c ? c->heldOutAfterMm : std::nullopt) + "</td><td>" +
             (applied ? std::string("<span class=\"applied\">applied</span>")
                      : std::string(c ? "not applied" : "not measured")) +
             "</td><td>" +
             (c && c->verdictRule ? escapeHtml(verdictRuleText(*c->verdictRule)) + "<br>" +
                                        escapeHtml(verdictRatesText(*c->verdictRule))
                                  : std::string("none: results are flagged by variance alone")) +
             "</td></tr>\n";
    }
    h += "</table>\n<p class=\"muted\">";
    h += pages > 0 ? "A linked landmark's page shows its held-out errors, its calibration, its "
                     "walker variances and its worst held-out scan."
                   : "These landmarks have no pages of their own: each is written when a "
                     "landmark is trained as a model of its own.";
    h += "</p>\n</body>\n</html>\n";
    return h;
}

// Builds a report of the one landmark in info.landmark from its held-out evaluation. It renders
// the report with modelReportHtml and returns the result of writing dir/report.html atomically.
std::string writeModelReport(LocateModel& model, const std::string& dir, const ModelInfo& info,
                             const EvaluationReport& heldOut, const CalibrationStats& calibration,
                             uint32_t seed, double trainingSeconds) {
    ModelReport report;
    report.modelDir = dir;
    report.info = info;
    report.trainingSeconds = trainingSeconds;
    ModelReportLandmark l;
    l.name = info.landmark;
    l.heldOut = heldOut.scans;
    l.calibration = calibration;
    const ScanEvaluation* worst = nullptr;
    for (const ScanEvaluation& e : heldOut.scans)
        if (e.ok && (!worst || norm(e.errorMm) > norm(worst->errorMm))) worst = &e;
    if (worst) {
        l.worstId = worst->id;
        l.worstErrorMm = norm(worst->errorMm);
        // Located again as calibration located it (no correction), keeping its view planes.
        LocateOptions options;
        options.calibrate = false;
        options.keepViews = true;
        LocateOutcome outcome;
        std::string error;
        // The seed is derived from the seed and scan id through batchSeed, so the same scan gets
        // the same walkers each time it is located.
        if (locateScan(model, worst->id, worst->annotation.scan, batchSeed(seed, worst->id),
                       options, outcome)) {
            const LocateResult& r = outcome.result();
            const double truth[3] = {worst->annotation.lps.x, worst->annotation.lps.y,
                                     worst->annotation.lps.z};
            std::array<double, 3> inWindow{};
            for (int a = 0; a < 3; ++a)
                inWindow[a] =
                    r.gridPosition[a] + (truth[a] - r.rawPositionLps[a]) / r.gridSpacing[a];
            // If the views cannot be drawn, any partial JPEG is cleared so the page shows the
            // "could not be drawn" note instead of a broken image.
            if (!comparisonViewsJpeg(outcome, 0, inWindow, 256, l.worstViewsJpeg, error))
                l.worstViewsJpeg.clear();
        }
    }
    report.landmarks.push_back(l);
    const std::string html = modelReportHtml(report);
    // The report is written whole or not at all through writeFileAtomically, whose result is
    // returned unchanged.
    return writeFileAtomically(dir + "/report.html", html.data(), html.size());
}
