// Writes a synthetic locate output directory for the batch report's browser
// tests and benchmark: N results with thumbnails, some flagged, some failed,
// some with several landmarks, and a model whose held-out variances set the flag.
//   make_report_fixture OUT_DIR N
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "formats/atomic_output.h"
#include "formats/model_file.h"
#include "locator/batch_output.h"
#include "locator/locate_result.h"
#include "model_builder/model_report.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    const std::string error = writeFileAtomically(path, text.data(), text.size());
    if (!error.empty()) std::fprintf(stderr, "make_report_fixture: %s\n", error.c_str());
    return error.empty();
}

// A strip like the ones locate writes: three grey views, a red marker each.
cv::Mat strip(int seed) {
    cv::Mat m(160, 480, CV_8UC3);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            const int v = (r * 3 + c * 2 + seed * 17) % 200 + 30;
            m.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
        }
    for (int i = 0; i < 3; ++i)
        cv::circle(m, cv::Point(80 + 160 * i, 60 + seed % 40), 4, cv::Scalar(0, 0, 255),
                   cv::FILLED);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_report_fixture OUT_DIR N\n");
        return 2;
    }
    const OutputDir out{argv[1]};
    const int n = std::atoi(argv[2]);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(out.thumbnailDir(), ec);
    fs::create_directories(out.dir + "/model", ec);

    ModelInfo model;
    model.landmark = "carina";
    model.spacing[0] = model.spacing[1] = 0.8;
    model.spacing[2] = 1.25;
    CalibrationInfo c;
    c.heldOutVariance = std::vector<double>{18.0, 22.5, 31.0, 40.0, 27.25};
    model.calibration = c;
    if (!write(out.dir + "/model/model.json", toJson(model)) ||
        !write(out.dir + "/locate-model.json", "{\n  \"model\": \"" +
                                                   fs::absolute(out.dir + "/model").string() +
                                                   "\",\n  \"fingerprint\": \"fixture\"\n}\n"))
        return 1;

    // The model's own report, with a made-up held-out set.
    ModelReport modelReport;
    modelReport.modelDir = out.dir + "/model";
    modelReport.info = model;
    modelReport.trainingSeconds = 301;
    ModelReportLandmark held;
    held.name = model.landmark;
    for (int i = 0; i < 10; ++i) {
        ScanEvaluation e;
        e.id = "held" + std::to_string(i);
        e.ok = i != 9;
        e.error = e.ok ? "" : "held9.nii.gz: cannot be read";
        e.errorMm = {std::sin(i) * 2, std::cos(i) * 1.5, (i % 3) - 1.0};
        e.variance = 15 + i * 2.5;
        held.heldOut.push_back(e);
    }
    held.calibration.n = 9;
    held.calibration.mean = {0.4, -0.2, 0.1};
    held.calibration.standardError = {0.5, 0.3, 0.3};
    held.worstId = "held4";
    held.worstErrorMm = 2.1;
    std::vector<uchar> views;
    cv::imencode(".jpg", strip(3), views);
    held.worstViewsJpeg.assign(views.begin(), views.end());
    modelReport.landmarks.push_back(held);
    if (!write(out.dir + "/model/report.html", modelReportHtml(modelReport))) return 1;

    // Every 7th scan failed, every 5th flagged (variance above 40), every
    // 11th with two landmarks, every 13th from 6 not found; the rest settled.
    const std::vector<uchar> jpeg = [] {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", strip(0), bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
        return bytes;
    }();
    for (int i = 0; i < n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "scan-%05d", i);
        LocateResult r;
        r.scanId = id;
        r.scan = std::string("archive/") + id + ".nii.gz";
        r.modelFingerprint = "fixture";
        if (i % 7 == 3) {
            r.error = r.scan + ": the gzip stream ends " + std::to_string(i) + " bytes early";
            if (!write(out.failedPath(id), resultToJson(r))) return 1;
            continue;
        }
        r.ok = true;
        r.landmark = "carina";
        r.positionLps = {10.0 + i % 13, -150.0 + i % 17, 1000.0 + i % 23};
        r.variance = i % 5 == 0 ? 41.0 + (i * 37) % 400 : 10.0 + (i * 13) % 30;
        r.totalSeconds = 2.0 + (i % 9) * 0.5;
        // Every 13th from 6 carries a verdict (not found), the rest are from before verdicts.
        if (i % 13 == 6) {
            r.verdict = "not found";
            r.verdictReason = "lies outside the scan";
        }
        std::string text = resultToJson(r);
        if (i % 11 == 0) {
            // Several landmarks: the first settled, the second beyond the limit.
            text = "{\"scan_id\": \"" + std::string(id) + "\", \"scan\": \"" + r.scan +
                   "\", \"status\": \"ok\", \"landmarks\": ["
                   "{\"landmark\": \"carina\", \"position_lps_mm\": [1, 2, 3], "
                   "\"variance\": 12.0}, {\"landmark\": \"aortic arch\", \"position_lps_mm\": "
                   "[4, 5, 6], \"variance\": 300.0}], \"times_s\": {\"total\": 3.0}}\n";
            const std::string second = out.thumbnailPath(id, "aortic arch");
            if (!write(second, std::string(jpeg.begin(), jpeg.end()))) return 1;
        }
        if (n <= 1000) {
            std::vector<uchar> own;
            cv::imencode(".jpg", strip(i), own, {cv::IMWRITE_JPEG_QUALITY, 80});
            if (!write(out.thumbnailPath(id, "carina"), std::string(own.begin(), own.end())))
                return 1;
        } else if (!write(out.thumbnailPath(id, "carina"), std::string(jpeg.begin(), jpeg.end()))) {
            return 1;
        }
        if (!write(out.resultPath(id), text)) return 1;
    }
    return 0;
}
