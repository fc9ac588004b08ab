#!/usr/bin/env python3
"""Turns the terminal drawing of a QR code back into a picture.

    frame_to_pbm.py FRAME_FILE PBM_FILE [SCALE]

FRAME_FILE holds the bytes the program wrote: one line per two module rows, each line
"ESC[30;107m" + cells + "ESC[0m", a cell being "█" (both modules dark), "▀" (upper
dark), "▄" (lower dark) or a space. The matrix is square, so a drawing of an odd number
of rows ends with a line whose lower halves are all light; that half row is dropped.
The symbol must sit inside a quiet zone of 4 light modules on each side. Writes a plain PBM, SCALE pixels per module, and exits non-zero, saying why, when the
drawing breaks any of these rules.
"""

import sys

START, END = "\x1b[30;107m", "\x1b[0m"
CELLS = {" ": (0, 0), "\u2580": (1, 0), "\u2584": (0, 1), "\u2588": (1, 1)}


def fail(message):
    print(f"frame_to_pbm: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    frame_path, pbm_path = sys.argv[1], sys.argv[2]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    text = open(frame_path, "rb").read().decode("utf-8")
    if not text.endswith("\n"):
        fail("the drawing does not end with a line break")
    lines = text[:-1].split("\n")
    rows = []
    for number, line in enumerate(lines, 1):
        if not line.startswith(START) or not line.endswith(END):
            fail(f"line {number} is not framed by the colour sequences: {line!r}")
        cells = line[len(START):-len(END)]
        bad = set(cells) - set(CELLS)
        if bad:
            fail(f"line {number} has characters other than half blocks: {sorted(bad)!r}")
        rows.append([CELLS[c][0] for c in cells])
        rows.append([CELLS[c][1] for c in cells])
    width = len(rows[0]) if rows else 0
    if any(len(r) != width for r in rows):
        fail("lines of different widths")
    if len(rows) == width + 1:
        if any(rows[-1]):
            fail("the half row below the last module row is not light")
        rows.pop()
    if len(rows) != width or width % 2 != 1:
        fail(f"{len(rows)} module rows for {width} columns: not an odd square")
    # A symbol of version v is 4v + 17 modules wide; scanners want 4 light modules around.
    quiet = 4
    if (width - 2 * quiet - 17) % 4 != 0 or width < 2 * quiet + 21:
        fail(f"{width} modules is no QR symbol with a {quiet}-module quiet zone")
    for i in range(width):
        for k in range(quiet):
            if rows[k][i] or rows[width - 1 - k][i] or rows[i][k] or rows[i][width - 1 - k]:
                fail(f"dark module in the quiet zone near row {i}")
    with open(pbm_path, "w") as out:
        out.write(f"P1\n{width * scale} {width * scale}\n")
        for r in rows:
            line = " ".join(str(v) for v in r for _ in range(scale))
            for _ in range(scale):
                out.write(line + "\n")


if __name__ == "__main__":
    main()
