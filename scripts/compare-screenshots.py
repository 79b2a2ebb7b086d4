#!/usr/bin/env python3
"""Compares two screenshots of the same fixed state (for example KEVA's editor
before and after a change of its drawing code) pixel by pixel and says where
they differ. Areas given with --allow X,Y,W,H (repeatable) are where
differences are expected (the meters); the comparison fails (exit 1) when a
pixel differs outside all of them, or when the pictures' sizes differ.

    scripts/compare-screenshots.py before.png after.png --allow 0,36,940,352
"""
import argparse
import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit, non-interlaced
    greyscale, RGB or RGBA PNG, the kinds JUCE writes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("%s: only 8-bit grey, RGB and RGBA PNGs without interlacing" % path)
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xff
        rows.append([tuple(line[x * channels:x * channels + 3]) if channels >= 3 else (line[x],) * 3
                     for x in range(width)])
        previous = line
    return width, height, rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--allow", action="append", default=[], metavar="X,Y,W,H",
                        help="an area where differences are expected")
    args = parser.parse_args()
    allowed = [tuple(int(v) for v in a.split(",")) for a in args.allow]

    w1, h1, a = read_png(args.before)
    w2, h2, b = read_png(args.after)
    if (w1, h1) != (w2, h2):
        print("sizes differ: %dx%d and %dx%d" % (w1, h1, w2, h2))
        return 1

    def inside(x, y):
        return any(ax <= x < ax + aw and ay <= y < ay + ah for ax, ay, aw, ah in allowed)

    inside_count, outside = 0, []
    for y in range(h1):
        for x in range(w1):
            if a[y][x] != b[y][x]:
                if inside(x, y):
                    inside_count += 1
                else:
                    outside.append((x, y))
    print("%d pixels differ inside the allowed areas, %d outside them" % (inside_count, len(outside)))
    if outside:
        xs, ys = [p[0] for p in outside], [p[1] for p in outside]
        print("outside: within x %d..%d, y %d..%d" % (min(xs), max(xs), min(ys), max(ys)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
