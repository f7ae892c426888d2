"""A simulated RGB-IR sensor: a scene's colour and infrared images seen
through the 4x4 filter tile of a filter order."""

import numpy as np

import tavimor_rgbir_remosaic as rr

# Frame pixel (r, c) of an order lies under the filter
# REFERENCE_TILE[(r + row_shift) % 4][(c + col_shift) % 4].
REFERENCE_TILE = ("BGRG", "GIGI", "RGBG", "GIGI")
CHANNEL = {"R": 0, "G": 1, "B": 2}


def frame_tile(order, rows_cropped=0, cols_cropped=0):
    """The filters at rows 0-3, columns 0-3 of a frame of `order` whose first
    rows and columns were cut off, as four strings."""
    g = rr.order_geometry(order)
    r0, c0 = g.row_shift + rows_cropped, g.col_shift + cols_cropped
    return tuple("".join(REFERENCE_TILE[(r0 + r) % 4][(c0 + c) % 4] for c in range(4)) for r in range(4))


def filter_letters(shape, order):
    """The filter letter over every pixel of a frame of `shape`."""
    tile = np.array([list(row) for row in frame_tile(order)])
    height, width = shape
    return np.tile(tile, (height // 4 + 1, width // 4 + 1))[:height, :width]


def mosaic(rgb, ir, order):
    """The raw frame: each pixel keeps its filter's channel of `rgb`
    (height, width, 3 in R, G, B order), or `ir` (height, width) under an
    I filter. The result has the inputs' common dtype."""
    letters = filter_letters(ir.shape, order)
    raw = np.empty(ir.shape, np.result_type(rgb, ir))
    for letter, channel in CHANNEL.items():
        raw[letters == letter] = rgb[..., channel][letters == letter]
    raw[letters == "I"] = ir[letters == "I"]
    return raw
