// console_font.h: the 8x16 bitmap font that PrintAt draws with, code page 437 order.
// Row r of code c is kConsoleFont[c][r]; bit 7 is the leftmost pixel.
#pragma once

namespace display::detail {

extern const unsigned char kConsoleFont[256][16];

} // namespace display::detail
