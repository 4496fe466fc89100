// check_screenshot.cpp: compares an X window dump (xwd) of a program's window with its
// framebuffer (raw 640x480 indices, or an indexed PNG): every screen pixel must be the palette
// colour of its source pixel at the expected whole-number scale. With "centred:SCALE" the
// window may be larger: the picture then sits in its middle, on black.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>

namespace {

// The fields of an xwd file header, in file order; each is a 32-bit big-endian number.
// clang-format off
enum XwdField {
    kHeaderSize, kFileVersion, kPixmapFormat, kPixmapDepth, kPixmapWidth, kPixmapHeight,
    kXOffset, kByteOrder, kBitmapUnit, kBitmapBitOrder, kBitmapPad, kBitsPerPixel,
    kBytesPerLine, kVisualClass, kRedMask, kGreenMask, kBlueMask, kBitsPerRgb,
    kColormapEntries, kColourCount, kFieldCount = 25
};
// clang-format on
constexpr int kXwdColourSize = 12; // pixel, red, green, blue, flags, pad
constexpr std::uint32_t kZPixmap = 2;

bool ReadFile(const char* path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The 8-bit value of the channel under mask (masks of 8 contiguous bits).
unsigned Channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u))
        ++shift;
    return (pixel & mask) >> shift;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "check_screenshot: %s\n", message.c_str());
    return 1;
}

// The expected framebuffer: a raw file of 640x480 colour indices, or an indexed PNG.
bool ReadFramebuffer(const std::string& path, std::vector<unsigned char>& pixels) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".png") != 0)
        return ReadFile(path.c_str(), pixels);
    std::vector<std::uint8_t> indices;
    int width = 0, height = 0;
    std::string error;
    if (!display::headless::ReadPng(path, indices, width, height, error)) return false;
    pixels.assign(indices.begin(), indices.end());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return Fail("usage: check_screenshot WINDOW.xwd FRAMEBUFFER.raw|.png [centred:]SCALE");
    const std::string scaleArgument = argv[3];
    const bool centred = scaleArgument.rfind("centred:", 0) == 0;
    const int scale = std::stoi(centred ? scaleArgument.substr(8) : scaleArgument);
    std::vector<unsigned char> xwd, framebuffer;
    if (!ReadFile(argv[1], xwd)) return Fail(std::string("cannot read ") + argv[1]);
    if (!ReadFramebuffer(argv[2], framebuffer)) return Fail(std::string("cannot read ") + argv[2]);
    if (framebuffer.size() != size_t{display::kScreenWidth} * display::kScreenHeight)
        return Fail("the framebuffer file is not 640x480 bytes");
    if (xwd.size() < kFieldCount * 4) return Fail("the xwd file is too short");
    std::uint32_t field[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i)
        field[i] = BigEndian32(&xwd[i * 4]);
    if (field[kPixmapFormat] != kZPixmap || field[kBitsPerPixel] != 32)
        return Fail("expected a 32-bit ZPixmap window dump");
    const int width = static_cast<int>(field[kPixmapWidth]);
    const int height = static_cast<int>(field[kPixmapHeight]);
    std::printf("window %dx%d, expected scale %d%s\n", width, height, scale,
                centred ? ", centred" : "");
    const int pictureWidth = display::kScreenWidth * scale;
    const int pictureHeight = display::kScreenHeight * scale;
    if (centred ? width < pictureWidth || height < pictureHeight
                : width != pictureWidth || height != pictureHeight)
        return Fail("the window is " + std::to_string(width) + "x" + std::to_string(height) +
                    ", not 640x480 at scale " + std::to_string(scale));
    const int left = (width - pictureWidth) / 2, top = (height - pictureHeight) / 2;
    const size_t dataStart = field[kHeaderSize] + size_t{field[kColourCount]} * kXwdColourSize;
    const size_t bytesPerLine = field[kBytesPerLine];
    if (xwd.size() < dataStart + bytesPerLine * height) return Fail("the xwd file is truncated");
    const bool lsbFirst = field[kByteOrder] == 0;

    long differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &xwd[dataStart + y * bytesPerLine + size_t(x) * 4];
            const std::uint32_t pixel =
                lsbFirst ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0])
                         : BigEndian32(p);
            const int px = x - left, py = y - top;
            const bool inPicture = px >= 0 && px < pictureWidth && py >= 0 && py < pictureHeight;
            const int index =
                inPicture ? framebuffer[size_t(py / scale) * display::kScreenWidth + px / scale]
                          : 0;
            const display::Rgb want = display::kPalette[index];
            const unsigned r = Channel(pixel, field[kRedMask]);
            const unsigned g = Channel(pixel, field[kGreenMask]);
            const unsigned b = Channel(pixel, field[kBlueMask]);
            if (r == want.r && g == want.g && b == want.b) continue;
            if (differing++ < 5)
                std::fprintf(stderr,
                             "screen pixel (%d, %d): rgb %u,%u,%u, expected colour %d = %d,%d,%d\n",
                             x, y, r, g, b, index, want.r, want.g, want.b);
        }
    }
    if (differing) return Fail(std::to_string(differing) + " screen pixels differ");
    std::printf("all %d screen pixels match the framebuffer\n", width * height);
    return 0;
}
