#!/usr/bin/env python3
# crop_png.py: cuts a rectangle out of an 8-bit indexed PNG (as panelkit-replay writes them)
# and enlarges it by a whole factor, pixels kept square and sharp; the palette stays.
# crop_png.py IN.png OUT.png X1 Y1 X2 Y2 SCALE   (both corners included)
# crop_png.py --same A.png B.png                  (status 0 when both hold the same picture)
import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def unfilter(raw, width, height):
    """The rows of an 8-bit, one-byte-per-pixel image, undoing the five PNG filters."""
    rows, prev, pos = [], bytearray(width), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + width])
        pos += 1 + width
        for i in range(width):
            a = line[i - 1] if i else 0
            b, c = prev[i], prev[i - 1] if i else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def read(path):
    """Width, height, palette and pixel rows of an 8-bit indexed PNG."""
    header, palette, idat = None, None, b""
    for kind, body in chunks(open(path, "rb").read()):
        if kind == b"IHDR":
            header = body
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", header)
    if depth != 8 or colour_type != 3 or interlace != 0:
        sys.exit("crop_png.py: expected an 8-bit indexed PNG without interlacing: " + path)
    return width, height, palette, unfilter(zlib.decompress(idat), width, height)


def main(argv):
    if len(argv) == 4 and argv[1] == "--same":
        # Exit status 0 when both files hold the same picture, however they were compressed.
        sys.exit(0 if read(argv[2]) == read(argv[3]) else 1)
    if len(argv) != 8:
        sys.exit("usage: crop_png.py IN.png OUT.png X1 Y1 X2 Y2 SCALE | --same A.png B.png")
    width, height, palette, rows = read(argv[1])
    x1, y1, x2, y2, scale = (int(v) for v in argv[3:8])
    out = bytearray()
    for row in rows[y1:y2 + 1]:
        line = bytes(v for v in row[x1:x2 + 1] for _ in range(scale))
        out += (b"\0" + line) * scale
    new_header = struct.pack(">IIBBBBB", (x2 - x1 + 1) * scale, (y2 - y1 + 1) * scale, 8, 3, 0, 0, 0)
    with open(argv[2], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", new_header) + chunk(b"PLTE", palette) +
                chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv)
