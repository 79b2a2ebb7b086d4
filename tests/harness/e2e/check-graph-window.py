#!/usr/bin/env python3
"""Checks a screenshot of the graph host window (raw RGB, 3 bytes a pixel) for
drawn nodes and wires.

    check-graph-window.py <raw file> <width> <height> <min nodes>

Between the menu bar and the keyboard at the bottom, the canvas is the most
frequent colour. With the module's look and feel a node box has the canvas's
colour: it shows as its name in the text colour (letters and words closer
than 10 px joined), with the box's drop shadow around it. So a node is such
a label with shadow pixels (darker than the canvas)
just outside it. Wires are the audio green 0x008000, antialiased.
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

top, bottom = 80, height - 90  # below the title, menu bar and read-out; above status bar and keyboard
area = [(x, y) for y in range(top, bottom) for x in range(width)]
background = Counter(pixel(x, y) for x, y in area).most_common(1)[0][0]
brightness = lambda c: sum(c)
text = {(x, y) for x, y in area if brightness(pixel(x, y)) > 600}

labels, seen = [], set()
for start in text:
    if start in seen:
        continue
    seen.add(start)
    queue, x0, y0, x1, y1 = deque([start]), start[0], start[1], start[0], start[1]
    while queue:
        cx, cy = queue.popleft()
        x0, y0, x1, y1 = min(x0, cx), min(y0, cy), max(x1, cx), max(y1, cy)
        for dx in range(-9, 10):
            for dy in range(-4, 5):
                n = (cx + dx, cy + dy)
                if n in text and n not in seen:
                    seen.add(n)
                    queue.append(n)
    w, h = x1 - x0 + 1, y1 - y0 + 1
    if not (20 <= w <= 300 and 6 <= h <= 40):
        continue
    # The box's shadow: darker-than-canvas pixels a few pixels below the label's box.
    shadow = sum(1 for x in range(x0, x1 + 1) for y in range(y1 + 6, min(y1 + 16, height))
                 if brightness(pixel(x, y)) < brightness(background))
    if shadow >= w // 2:
        labels.append((x0, y0, w, h))

green = sum(1 for x, y in area if (lambda r, g, b: g >= 90 and r <= 70 and b <= 70)(*pixel(x, y)))
print(f"canvas colour {background}, node labels {labels}, green wire pixels {green}")
if len(labels) < want:
    sys.exit(f"only {len(labels)} nodes drawn, expected at least {want}")
if green < 40:
    sys.exit("no wires drawn")
