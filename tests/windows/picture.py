#!/usr/bin/env python3
"""Checks screenshots of Kelvaro's main window: the static plant picture, the
level bar and the trend markers where the window draws them, and compares a
screenshot taken under Wine with one from our own window system.

  picture.py check SHOT.png X Y GROUP
      X, Y: the client area's top-left corner in SHOT; GROUP: the selected
      trend group 1 to 7. Prints the level bar's height in pixels.
  picture.py compare WINE.png X Y OURS.png X Y
      Compares the two client areas, which show the same tick, pixel for
      pixel. Every difference must be one of the known differences listed
      in KNOWN, each with its reason; any other fails.
  picture.py icon SHOT.png LEFT TOP RIGHT BOTTOM
      Finds the program icon, at 16 pixels or more, in the rectangle
      (right and bottom exclusive), by the colours of its tank.

Exit code 0 when every check holds, 1 when one fails, 2 on bad input.
Uses only the standard library.
"""

import struct
import sys
import zlib

BLACK = (0, 0, 0)
SILVER = (192, 192, 192)
GREEN = (0, 255, 0)
TEAL = (0, 192, 192)
MAGENTA = (255, 0, 255)
CYAN = (0, 255, 255)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)
RED = (255, 0, 0)
WHITE = (255, 255, 255)
# The icon's liquid and empty-tank colours, from res/make-icons.
ICON_LIQUID = (0x00, 0xC8, 0xE6)
ICON_INTERIOR = (0xEE, 0xF2, 0xF5)

COLOUR_NAMES = {BLACK: "black", SILVER: "silver", GREEN: "green", TEAL: "teal", MAGENTA: "magenta",
                CYAN: "cyan", BLUE: "blue", YELLOW: "yellow", RED: "red", WHITE: "white"}

# Entry-field places of the twenty tags: x, y, width, height.
FIELDS = [(38, 55, 75, 18), (38, 75, 75, 18), (38, 95, 75, 18), (38, 115, 75, 18), (38, 135, 75, 18),
          (38, 155, 75, 18), (38, 175, 75, 18), (38, 195, 75, 18), (38, 215, 75, 18), (553, 125, 75, 18),
          (553, 145, 75, 18), (553, 165, 75, 18), (553, 185, 75, 18), (553, 205, 75, 18), (678, 125, 75, 18),
          (678, 145, 75, 18), (678, 165, 75, 18), (678, 185, 75, 18), (385, 12, 70, 18), (678, 205, 75, 18)]
# The buttons: text, x, y, width, height.
BUTTONS = [("1/20 sec", 700, 5, 80, 20), ("1/10 sec", 700, 30, 80, 20), ("1/2  sec", 700, 55, 80, 20),
           ("0    sec", 700, 80, 80, 20), ("A", 130, 15, 20, 20), ("A", 455, 205, 20, 20)] + \
          [(f"G {n}", 10 + 40 * (n - 1), 290, 30, 20) for n in range(1, 8)]
# The labels: text, x, y, and the last column their cells may reach: the
# column before the tag's trend marker, or the free space after FRC1 and
# beside LRC2.
LABELS = [(text, 2, y, 28) for text, y in
          [("PV=", 55), ("SP=", 75), ("MV=", 95), ("P=", 115), ("I=", 135), ("TL=", 155), ("IP=", 175),
           ("PP=", 195), ("BP=", 215)]] + \
         [("FRC1", 30, 20, 69), ("L", 480, 150, 489), ("R", 480, 163, 489), ("C", 480, 176, 489),
          ("2", 480, 189, 489)] + \
         [(text, 515, y, 543) for text, y in [("PV=", 125), ("SP=", 145), ("MV=", 165), ("P=", 185), ("I=", 205)]] + \
         [(text, 640, y, 668) for text, y in [("TL=", 125), ("IP=", 145), ("PP=", 165), ("BP=", 185), ("GV=", 205)]] + \
         [("KR=", 350, 12, 375)]
GROUPS = {1: (1, 2, 3), 2: (4, 5, 6), 3: (7, 8, 9), 4: (10, 11, 12),
          5: (13, 14, 15), 6: (16, 17, 18), 7: (20, 11, 12)}

