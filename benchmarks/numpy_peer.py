"""The remosaic as a NumPy user would write it: vectorised, no Python loops.

The border is described in closed form per axis (mirror about the first and
last sample, with the two or three cells before the frame that a shift opens
up listed explicitly), gathered once, and the interpolated sites are computed
on strided slices. Frames must be at least 4 x 4.
"""

import numpy as np

# Filter order -> (col_shift, row_shift, ir_col, ir_row).
PATTERNS = {
    "BGGI": (0, 0, 1, 1),
    "GIRG": (0, 1, 1, 0),
    "RGGI": (0, 2, 1, 1),
    "GRIG": (1, 0, 0, 1),
    "IGGB": (1, 1, 0, 0),
    "GBIG": (1, 2, 0, 1),
    "GIBG": (2, 1, 1, 0),
}
# Raw index of the first working cells, before the mirrored run begins.
HEADS = {0: [2, 1], 1: [1, 0, 3], 2: [0, 1, 2, 1]}


def border_index(length, shift):
    """Raw index of working cells 0 .. length + 3 along one axis."""
    t = np.arange(length + 4) - 2 - shift
    t = np.abs(t)
    t = np.where(t > length - 1, 2 * (length - 1) - t, t)
    head = HEADS[shift]
    t[: len(head)] = head
    return t


def numpy_remosaic(raw, order):
    col_shift, row_shift, ir_col, ir_row = PATTERNS[order]
    height, width = raw.shape
    plane = raw[np.ix_(border_index(height, row_shift), border_index(width, col_shift))]
    wide = plane.astype(np.uint32)
    bayer = plane[2:-2, 2:-2].copy()

    def cells(dy, dx, y0, x0):
        return wide[2 + y0 + dy : height + 2 + dy : 4, 2 + x0 + dx : width + 2 + dx : 4]

    def fill(y0, x0, offsets):
        target = bayer[y0::4, x0::4]
        total = sum(cells(dy, dx, y0, x0)[: target.shape[0], : target.shape[1]] for dy, dx in offsets)
        target[...] = total >> (2 if len(offsets) == 4 else 1)

    cross = [(0, -2), (0, 2), (2, 0), (-2, 0)]
    rising = [(1, -1), (-1, 1)]
    falling = [(-1, -1), (1, 1)]
    fill(0, 2, cross)
    fill(2, 0, cross)
    fill(1, 1, rising)
    fill(1, 3, falling)
    fill(3, 1, falling)
    fill(3, 3, rising)
    ir = raw[ir_row::2, ir_col::2][: height // 2, : width // 2].copy()
    return bayer, ir
