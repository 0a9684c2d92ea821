#include "formats/raster_image.h"

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <memory>
#include <new>

#include "formats/atomic_output.h"

// Both libraries report a fault by calling an error handler that must not
// return; here it longjmps back to the setjmp in the encoder. Nothing with a
// destructor lives between a setjmp and its longjmp: the encoders' state is
// plain data, and the output buffer is reached through a pointer.

int channelsOf(PixelLayout layout) {
    return layout == PixelLayout::Grey ? 1 : 3;
}

namespace {

bool checkView(const RasterView& image, std::string& error) {
    // Sizes beyond a format's limits are refused by its library.
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
        error = "image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels cannot be encoded";
        return false;
    }
    if (image.stride < static_cast<size_t>(image.width) * channelsOf(image.layout)) {
        error = "image rows overlap (stride shorter than a row)";
        return false;
    }
    return true;
}

// ---- PNG ----

struct PngState {
    std::string* bytes;
    char message[200];
};

void pngFail(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown fault");
    png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep data, size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        state->bytes->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");  // not from inside the handler: it longjmps
}

void pngFlush(png_structp) {}

// Returns false with state.message set on a fault.
bool pngEncode(const RasterView& image, PngState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngFail, pngWarn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, sizeof state.message, "cannot start the PNG encoder");
        return false;
    }
    // png and info are not changed after this point, so they hold after a longjmp.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, pngWrite, pngFlush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 image.layout == PixelLayout::Grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (image.layout == PixelLayout::Bgr) png_set_bgr(png);
    for (int r = 0; r < image.height; ++r)
        // libpng's row pointer is not const, but writing only reads the row.
        png_write_row(png,
                      const_cast<png_bytep>(image.pixels + static_cast<size_t>(r) * image.stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ----

// Everything the encoder changes lives here, outside the function that calls
// setjmp, so that none of it is lost to the longjmp.
struct JpegState {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    std::string* bytes;
    JOCTET chunk[16384];
    char message[JMSG_LENGTH_MAX];
};

JpegState& stateOf(j_common_ptr cinfo) {
    return *static_cast<JpegState*>(cinfo->client_data);
}

void jpegFail(j_common_ptr cinfo) {
    JpegState& state = stateOf(cinfo);
    (*cinfo->err->format_message)(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

// Warnings and traces are not printed: the caller reports faults itself.
void jpegQuiet(j_common_ptr) {}

// The encoded bytes go through a fixed chunk into the caller's string.
bool jpegAppend(j_compress_ptr cinfo, size_t size) {
    JpegState& state = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    try {
        state.bytes->append(reinterpret_cast<const char*>(state.chunk), size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state.destination.next_output_byte = state.chunk;
    state.destination.free_in_buffer = sizeof state.chunk;
    return true;
}

void jpegStart(j_compress_ptr cinfo) {
    JpegState& state = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    state.destination.next_output_byte = state.chunk;
    state.destination.free_in_buffer = sizeof state.chunk;
}

boolean jpegFull(j_compress_ptr cinfo) {
    JpegState& state = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!jpegAppend(cinfo, sizeof state.chunk)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

void jpegEnd(j_compress_ptr cinfo) {
    JpegState& state = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!jpegAppend(cinfo, sizeof state.chunk - state.destination.free_in_buffer))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// Returns false with state.message set on a fault.
bool jpegEncode(const RasterView& image, int quality, JpegState& state) {
    jpeg_compress_struct& cinfo = state.cinfo;
    cinfo.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = jpegFail;
    state.errors.output_message = jpegQuiet;
    cinfo.client_data = &state;
    if (setjmp(state.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.client_data = &state;  // creating the encoder clears the structure past err
    state.destination.init_destination = jpegStart;
    state.destination.empty_output_buffer = jpegFull;
    state.destination.term_destination = jpegEnd;
    cinfo.dest = &state.destination;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = channelsOf(image.layout);
    cinfo.in_color_space = image.layout == PixelLayout::Grey  ? JCS_GRAYSCALE
                           : image.layout == PixelLayout::Bgr ? JCS_EXT_BGR
                                                              : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int r = 0; r < image.height; ++r) {
        // libjpeg's row pointer is not const, but compressing only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels + static_cast<size_t>(r) * image.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool writeEncoded(const std::string& path, const std::string& bytes, std::string& error) {
    error = writeFileAtomically(path, bytes.data(), bytes.size());
    return error.empty();
}

}  // namespace

bool encodePng(const RasterView& image, std::string& bytes, std::string& error) {
    bytes.clear();
    if (!checkView(image, error)) return false;
    PngState state{&bytes, {}};
    if (!pngEncode(image, state)) {
        bytes.clear();
        error = std::string("cannot encode the PNG: ") + state.message;
        return false;
    }
    return true;
}

bool encodeJpeg(const RasterView& image, int quality, std::string& bytes, std::string& error) {
    bytes.clear();
    if (!checkView(image, error)) return false;
    if (quality < 1 || quality > 100) {
        error = "JPEG quality " + std::to_string(quality) + " lies outside 1..100";
        return false;
    }
    auto state = std::make_unique<JpegState>();  // the chunk is too large for the stack
    state->bytes = &bytes;
    if (!jpegEncode(image, quality, *state)) {
        bytes.clear();
        error = std::string("cannot encode the JPEG: ") + state->message;
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const RasterView& image, std::string& error) {
    std::string bytes;
    if (!encodePng(image, bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return writeEncoded(path, bytes, error);
}

bool writeJpeg(const std::string& path, const RasterView& image, int quality, std::string& error) {
    std::string bytes;
    if (!encodeJpeg(image, quality, bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    return writeEncoded(path, bytes, error);
}