# Lines of the static picture: name, pen width, colour, from, to. A one-pixel
# line leaves out its end point; where a two-pixel line's second row or column
# falls is the drawing layer's choice, so only its given row or column is
# checked here.
LINES = [
    ("inflow pipe", 2, SILVER, (5, 40), (90, 40)),
    ("inflow valve left edge", 1, GREEN, (90, 35), (90, 45)),
    ("inflow valve right edge", 1, GREEN, (120, 35), (120, 45)),
    ("inflow valve diagonal", 1, GREEN, (120, 35), (90, 45)),
    ("inflow valve other diagonal", 1, GREEN, (120, 45), (90, 35)),
    ("inflow actuator base", 1, GREEN, (90, 24), (120, 24)),
    ("inflow valve stem", 1, GREEN, (105, 24), (105, 40)),
    ("pipe into the tank", 2, SILVER, (120, 40), (350, 40)),
    ("tank left wall", 2, MAGENTA, (350, 35), (350, 235)),
    ("tank right wall", 2, MAGENTA, (450, 35), (450, 235)),
    ("tank floor", 2, MAGENTA, (350, 235), (450, 235)),
    ("outflow pipe to the valve", 2, SILVER, (452, 230), (480, 230)),
    ("outflow valve left edge", 1, GREEN, (480, 225), (480, 235)),
    ("outflow valve right edge", 1, GREEN, (510, 225), (510, 235)),
    ("outflow valve diagonal", 1, GREEN, (510, 225), (480, 235)),
    ("outflow valve other diagonal", 1, GREEN, (510, 235), (480, 225)),
    ("outflow actuator base", 1, GREEN, (480, 213), (510, 213)),
    ("outflow valve stem", 1, GREEN, (495, 213), (495, 230)),
    ("outflow pipe onward", 2, SILVER, (511, 230), (790, 230)),
    ("chart top frame line", 2, GREEN, (0, 320), (790, 320)),
    ("chart bottom frame line", 2, GREEN, (0, 573), (790, 573)),
]

# Where Wine's window system and ours draw the same window differently, and
# why. The comparison covers the whole client area; each difference found
# must lie in one of these and be of its kind, or the comparison fails.
# Kinds: "pixels", exactly the listed pixels, Wine black and ours green;
# "glyphs", Wine's yellow text smoothed onto black (any shade of yellow)
# against our monochrome glyphs (yellow or black); "field text", black text
# on white on both sides; "control", any colours.
# The window's frame lies outside the client area and is not compared:
# Wine draws its own theme's caption and close box (which shows "r", a
# glyph of Wine's own font); the icon in the caption is checked apart.
KNOWN = [
    ("actuator domes", "pixels",
     [("inflow", [(90, 21), (90, 22), (90, 23), (119, 23)]), ("outflow", [(480, 211), (480, 212)])],
     "our arcs set these ends of the domes, Wine's leave them out; how an arc is rasterised is each "
     "drawing layer's choice"),
    ("labels", "glyphs", [(f"{text} at ({x}, {y})", (x, y, last, y + 17)) for text, x, y, last in LABELS],
     "Wine squeezes the label font by the face's own average width (1248 units) and smooths it, one row "
     "higher and narrower; ours takes the classic average and draws monochrome glyphs"),
    ("entry fields", "field text",
     [(f"tag {tag}", (x, y, x + width - 1, y + height - 1)) for tag, (x, y, width, height) in enumerate(FIELDS, 1)],
     "the same glyphs, but Wine starts a field's text 2 pixels further right"),
    ("buttons", "control",
     [(f"{text} at ({x}, {y})", (x, y, x + width - 1, y + height - 1)) for text, x, y, width, height in BUTTONS],
     "Wine draws buttons in its own light theme, ours in the classic grey; the G buttons' default control "
     "font differs too"),
]


def acceptedBy(kind, wine, ours):
    """Whether a differing pixel is of the kind of difference the entry allows."""
    if kind == "pixels":
        return wine == BLACK and ours == GREEN
    if kind == "glyphs":
        return wine[0] == wine[1] and wine[2] == 0 and ours in (YELLOW, BLACK)
    if kind == "field text":
        return wine in (BLACK, WHITE) and ours in (BLACK, WHITE)
    return True


def covers(kind, place, x, y):
    if kind == "pixels":
        return (x, y) in place
    left, top, right, bottom = place
    return left <= x <= right and top <= y <= bottom


class Image:
    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def pixel(self, x, y):
        return self.rows[y][x]


