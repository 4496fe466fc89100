#!/usr/bin/env python3
"""Builds display/console_font_data.cpp, the 8x16 console font, from a Terminus Font
PSF file (SIL Open Font License 1.1, see display/font/LICENSE-terminus-font.txt).

Usage: make_console_font.py FullGreek-Terminus16.psf.gz > display/console_font_data.cpp
Each of the 256 code page 437 codes is mapped to Unicode and looked up in the PSF's
Unicode table; a code whose character the font lacks stays blank.
"""
import gzip
import sys

# Code page 437 codes 1..31 and 127 as the display shows them.
LOW = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
      "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"


def cp437_char(code):
    if code == 0:
        return " "
    if code < 32:
        return LOW[code - 1]
    if code == 127:
        return "\u2302"
    return bytes([code]).decode("cp437")


def read_psf(path):
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    if data[:2] != b"\x36\x04":
        sys.exit("not a PSF1 font")
    mode, height = data[2], data[3]
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * height: 4 + (i + 1) * height] for i in range(count)]
    table = {}
    pos = 4 + count * height
    for index in range(count):
        while True:
            value = int.from_bytes(data[pos:pos + 2], "little")
            pos += 2
            if value == 0xFFFF:
                break
            if value != 0xFFFE:
                table.setdefault(chr(value), index)
    return height, glyphs, table


# Near look-alikes for characters the Terminus files lack.
ALIASES = {"\u25ba": "\u25b6", "\u25c4": "\u25c0"}


def main():
    fonts = [read_psf(path) for path in sys.argv[1:]]
    assert all(height == 16 for height, _, _ in fonts)

    def lookup(ch):
        for candidate in (ch, ALIASES.get(ch)):
            for _, glyphs, table in fonts:
                if candidate in table:
                    return glyphs[table[candidate]]
        return None

    print("// console_font_data.cpp: the 8x16 console font, code page 437 order, one byte a row,")
    print("// most significant bit leftmost. Converted from Terminus Font (SIL OFL 1.1, see")
    print("// display/font/LICENSE-terminus-font.txt) by scripts/make_console_font.py.")
    print('#include "internal/console_font.h"')
    print()
    print("namespace display::detail {")
    print()
    print("// clang-format off")
    print("const unsigned char kConsoleFont[256][16] = {")
    missing = []
    for code in range(256):
        ch = cp437_char(code)
        found = lookup(ch)
        rows = found if found is not None and code != 0 else bytes(16)
        if found is None:
            missing.append(code)
        print("    {" + ", ".join("0x%02x" % b for b in rows) + "}, // %d" % code)
    print("};")
    print("// clang-format on")
    print()
    print("} // namespace display::detail")
    if missing:
        sys.stderr.write("codes without a glyph: %s\n" % missing)


main()
