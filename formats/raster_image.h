// 8-bit images (grey or three-channel colour) encoded as PNG or JPEG, in memory
// or written atomically to a file. Encoder faults come back as values: the
// codec libraries' error exits never end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class PixelLayout { Grey, Bgr, Rgb };

// Pixels the caller owns: height rows of width pixels, rows stride bytes apart.
struct RasterView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    PixelLayout layout = PixelLayout::Grey;
};

int channelsOf(PixelLayout layout);

// The view of an image matrix (such as OpenCV's) with data, cols, rows, step[0],
// elemSize1() and channels(): 8-bit grey or BGR. Any other kind gives a view
// without pixels, which the encoders refuse.
template <typename Matrix>
RasterView rasterOf(const Matrix& image) {
    const int channels = image.channels();
    if (image.elemSize1() != 1 || (channels != 1 && channels != 3)) return {};
    return {image.data, image.cols, image.rows, image.step[0],
            channels == 1 ? PixelLayout::Grey : PixelLayout::Bgr};
}

// Lossless, fast settings: sub filter, fastest deflate level, run-length strategy.
bool encodePng(const RasterView& image, std::string& bytes, std::string& error);
// Baseline JPEG at quality (1..100), 4:2:0 chroma, standard Huffman tables.
bool encodeJpeg(const RasterView& image, int quality, std::string& bytes, std::string& error);

// The encoded image written to path through an AtomicOutput; errors name the file.
bool writePng(const std::string& path, const RasterView& image, std::string& error);
bool writeJpeg(const std::string& path, const RasterView& image, int quality, std::string& error);
