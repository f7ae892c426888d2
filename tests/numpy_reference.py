"""The remosaic rules written again in NumPy, for comparison with the module.

The working plane is separable: every border step copies whole rows or whole
columns, so cell (r, c) holds raw(rows[r], cols[c]). The index maps are built
by replaying the steps on one axis at a time; -1 marks a cell no step has
written yet, which holds 0 (the working plane starts zero-filled).
"""

import numpy as np

# (col_shift, row_shift, ir_col, ir_row) per RGBIR_FORMAT value.
PATTERNS = [
    (0, 0, 1, 1),  # BGGI
    (0, 1, 1, 0),  # GIRG
    (0, 2, 1, 1),  # RGGI
    (1, 0, 0, 1),  # GRIG
    (1, 1, 0, 0),  # IGGB
    (1, 2, 0, 1),  # GBIG
    (2, 1, 1, 0),  # GIBG
]

# First row, first column and the (row, column) offsets averaged.
PASSES = [
    (0, 2, [(0, -2), (0, 2), (2, 0), (-2, 0)]),
    (2, 0, [(0, -2), (0, 2), (2, 0), (-2, 0)]),
    (1, 1, [(1, -1), (-1, 1)]),
    (1, 3, [(-1, -1), (1, 1)]),
    (3, 1, [(-1, -1), (1, 1)]),
    (3, 3, [(1, -1), (-1, 1)]),
]


def axis_map(length, shift):
    """Raw index held by each working-plane row (or column), -1 for zero."""
    size = length + (8 if shift else 4)
    index = np.full(size, -1, dtype=np.int64)
    index[2 + shift : 2 + shift + length] = np.arange(length)
    if shift:
        for k in range(shift):
            index[2 + k] = index[6 - k]
        for k in range(4 - shift):
            index[size - 6 + shift + k] = index[size - 7 - k]
    index[0] = index[4]
    index[1] = index[3]
    index[size - 1] = index[size - 5]
    index[size - 2] = index[size - 4]
    return index


def working_plane(raw, fmt):
    col_shift, row_shift = PATTERNS[fmt][:2]
    height, width = raw.shape
    padded = np.zeros((height + 1, width + 1), dtype=raw.dtype)
    padded[1:, 1:] = raw
    rows = axis_map(height, row_shift) + 1
    cols = axis_map(width, col_shift) + 1
    return padded[np.ix_(rows, cols)]


def remosaic(raw, fmt):
    raw = np.ascontiguousarray(raw)
    height, width = raw.shape
    ir_col, ir_row = PATTERNS[fmt][2:]
    ir = raw[ir_row::2, ir_col::2][: height // 2, : width // 2].copy()
    if height == 0 or width == 0:
        return np.empty_like(raw), ir
    plane = working_plane(raw, fmt).astype(np.uint32)
    bayer = plane[2 : height + 2, 2 : width + 2].astype(raw.dtype)
    for y0, x0, offsets in PASSES:
        ny = len(range(y0, height, 4))
        nx = len(range(x0, width, 4))
        if ny == 0 or nx == 0:
            continue
        total = sum(
            plane[2 + y0 + dy : 2 + y0 + dy + 4 * ny : 4, 2 + x0 + dx : 2 + x0 + dx + 4 * nx : 4]
            for dy, dx in offsets
        )
        bayer[y0::4, x0::4] = total >> (2 if len(offsets) == 4 else 1)
    return bayer, ir
