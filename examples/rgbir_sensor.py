"""A simulated RGB-IR sensor: which filter covers each pixel, and raw frames.

The 4x4 filter tile, in the phase where the order BGGI starts at (0, 0):

    B G R G
    G I G I
    R G B G
    G I G I

Each order names the 2x2 filters at the frame's top-left corner.
"""

import numpy as np

TILE = np.array([list("BGRG"), list("GIGI"), list("RGBG"), list("GIGI")])

# Where each order's top-left pixel lies in the tile: (row, column).
ORDER_PHASE = {
    "BGGI": (0, 0),
    "GIRG": (1, 0),
    "RGGI": (2, 0),
    "GRIG": (0, 1),
    "IGGB": (1, 1),
    "GBIG": (2, 1),
    "GIBG": (1, 2),
}


def filter_layout(order, height, width):
    """The filter letter over every pixel of a frame read in `order`."""
    row, col = ORDER_PHASE[order]
    rows = (np.arange(height) + row) % 4
    cols = (np.arange(width) + col) % 4
    return TILE[np.ix_(rows, cols)]


def simulate_raw(rgb, infrared, order):
    """A raw frame: each pixel keeps the channel its filter passes.

    rgb is (H, W, 3) in R, G, B order; infrared is (H, W); both of the raw
    frame's dtype.
    """
    layout = filter_layout(order, *infrared.shape)
    raw = np.empty(infrared.shape, dtype=infrared.dtype)
    for letter, plane in (("R", rgb[..., 0]), ("G", rgb[..., 1]), ("B", rgb[..., 2]), ("I", infrared)):
        raw[layout == letter] = plane[layout == letter]
    return raw
