#include "locator/scan_views.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "formats/atomic_output.h"

namespace {

// HU from -1100 to 500: lungs and soft tissue both readable.
uint8_t grey(int16_t hu) {
    const int v = (static_cast<int>(hu) + 1100) * 255 / 1600;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// A plane of the window: `rows` x `cols` values picked by at(row, col), shown
// with rows stretched by rowScale, the landmark at (row, col).
template <typename At>
cv::Mat plane(int rows, int cols, double rowScale, int markRow, int markCol, const At& at) {
    cv::Mat g(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g.at<uint8_t>(r, c) = grey(at(r, c));
    cv::Mat shown;
    const int outRows = std::max(1, static_cast<int>(std::lround(rows * rowScale)));
    cv::resize(g, shown, cv::Size(cols, outRows), 0, 0, cv::INTER_LINEAR);
    cv::Mat colour;
    cv::cvtColor(shown, colour, cv::COLOR_GRAY2BGR);
    const cv::Point centre(markCol,
                           static_cast<int>(std::lround((markRow + 0.5) * rowScale - 0.5)));
    cv::circle(colour, centre, 4, cv::Scalar(0, 0, 255), cv::FILLED);
    return colour;
}

bool writeImage(const std::string& path, const char* extension, const cv::Mat& image,
                const std::vector<int>& params, std::string& error) {
    AtomicOutput out(path, extension);
    if (!out.open(error) || !out.close(error)) return false;
    bool written = false;
    try {
        written = cv::imwrite(out.tempPath(), image, params);
    } catch (const cv::Exception& e) {
        error = path + ": cannot write the image: " + e.what();
        return false;
    }
    if (!written) {
        error = path + ": cannot write the image";
        return false;
    }
    return out.commit(error);
}

// The three views through the landmark: axial as the detector's viewer shows
// it; coronal and sagittal head up. With other, a second point (window voxel
// coordinates) is drawn as a green ring where it projects onto each view.
void drawViews(const WindowPlanes& p, const Vec3& spacing, cv::Mat views[3],
               const std::array<double, 3>* other = nullptr) {
    const int nx = p.dims[0], ny = p.dims[1], nz = p.dims[2];
    const int x = p.at[0], y = p.at[1], z = p.at[2];
    const double yScale = spacing[1] / spacing[0];
    const double zScale = spacing[2] / spacing[0];
    views[0] = plane(ny, nx, yScale, y, x, [&](int row, int col) {
        return p.axial[static_cast<size_t>(row) * nx + col];
    });
    views[1] = plane(nz, nx, zScale, nz - 1 - z, x, [&](int row, int col) {
        return p.coronal[static_cast<size_t>(nz - 1 - row) * nx + col];
    });
    views[2] = plane(nz, ny, zScale, nz - 1 - z, y, [&](int row, int col) {
        return p.sagittal[static_cast<size_t>(nz - 1 - row) * ny + col];
    });
    if (other && std::isfinite((*other)[0]) && std::isfinite((*other)[1]) &&
        std::isfinite((*other)[2])) {
        auto px = [](double v) {
            return static_cast<int>(std::clamp(std::lround(v), -1L << 20, 1L << 20));
        };
        const double ox = (*other)[0], oy = (*other)[1], up = nz - 1 - (*other)[2];
        const cv::Point at3[3] = {cv::Point(px(ox), px((oy + 0.5) * yScale - 0.5)),
                                  cv::Point(px(ox), px((up + 0.5) * zScale - 0.5)),
                                  cv::Point(px(oy), px((up + 0.5) * zScale - 0.5))};
        for (int i = 0; i < 3; ++i)
            cv::circle(views[i], at3[i], 8, cv::Scalar(0, 200, 0), 2, cv::LINE_AA);
    }
}

// The planes of an outcome: kept by the locator, or cut from the kept window.
bool planesOf(const LocateOutcome& outcome, WindowPlanes& planes, std::string& error) {
    planes = !outcome.planes.empty()
                 ? outcome.planes
                 : planesThrough(outcome.window, outcome.windowDims[0], outcome.windowDims[1],
                                 outcome.windowDims[2], outcome.result.gridPosition);
    if (planes.empty()) error = outcome.result.scanId + ": no grid window to draw";
    return !planes.empty();
}

// The three views side by side, each height pixels high.
cv::Mat strip(const cv::Mat views[3], int height) {
    std::vector<cv::Mat> scaled(3);
    for (int i = 0; i < 3; ++i) {
        const int cols = std::max(
            1, static_cast<int>(std::lround(views[i].cols * double(height) / views[i].rows)));
        cv::resize(views[i], scaled[i], cv::Size(cols, height), 0, 0, cv::INTER_AREA);
    }
    cv::Mat joined;
    cv::hconcat(scaled, joined);
    return joined;
}

}  // namespace

bool writeScanViews(const OutputDir& out, const std::string& id, const LocateOutcome& outcome,
                    std::string& error) {
    WindowPlanes planes;
    if (!planesOf(outcome, planes, error)) {
        error = id + ": no grid window to draw";
        return false;
    }
    cv::Mat views[3];
    drawViews(planes, outcome.result.gridSpacing, views);
    return writeImage(out.viewPath(id, "axial"), ".png", views[0], {}, error) &&
           writeImage(out.viewPath(id, "coronal"), ".png", views[1], {}, error) &&
           writeImage(out.viewPath(id, "sagittal"), ".png", views[2], {}, error);
}

bool writeViewThumbnail(const std::string& path, const LocateOutcome& outcome, std::string& error) {
    WindowPlanes planes;
    if (!planesOf(outcome, planes, error)) return false;
    cv::Mat views[3];
    drawViews(planes, outcome.result.gridSpacing, views);
    return writeImage(path, ".jpg", strip(views, kThumbnailHeight), {cv::IMWRITE_JPEG_QUALITY, 80},
                      error);
}

bool comparisonViewsJpeg(const LocateOutcome& outcome, const std::array<double, 3>& truth,
                         int height, std::string& jpeg, std::string& error) {
    WindowPlanes planes;
    if (!planesOf(outcome, planes, error)) return false;
    cv::Mat views[3];
    drawViews(planes, outcome.result.gridSpacing, views, &truth);
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(".jpg", strip(views, height), bytes, {cv::IMWRITE_JPEG_QUALITY, 85})) {
            error = outcome.result.scanId + ": cannot encode the views";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = outcome.result.scanId + ": cannot encode the views: " + e.what();
        return false;
    }
    jpeg.assign(bytes.begin(), bytes.end());
    return true;
}
