/*
 * Writes five PNG previews of a rendered volume into a directory: axial slices at the landmark's
 * slice and 50 mm above and below it, and a coronal and a sagittal slice through the landmark.
 * writePreview copies each slice into a View of raw values. panel turns a View into an image: it
 * windows the view twice, puts the two windows side by side, stretches rows to square pixels and
 * circles the landmark in both halves. Files are written in order, and the first failed write ends
 * the call.
 */
#include "preview.h"

#include "formats/raster_image.h"

#include <algorithm>
#include <filesystem>
#include <opencv2/imgproc.hpp>

namespace phantom {

namespace {

struct View {
    cv::Mat hu;        // CV_16S, rows x cols
    cv::Point2d mark;  // landmark in the view's pixel coordinates
    double stretch;    // vertical scale to square pixels
};

cv::Mat windowed(const cv::Mat& hu, double level, double width) {
    cv::Mat out(hu.rows, hu.cols, CV_8UC3);
    for (int r = 0; r < hu.rows; ++r) {
        for (int c = 0; c < hu.cols; ++c) {
            const double v = (hu.at<int16_t>(r, c) - (level - width / 2)) / width * 255.0;
            const auto g = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
            out.at<cv::Vec3b>(r, c) = {g, g, g};
        }
    }
    return out;
}

cv::Mat panel(const View& v) {
    cv::Mat lung = windowed(v.hu, -600, 1500), soft = windowed(v.hu, 40, 400);
    cv::Mat both;
    cv::hconcat(lung, soft, both);
    // Only the height changes; with stretch 3.5714, 100 rows become 357.14 + 0.5 truncated to 357
    // rows.
    if (v.stretch != 1.0)
        cv::resize(both, both, cv::Size(both.cols, static_cast<int>(both.rows * v.stretch + 0.5)),
                   0, 0, cv::INTER_LINEAR);
    // Only rows were resized, so only y scales; the second circle sits one view width to the
    // right, in the soft-tissue half.
    const cv::Point2d m(v.mark.x, v.mark.y * v.stretch);
    for (const cv::Point2d& at : {m, m + cv::Point2d(v.hu.cols, 0)})
        cv::circle(both, cv::Point(static_cast<int>(at.x), static_cast<int>(at.y)), 9,
                   cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    return both;
}

}  // namespace

bool writePreview(const Anatomy& a, const std::vector<int16_t>& voxels, const std::string& dir,
                  std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create directory " + dir + ": " + ec.message();
        return false;
    }
    const int nx = a.dimX, ny = a.dimY, nz = a.dimZ;
    const int lx = a.landmark[0], ly = a.landmark[1], lz = a.landmark[2];
    auto at = [&](int x, int y, int z) {
        // The volume is stored x fastest, then y, then z; the size_t cast keeps the index from
        // overflowing int.
        return voxels[(static_cast<size_t>(z) * ny + y) * nx + x];
    };
    auto axial = [&](int z) {
        // Clamping turns a slice 50 mm beyond either end of the volume into the first or last
        // slice.
        z = std::min(nz - 1, std::max(0, z));
        View v{cv::Mat(ny, nx, CV_16S), cv::Point2d(lx, ly), 1.0};
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                v.hu.at<int16_t>(y, x) = at(x, y, z);
        return v;
    };
    // Coronal and sagittal views put the head at the top.
    View coronal{cv::Mat(nz, nx, CV_16S), cv::Point2d(lx, nz - 1 - lz), a.pz / a.px};
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
            coronal.hu.at<int16_t>(nz - 1 - z, x) = at(x, ly, z);
    View sagittal{cv::Mat(nz, ny, CV_16S), cv::Point2d(ly, nz - 1 - lz), a.pz / a.px};
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            sagittal.hu.at<int16_t>(nz - 1 - z, y) = at(lx, y, z);

    // The count is truncated: with 3 mm slices, 16.67 becomes 16 slices, which is 48 mm.
    const int slices50mm = static_cast<int>(50.0 / a.pz);
    const std::pair<const char*, View> views[] = {
        {"axial_carina.png", axial(lz)},
        {"axial_above.png", axial(lz + slices50mm)},
        {"axial_below.png", axial(lz - slices50mm)},
        {"coronal.png", coronal},
        {"sagittal.png", sagittal},
    };
    // Files written before a failure stay in the directory; writePng fills error for the failed
    // one.
    for (const auto& [name, view] : views) {
        const std::string path = (fs::path(dir) / name).string();
        if (!writePng(path, rasterOf(panel(view)), error)) return false;
    }
    return true;
}

}  // namespace phantom
