#!/usr/bin/env python3
"""Checks a screenshot of the graph host window (raw RGB, 3 bytes a pixel) for
drawn nodes and wires.

    check-graph-window.py <raw file> <width> <height> <min nodes>

Between the menu bar and the keyboard at the bottom, the canvas is the most
frequent colour. A node is a box of one other colour (the name drawn inside
it), about 92 x 28 px for a node with few pins (its component less 4 px each
side and the pin rows); wires are the audio green 0x008000, antialiased.
"""
import sys
from collections import Counter, deque

path, width, height, want = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(path, "rb").read()
if len(data) != width * height * 3:
    sys.exit(f"screenshot has {len(data)} bytes, not {width}x{height}x3")

def pixel(x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]

top, bottom = 60, height - 90  # below the title and menu bars, above status bar and keyboard
counts = Counter(pixel(x, y) for y in range(top, bottom) for x in range(width))
background, _ = counts.most_common(1)[0]

boxes = []
for colour, n in counts.most_common(8)[1:]:
    if n < 500:
        continue
    seen = set()
    for y in range(top, bottom):
        for x in range(width):
            if (x, y) in seen or pixel(x, y) != colour:
                continue
            # One connected patch of this colour: its bounding box.
            queue, x0, y0, x1, y1 = deque([(x, y)]), x, y, x, y
            seen.add((x, y))
            while queue:
                cx, cy = queue.popleft()
                x0, y0, x1, y1 = min(x0, cx), min(y0, cy), max(x1, cx), max(y1, cy)
                for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                    if top <= ny < bottom and 0 <= nx < width and (nx, ny) not in seen and pixel(nx, ny) == colour:
                        seen.add((nx, ny))
                        queue.append((nx, ny))
            w, h = x1 - x0 + 1, y1 - y0 + 1
            if 80 <= w <= 310 and 24 <= h <= 72:
                boxes.append((colour, x0, y0, w, h))

green = sum(1 for y in range(top, bottom) for x in range(width)
            if (lambda r, g, b: g >= 90 and r <= 70 and b <= 70)(*pixel(x, y)))
print(f"canvas colour {background}, node boxes {[b[1:] for b in boxes]}, green wire pixels {green}")
if len(boxes) < want:
    sys.exit(f"only {len(boxes)} node boxes drawn, expected at least {want}")
if green < 40:
    sys.exit("no wires drawn")
