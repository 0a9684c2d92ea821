/*
 * Draws the axial, coronal and sagittal views through a located landmark from the planes kept with
 * the locate outcome. The views are written as three PNGs, as a thumbnail strip, or as a JPEG
 * strip with a true point ringed. drawViews does the shared work: it maps every result into the
 * focus entry's window with pointInWindowOf, renders HU as grey with rows stretched to the grid's
 * spacing, and rings the other landmarks near each plane.
 */
#include "locator/scan_views.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "formats/raster_image.h"

namespace {

// HU from -1100 to 500: lungs and soft tissue both readable.
uint8_t grey(int16_t hu) {
    // Linear over 1600 HU: -1100 gives 0, 500 gives 255, and -300 gives 800 * 255 / 1600 = 127;
    // values beyond that range clamp.
    const int v = (static_cast<int>(hu) + 1100) * 255 / 1600;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Another landmark near the plane shown: a yellow ring with its name.
struct OtherMark {
    int row = 0, col = 0;
    std::string name;
};

// A plane of the window: `rows` x `cols` values picked by at(row, col), shown
// with rows stretched by rowScale, the landmark at (row, col).
template <typename At>
cv::Mat plane(int rows, int cols, double rowScale, int markRow, int markCol, const At& at,
              const std::vector<OtherMark>& others = {}) {
    cv::Mat g(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g.at<uint8_t>(r, c) = grey(at(r, c));
    cv::Mat shown;
    // Columns stay one pixel a voxel while rows are stretched, so 40 rows at rowScale 3.125 become
    // 125, and never fewer than one.
    const int outRows = std::max(1, static_cast<int>(std::lround(rows * rowScale)));
    cv::resize(g, shown, cv::Size(cols, outRows), 0, 0, cv::INTER_LINEAR);
    cv::Mat colour;
    cv::cvtColor(shown, colour, cv::COLOR_GRAY2BGR);
    // A row's centre, row + 0.5, is scaled and shifted back to a pixel index: at rowScale 3, row 0
    // lands on pixel 1, the middle of its three output rows.
    const cv::Point centre(markCol,
                           static_cast<int>(std::lround((markRow + 0.5) * rowScale - 0.5)));
    // Colours are BGR: the focus landmark is a filled red dot, and the others are hollow yellow
    // rings with their names.
    cv::circle(colour, centre, 4, cv::Scalar(0, 0, 255), cv::FILLED);
    for (const OtherMark& o : others) {
        const cv::Point at(o.col, static_cast<int>(std::lround((o.row + 0.5) * rowScale - 0.5)));
        cv::circle(colour, at, 6, cv::Scalar(0, 255, 255), 1);
        cv::putText(colour, o.name, at + cv::Point(8, 4), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                    cv::Scalar(0, 255, 255), 1);
    }
    return colour;
}

// Orientation letters at the middle of each edge (left, right, top, bottom) and a 50 mm scale
// bar in the lower left corner, mmPerPixel across.
void annotate(cv::Mat& view, const char* letters, double mmPerPixel) {
    const cv::Scalar colour(200, 200, 200);
    const double scale = 0.4;
    auto put = [&](char letter, cv::Point at) {
        cv::putText(view, std::string(1, letter), at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1);
    };
    const int w = view.cols, h = view.rows;
    put(letters[0], cv::Point(3, h / 2 + 4));
    put(letters[1], cv::Point(w - 12, h / 2 + 4));
    put(letters[2], cv::Point(w / 2 - 4, 13));
    put(letters[3], cv::Point(w / 2 - 4, h - 4));
    // The bar spans 50 mm in pixels, so at 0.8 mm a pixel 62.5 rounds to 63. It is drawn only when
    // it leaves a margin across and the view is over 30 pixels tall.
    const int bar = static_cast<int>(std::lround(50.0 / mmPerPixel));
    if (bar > 0 && bar + 10 < w && h > 30) {
        cv::line(view, cv::Point(6, h - 8), cv::Point(6 + bar, h - 8), colour, 1);
        cv::putText(view, "50 mm", cv::Point(6, h - 12), cv::FONT_HERSHEY_SIMPLEX, 0.35, colour, 1);
    }
}

// The three views through result entry `focus` in the window it was found in: axial as the
// detector's viewer shows it; coronal and sagittal head up. The other landmarks within kNearMm
// of a view's plane are ringed on it.
bool drawViews(const LocateOutcome& outcome, size_t focus, const std::string& id, cv::Mat views[3],
               std::string& error) {
    constexpr double kNearMm = 10.0;
    const ViewPlanes* planes = outcome.viewsOfEntry(focus);
    if (!planes) {
        error = id + ": no grid window to draw";
        return false;
    }
    const int nx = planes->dims[0], ny = planes->dims[1], nz = planes->dims[2];
    const std::vector<LocateResult>& entries = outcome.results.entries;
    const LocateResult& r = entries[focus];
    const double zScale = r.gridSpacing[2] / r.gridSpacing[0];

    // Every landmark at its reported point, whichever canvas it was found on.
    std::array<int, 3> own{};
    std::vector<OtherMark> others[3];
    for (size_t i = 0; i < entries.size(); ++i) {
        const LocateResult& o = entries[i];
        // Each result's reported point is mapped into the focus entry's window, so landmarks found
        // on other canvases are placed where they fall in this one.
        const Vec3 v = pointInWindowOf(r, o.positionLps);
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        std::array<int, 3> at{};
        for (int a = 0; a < 3; ++a)
            at[a] = static_cast<int>(std::clamp(std::lround(v[a]), -(1L << 20), 1L << 20));
        if (i == focus) {
            own = at;
            continue;
        }
        const int ox = at[0], oy = at[1], oz = at[2];
        // The focus point is taken before this test, so it is drawn even outside the window; other
        // landmarks outside it are dropped.
        if (ox < 0 || ox >= nx || oy < 0 || oy >= ny || oz < 0 || oz >= nz) continue;
        // Nearness is the voxel distance from the view's plane times that axis's spacing. With 2
        // mm slices, a landmark 4 slices off the axial plane is 8 mm away and is ringed.
        if (std::abs(v[2] - planes->at[2]) * r.gridSpacing[2] <= kNearMm)
            others[0].push_back({oy, ox, o.landmark});
        // Coronal and sagittal rows count down from the top slice, nz - 1 - oz, so the head is up.
        if (std::abs(v[1] - planes->at[1]) * r.gridSpacing[1] <= kNearMm)
            others[1].push_back({nz - 1 - oz, ox, o.landmark});
        if (std::abs(v[0] - planes->at[0]) * r.gridSpacing[0] <= kNearMm)
            others[2].push_back({nz - 1 - oz, oy, o.landmark});
    }
    const int x = own[0], y = own[1], z = own[2];
    // Axial rows are y and columns x, with rows stretched by y spacing over x spacing; axialAt
    // takes (x, y).
    views[0] = plane(
        ny, nx, r.gridSpacing[1] / r.gridSpacing[0], y, x,
        [&](int row, int col) { return planes->axialAt(col, row); }, others[0]);
    // Row 0 reads slice nz - 1, and the landmark's row is flipped the same way, so it stays on its
    // own slice.
    views[1] = plane(
        nz, nx, zScale, nz - 1 - z, x,
        [&](int row, int col) { return planes->coronalAt(col, nz - 1 - row); }, others[1]);
    views[2] = plane(
        nz, ny, zScale, nz - 1 - z, y,
        [&](int row, int col) { return planes->sagittalAt(col, nz - 1 - row); }, others[2]);
    // Grid x runs to the patient's left, y to the back, z to the head; one pixel a voxel across.
    annotate(views[0], "RLAP", r.gridSpacing[0]);
    annotate(views[1], "RLSI", r.gridSpacing[0]);
    annotate(views[2], "APSI", r.gridSpacing[1]);
    return true;
}

}  // namespace

Vec3 pointInWindowOf(const LocateResult& found, const Vec3& lps) {
    Vec3 v{};
    for (int a = 0; a < 3; ++a)
        v[a] = found.gridMean[a] + (lps[a] - found.rawPositionLps[a]) / found.gridSpacing[a];
    return v;
}

bool writeScanViews(const OutputDir& out, const std::string& id, const LocateOutcome& outcome,
                    std::string& error) {
    const size_t count = outcome.results.entries.size();
    // A listed result draws every entry under <id>_<landmark>. Otherwise only the first entry is
    // drawn, under the id alone, and the loop stops after it.
    for (size_t i = 0; i < count; ++i) {
        // Listed results: each landmark's views under <id>_<landmark>.
        const std::string name =
            outcome.results.listed ? id + "_" + outcome.results.entries[i].landmark : id;
        cv::Mat views[3];
        if (!drawViews(outcome, i, name, views, error) ||
            !writePng(out.viewPath(name, "axial"), rasterOf(views[0]), error) ||
            !writePng(out.viewPath(name, "coronal"), rasterOf(views[1]), error) ||
            !writePng(out.viewPath(name, "sagittal"), rasterOf(views[2]), error))
            return false;
        if (!outcome.results.listed) break;
    }
    // No entries fails with its own message; a failure inside the loop has already returned with
    // the draw or write error.
    if (count == 0) error = id + ": no result to draw";
    return count > 0;
}

bool writeViewThumbnail(const std::string& path, const LocateOutcome& outcome, std::string& error,
                        size_t entry) {
    cv::Mat views[3];
    if (entry >= outcome.results.entries.size() ||
        !drawViews(outcome, entry, outcome.result().scanId, views, error))
        return false;
    std::vector<cv::Mat> scaled(3);
    for (int i = 0; i < 3; ++i) {
        // Each view is scaled to kThumbnailHeight rows, keeping its aspect, so hconcat can join
        // them; a 512-wide, 256-tall view at a height of 128 becomes 256 wide.
        const int cols =
            std::max(1, static_cast<int>(
                            std::lround(views[i].cols * double(kThumbnailHeight) / views[i].rows)));
        cv::resize(views[i], scaled[i], cv::Size(cols, kThumbnailHeight), 0, 0, cv::INTER_AREA);
    }
    cv::Mat strip;
    cv::hconcat(scaled, strip);
    return writeJpeg(path, rasterOf(strip), 80, error);
}

bool comparisonViewsJpeg(const LocateOutcome& outcome, size_t entry,
                         const std::array<double, 3>& truth, int height, std::string& jpeg,
                         std::string& error) {
    cv::Mat views[3];
    if (entry >= outcome.results.entries.size() ||
        !drawViews(outcome, entry, outcome.result().scanId, views, error))
        return false;
    // The true point where it projects onto each view, as a green ring.
    const LocateResult& r = outcome.results.entries[entry];
    const int nz = outcome.viewsOfEntry(entry)->dims[2];
    if (std::isfinite(truth[0]) && std::isfinite(truth[1]) && std::isfinite(truth[2])) {
        auto px = [](double v) {
            return static_cast<int>(std::clamp(std::lround(v), -(1L << 20), 1L << 20));
        };
        const double yScale = r.gridSpacing[1] / r.gridSpacing[0];
        const double zScale = r.gridSpacing[2] / r.gridSpacing[0];
        // truth is read as window voxel coordinates and placed the way plane places landmarks: y
        // is stretched on the axial view, and z is flipped to up and stretched on the other two.
        const double up = nz - 1 - truth[2];
        const cv::Point at[3] = {cv::Point(px(truth[0]), px((truth[1] + 0.5) * yScale - 0.5)),
                                 cv::Point(px(truth[0]), px((up + 0.5) * zScale - 0.5)),
                                 cv::Point(px(truth[1]), px((up + 0.5) * zScale - 0.5))};
        for (int i = 0; i < 3; ++i)
            cv::circle(views[i], at[i], 8, cv::Scalar(0, 200, 0), 2, cv::LINE_AA);
    }
    std::vector<cv::Mat> scaled(3);
    for (int i = 0; i < 3; ++i) {
        const int cols = std::max(
            1, static_cast<int>(std::lround(views[i].cols * double(height) / views[i].rows)));
        cv::resize(views[i], scaled[i], cv::Size(cols, height), 0, 0, cv::INTER_AREA);
    }
    cv::Mat strip;
    cv::hconcat(scaled, strip);
    if (!encodeJpeg(rasterOf(strip), 85, jpeg, error)) {
        error = r.scanId + ": " + error;
        return false;
    }
    return true;
}
