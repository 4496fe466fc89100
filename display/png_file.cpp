// png_file.cpp: indexed PNG files through libpng, one byte a pixel, VGA palette.
// Written for screenshots and goldens, read back for the golden comparison and its tests.
#include <png.h>

#include <cstdio>
#include <memory>

#include <panelkit/headless.h>

namespace display::headless {

namespace {

// unique_ptr does not call this for a null pointer, so a failed fopen needs no check here.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
              int height, std::string& error) {
    // Signs are tested first, so the cast cannot turn a negative width into a huge size. The size
    // match keeps every row read below inside pixels: 640 by 480 needs 307200 bytes. Nothing is
    // opened yet, so a refused picture leaves an existing file alone.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) {
        error = "picture size does not match its pixels";
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: info is also null when png is.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // libpng reports errors by jumping back here. The jump runs no destructors, so objects that
    // need one must be made before this line, as file is; the return then closes it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[kColourCount];
    for (int i = 0; i < kColourCount; ++i)
        palette[i] = {kPalette[i].r, kPalette[i].g, kPalette[i].b};
    png_set_PLTE(png, info, palette, kColourCount);
    png_write_info(png, info);
    // The offset is computed in size_t, so a large picture does not overflow int.
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + static_cast<size_t>(y) * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Output still in the buffer may fail only now, on a full disk for example, and FileCloser
    // drops the result of fclose.
    if (std::fflush(file.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height,
             std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory";
        return false;
    }
    // An error after the header was read also lands here, so on failure width, height and pixels
    // may already be changed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // No conversion is asked of libpng, so this test is what makes a row exactly width bytes. An
    // RGB row would take three bytes a pixel and run past the buffer.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is not an 8-bit indexed PNG";
        return false;
    }
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    pixels.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        png_read_row(png, pixels.data() + static_cast<size_t>(y) * width, nullptr);
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace display::headless
