// png_tests.cpp: indexed PNG files: written and read back to the same indices, colour
// type 3 with the 16-entry VGA palette, and refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "scratch.h"

namespace {

// The tests' files, in one scratch directory removed when the tests end.
std::string TempPath(const std::string& name) {
    // Being static, the directory is made on the first call and shared by the later ones, so a
    // test can write a name and read it back through the same path; it lasts until the program
    // exits.
    static const testsupport::ScratchDirectory scratch("display_png");
    return scratch.File(name);
}

// What libpng itself reads from a file's header and palette.
struct PngFacts {
    // Set last by ReadFacts, so a file that cannot be opened or parsed leaves it false.
    bool read = false;
    // Zero is a real colour type (greyscale), so -1 stands for a value not read. The palette size
    // also stays -1 when the file has no palette.
    int colourType = -1, bitDepth = -1, paletteSize = -1;
    std::vector<display::Rgb> palette;
    bool transparency = false;
};

// Asks libpng directly instead of going through ReadPng, so a mistake shared by the writer and
// reader under test would still show.
PngFacts ReadFacts(const std::string& path) {
    PngFacts facts;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return facts;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns nonzero; without a
    // jump target its default handling would end the whole test program.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return facts;
    }
    png_init_io(png, f);
    // Reads the chunks ahead of the image data. Palette and transparency must come before that
    // data, so no row needs decoding.
    png_read_info(png, info);
    facts.colourType = png_get_color_type(png, info);
    facts.bitDepth = png_get_bit_depth(png, info);
    png_colorp palette = nullptr;
    int count = 0;
    // The palette pointer refers to memory held by the info structure, so the entries are copied
    // out before that structure is destroyed.
    if (png_get_PLTE(png, info, &palette, &count) & PNG_INFO_PLTE) {
        facts.paletteSize = count;
        for (int i = 0; i < count; ++i)
            facts.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
    }
    facts.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    facts.read = true;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return facts;
}

