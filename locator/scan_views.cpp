#include "locator/scan_views.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

bool writePng(const std::string& path, const cv::Mat& image, std::string& error) {
    AtomicOutput out(path, ".png");
    if (!out.open(error) || !out.close(error)) return false;
    bool written = false;
    try {
        written = cv::imwrite(out.tempPath(), image);
    } catch (const cv::Exception& e) {
        error = path + ": cannot write the PNG: " + e.what();
        return false;
    }
    if (!written) {
        error = path + ": cannot write the PNG";
        return false;
    }
    return out.commit(error);
}

}  // namespace

bool writeScanViews(const OutputDir& out, const std::string& id, const LocateOutcome& outcome,
                    std::string& error) {
    const int nx = outcome.windowDims[0], ny = outcome.windowDims[1], nz = outcome.windowDims[2];
    if (outcome.window.size() != static_cast<size_t>(nx) * ny * nz || nx <= 0 || ny <= 0 ||
        nz <= 0) {
        error = id + ": no grid window to draw";
        return false;
    }
    const LocateResult& r = outcome.result;
    const int x = std::clamp(r.gridPosition[0], 0, nx - 1);
    const int y = std::clamp(r.gridPosition[1], 0, ny - 1);
    const int z = std::clamp(r.gridPosition[2], 0, nz - 1);
    const int16_t* v = outcome.window.data();
    auto at = [&](int i, int j, int k) { return v[(static_cast<size_t>(k) * ny + j) * nx + i]; };
    const double zScale = r.gridSpacing[2] / r.gridSpacing[0];
    // Axial as the detector's viewer shows it; coronal and sagittal head up.
    const cv::Mat axial = plane(ny, nx, r.gridSpacing[1] / r.gridSpacing[0], y, x,
                                [&](int row, int col) { return at(col, row, z); });
    const cv::Mat coronal = plane(nz, nx, zScale, nz - 1 - z, x,
                                  [&](int row, int col) { return at(col, y, nz - 1 - row); });
    const cv::Mat sagittal = plane(nz, ny, zScale, nz - 1 - z, y,
                                   [&](int row, int col) { return at(x, col, nz - 1 - row); });
    return writePng(out.viewPath(id, "axial"), axial, error) &&
           writePng(out.viewPath(id, "coronal"), coronal, error) &&
           writePng(out.viewPath(id, "sagittal"), sagittal, error);
}