def readPng(path):
    """Decodes a non-interlaced 8-bit PNG into rows of (r, g, b) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos = 8
    idat = bytearray()
    palette = None
    header = None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat.extend(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no PNG header")
    width, height, depth, colourType, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colourType)
    if depth != 8 or interlace != 0 or channels is None or (colourType == 3 and palette is None):
        raise ValueError(f"{path}: only non-interlaced 8-bit PNG files are read here")
    raw = zlib.decompress(bytes(idat))
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upLeft = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - upLeft
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - upLeft)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upLeft)
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError(f"{path}: bad PNG row filter {kind}")
        previous = line
        if colourType == 3:
            rows.append([palette[v] for v in line])
        elif colourType in (0, 4):
            rows.append([(line[i], line[i], line[i]) for i in range(0, stride, channels)])
        else:
            rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
    return Image(width, height, rows)


def linePixels(start, end):
    """The pixels of a one-pixel line from start towards end, end left out."""
    (x0, y0), (x1, y1) = start, end
    dx, dy = abs(x1 - x0), abs(y1 - y0)
    sx = 1 if x1 > x0 else -1
    sy = 1 if y1 > y0 else -1
    points = []
    if dx >= dy:
        for i in range(dx):
            points.append((x0 + sx * i, y0 + sy * ((2 * i * dy + dx) // (2 * dx))))
    else:
        for i in range(dy):
            points.append((x0 + sx * ((2 * i * dx + dy) // (2 * dy)), y0 + sy * i))
    return points


def describe(colour):
    return COLOUR_NAMES.get(colour, "(%d, %d, %d)" % colour)


class Client:
    """The client area of the window inside a screenshot."""

    def __init__(self, image, x, y):
        self.image = image
        self.x = x
        self.y = y

    def pixel(self, x, y):
        return self.image.pixel(self.x + x, self.y + y)


class Report:
    def __init__(self):
        self.failures = []

    def expect(self, what, client, points, colour, tolerance=0):
        wrong = [(x, y, client.pixel(x, y)) for x, y in points if client.pixel(x, y) != colour]
        if len(wrong) > tolerance:
            x, y, seen = wrong[0]
            self.failures.append(f"{what}: {len(wrong)} of {len(points)} pixels are not {describe(colour)}, "
                                 f"first at ({x}, {y}), which is {describe(seen)}")


def straightPoints(start, end):
    return [(x, start[1]) for x in range(min(start[0], end[0]), max(start[0], end[0]))] \
        if start[1] == end[1] else [(start[0], y) for y in range(min(start[1], end[1]), max(start[1], end[1]))]


def checkPicture(client, group, report):
    for name, width, colour, start, end in LINES:
        points = straightPoints(start, end) if width == 2 else linePixels(start, end)
        # Where two lines meet, the later one may cover the first pixels of the earlier.
        report.expect(name, client, points, colour, tolerance=2)

    for name, start, end in [("loop 1 signal line, up", (105, 14), (105, 6)),
                             ("loop 1 signal line, across", (100, 5), (12, 5)),
                             ("loop 1 signal line, down", (10, 7), (10, 38)),
                             ("loop 2 signal line, up", (495, 200), (495, 152)),
                             ("loop 2 signal line, across", (492, 150), (454, 150))]:
        points = straightPoints(start, end)
        seen = [client.pixel(x, y) for x, y in points]
        dots = sum(1 for c in seen if c == TEAL)
        stray = [c for c in seen if c not in (TEAL, BLACK)]
        if stray or not len(points) // 4 <= dots <= 3 * len(points) // 4:
            report.failures.append(f"{name}: {dots} of {len(points)} pixels teal, the rest should be black "
                                   f"gaps; found also {sorted(set(describe(c) for c in stray))}")

    report.expect("background", client,
                  [(250, 100), (250, 260), (600, 100), (620, 270), (200, 450), (780, 300)], BLACK)

    # The level bar: columns 351 to 448, cyan from its top row down to row 232,
    # black above it up to the wall tops.
    tops = set()
    for x in range(351, 449):
        y = 232
        while y >= 33 and client.pixel(x, y) == CYAN:
            y -= 1
        tops.add(y + 1)
    level = 233 - min(tops)
    if len(tops) != 1:
        report.failures.append(f"level bar: its columns end on different rows {sorted(tops)}")
    elif not 1 <= level <= 200:
        report.failures.append(f"level bar: {level} rows high, expected 1 to 200")
    else:
        report.expect("tank above the level", client,
                      [(x, y) for x in range(351, 449) for y in range(36, 233 - level)], BLACK)

    plotted = GROUPS[group]
    pens = [BLUE, YELLOW, RED]
    for tag, (x, y, _, height) in enumerate(FIELDS, start=1):
        colour = pens[plotted.index(tag)] if tag in plotted else BLACK
        report.expect(f"marker of tag {tag}", client,
                      [(mx, my) for mx in range(x - 9, x - 4) for my in range(y, y + height)], colour)
    return level


def comparePictures(wine, ours, report):
    """One line per kind of known difference with the pixels it explains and
    the places that no longer differ, then the differing pixels that none
    explains, which fail the comparison."""
    explained = {(group, place): 0 for group, (_, _, places, _) in enumerate(KNOWN) for place, _ in places}
    unexplained = []
    for y in range(575):
        for x in range(794):
            a, b = wine.pixel(x, y), ours.pixel(x, y)
            if a == b:
                continue
            found = next(((group, name) for group, (_, kind, places, _) in enumerate(KNOWN)
                          for name, place in places if covers(kind, place, x, y) and acceptedBy(kind, a, b)), None)
            if found is None:
                unexplained.append((x, y, a, b))
            else:
                explained[found] += 1
    lines = []
    for group, (name, _, places, reason) in enumerate(KNOWN):
        total = sum(explained[(group, place)] for place, _ in places)
        lines.append(f"known {total:5d} px  {name}, {len(places)} places: {reason}")
        same = [place for place, _ in places if explained[(group, place)] == 0]
        if same:
            lines.append(f"      no longer differ: {', '.join(same)}")
    if unexplained:
        xs = [x for x, _, _, _ in unexplained]
        ys = [y for _, y, _, _ in unexplained]
        sample = ", ".join(f"({x}, {y}) Wine {describe(a)} ours {describe(b)}" for x, y, a, b in unexplained[:8])
        more = " ..." if len(unexplained) > 8 else ""
        lines.append(f"NEW   {len(unexplained):5d} px  within ({min(xs)}, {min(ys)}) to ({max(xs)}, {max(ys)}): "
                     f"{sample}{more}")
        report.failures.append(f"{len(unexplained)} pixels differ between Wine and ours where no known difference "
                               f"explains them")
    else:
        lines.append("every other pixel is the same")
    return lines


def countIconColours(shot, left, top, right, bottom):
    """How many pixels of the rectangle have the icon's liquid and tank
    colours, which no default icon and no caption uses."""
    seen = [shot.pixel(x, y) for y in range(top, bottom) for x in range(left, right)]
    return seen.count(ICON_LIQUID), seen.count(ICON_INTERIOR)


def clientArgs(image, x, y, path):
    x, y = int(x), int(y)
    if x < 0 or y < 0 or x + 794 > image.width or y + 575 > image.height:
        raise ValueError(f"{path}: a client area at ({x}, {y}) does not fit in {image.width} by {image.height}")
    return Client(image, x, y)


def main(args):
    try:
        if len(args) == 5 and args[0] == "check":
            group = int(args[4])
            if group not in GROUPS:
                raise ValueError(f"no trend group {group}")
            client = clientArgs(readPng(args[1]), args[2], args[3], args[1])
            report = Report()
            level = checkPicture(client, group, report)
            print(f"level bar {level} pixels")
        elif len(args) == 7 and args[0] == "compare":
            wine = clientArgs(readPng(args[1]), args[2], args[3], args[1])
            ours = clientArgs(readPng(args[4]), args[5], args[6], args[4])
            report = Report()
            for line in comparePictures(wine, ours, report):
                print(line)
        elif len(args) == 6 and args[0] == "icon":
            report = Report()
            liquid, interior = countIconColours(readPng(args[1]), *map(int, args[2:]))
            print(f"icon colours: {liquid} liquid, {interior} tank pixels")
            if liquid < 20 or interior < 10:
                report.failures.append(f"no program icon within ({', '.join(args[2:])}) of {args[1]}")
        else:
            sys.stderr.write(__doc__)
            return 2
    except (OSError, ValueError, zlib.error) as error:
        sys.stderr.write(f"picture.py: {error}\n")
        return 2
    for failure in report.failures:
        print(f"FAIL {failure}")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