// An 8-bit RGB picture, which ReadPng must refuse.
void WriteRgbPng(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Two pixels of three bytes each, red then blue, matching the 2 by 1 size given in the header.
    unsigned char row[6] = {255, 0, 0, 0, 0, 255};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A fixed seed repeats the same picture from run to run, so a failure can be reproduced.
std::vector<std::uint8_t> RandomIndices(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    // Both bounds are inclusive: 0 to 15 covers the 16 palette entries and nothing beyond them.
    std::uniform_int_distribution<int> colour(0, 15);
    std::vector<std::uint8_t> pixels(count);
    for (auto& p : pixels)
        p = static_cast<std::uint8_t>(colour(random));
    return pixels;
}

TEST(Png, WrittenAndReadBackToTheSameIndices) {
    struct Size {
        int width, height;
    };
    // Besides the full screen, narrow odd widths and a single pixel would expose a row length that
    // is padded or fixed at 640.
    for (const Size size : {Size{640, 480}, Size{3, 2}, Size{1, 1}, Size{7, 13}}) {
        const std::string path = TempPath("round_trip.png");
        // The width goes into the seed, so the sizes get different streams: 739 for 640, 102 for
        // 3.
        const auto pixels = RandomIndices(size_t(size.width) * size.height, 99u + size.width);
        std::string error;
        ASSERT_TRUE(display::headless::WritePng(path, pixels, size.width, size.height, error))
            << error;
        std::vector<std::uint8_t> back;
        int width = 0, height = 0;
        ASSERT_TRUE(display::headless::ReadPng(path, back, width, height, error)) << error;
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        // Comparing to a bool keeps the pixels out of the failure message, which names the size
        // instead.
        EXPECT_TRUE(back == pixels) << size.width << "x" << size.height;
        // The next size uses the same name, so a leftover file must not be there to satisfy its
        // read.
        std::remove(path.c_str());
    }
}

TEST(Png, IsEightBitIndexedWithTheSixteenVgaColours) {
    const std::string path = TempPath("facts.png");
    std::string error;
    ASSERT_TRUE(display::headless::WritePng(path, RandomIndices(640 * 480, 5), 640, 480, error));
    const PngFacts facts = ReadFacts(path);
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(facts.colourType, 3);
    EXPECT_EQ(facts.bitDepth, 8);
    EXPECT_FALSE(facts.transparency);
    // Must stop the test on a mismatch, since the loop below indexes entries 0 to 15.
    ASSERT_EQ(facts.paletteSize, 16);
    // Written out here rather than taken from the header, so a wrong table is caught.
    const display::Rgb vga[16] = {
        {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
        {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
        {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
        {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(facts.palette[i].r, vga[i].r) << "colour " << i;
        EXPECT_EQ(facts.palette[i].g, vga[i].g) << "colour " << i;
        EXPECT_EQ(facts.palette[i].b, vga[i].b) << "colour " << i;
    }
    std::remove(path.c_str());
}

// Nothing may be drawn between the screenshot and the comparison, because the framebuffer is
// fetched afresh after the file is read back.
TEST(Png, ScreenshotIsTheFramebuffer) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    // Sixteen columns of 40 pixels fill the 640 width: colour 15 runs from x 600 to 639.
    for (int c = 0; c < 16; ++c) {
        display::SetColour(c);
        display::DrawLine(c * 40.0f, 0, c * 40.0f + 39, 479);
    }
    display::PrintAt(10, 10, "screenshot");
    const std::string path = TempPath("screenshot.png");
    std::string error;
    ASSERT_TRUE(display::headless::WriteScreenshot(path, error)) << error;
    std::vector<std::uint8_t> back;
    int width = 0, height = 0;
    ASSERT_TRUE(display::headless::ReadPng(path, back, width, height, error)) << error;
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_TRUE(back == display::headless::Framebuffer());
    EXPECT_EQ(back[0 * 640 + 39], 0);
    // Pixels are stored row by row, so this is the last one, index 307199, where the line in
    // colour 15 ends. A blank picture would match the framebuffer check if both were blank, but
    // not this.
    EXPECT_EQ(back[479 * 640 + 639], 15);
    std::remove(path.c_str());
}

TEST(Png, RefusesWhatItCannotWriteOrRead) {
    std::string error;
    // Five indices for a 2 by 2 picture, which needs four: a count that disagrees with the size is
    // refused.
    EXPECT_FALSE(
        display::headless::WritePng(TempPath("x.png"), std::vector<std::uint8_t>(5), 2, 2, error));
    EXPECT_FALSE(error.empty());
    // Cleared before each further call, so a message left by the previous refusal cannot pass for
    // a new one.
    error.clear();
    // Here the count is right, leaving the missing directory as the reason to fail.
    EXPECT_FALSE(display::headless::WritePng("/nonexistent-dir/x.png", std::vector<std::uint8_t>(4),
                                             2, 2, error));
    EXPECT_FALSE(error.empty());

    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    error.clear();
    EXPECT_FALSE(display::headless::ReadPng(TempPath("missing.png"), pixels, width, height, error));
    EXPECT_FALSE(error.empty());
    const std::string rgb = TempPath("rgb.png");
    WriteRgbPng(rgb);
    error.clear();
    EXPECT_FALSE(display::headless::ReadPng(rgb, pixels, width, height, error));
    // The wording shows that the colour type caused the refusal, not a failure to open or parse
    // this valid PNG.
    EXPECT_NE(error.find("indexed"), std::string::npos) << error;
    const std::string junk = TempPath("junk.png");
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    // Plain text lacks the PNG signature, so this covers a file that exists but is no PNG.
    std::fputs("not a picture at all", f);
    std::fclose(f);
    error.clear();
    EXPECT_FALSE(display::headless::ReadPng(junk, pixels, width, height, error));
    std::remove(rgb.c_str());
    std::remove(junk.c_str());
}

} // namespace
