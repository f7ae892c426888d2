"""A simulated RGB-IR sensor, and how to compare what comes out of it.

The 4x4 filter tile, in the phase where the order BGGI starts at (0, 0):

    B G R G
    G I G I
    R G B G
    G I G I

Each order names the 2x2 filters at the frame's top-left corner.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

TILE = np.array([list("BGRG"), list("GIGI"), list("RGBG"), list("GIGI")])

# Where each order's top-left pixel lies in the tile: (row, column). The
# Bayer plane of such a frame is the frame moved down and right by these.
ORDER_PHASE = {
    "BGGI": (0, 0),
    "GIRG": (1, 0),
    "RGGI": (2, 0),
    "GRIG": (0, 1),
    "IGGB": (1, 1),
    "GBIG": (2, 1),
    "GIBG": (1, 2),
}
ORDERS = list(ORDER_PHASE)


def filter_layout(order: str, height: int, width: int) -> npt.NDArray[np.str_]:
    """The filter letter over every pixel of a frame read in `order`."""
    row, col = ORDER_PHASE[order]
    rows = (np.arange(height) + row) % 4
    cols = (np.arange(width) + col) % 4
    return TILE[np.ix_(rows, cols)]


def ir_phase(order: str) -> tuple[int, int]:
    """(row, column) of the I pixel in the frame's top-left 2x2 block."""
    block = filter_layout(order, 2, 2)
    (row,), (col,) = np.nonzero(block == "I")
    return int(row), int(col)


def infrared_of(rgb: npt.NDArray[np.integer]) -> npt.NDArray[np.integer]:
    """An infrared image made from a colour photograph: mostly its red."""
    weights = np.array([0.6, 0.3, 0.1])
    infrared: npt.NDArray[np.float64] = rgb.astype(np.float64) @ weights
    return np.rint(infrared).astype(rgb.dtype)


def simulate_raw(rgb: npt.NDArray[np.integer], infrared: npt.NDArray[np.integer], order: str) -> npt.NDArray[np.integer]:
    """A raw frame: each pixel keeps the channel its filter passes.

    rgb is (H, W, 3) in R, G, B order; infrared is (H, W); both of the raw
    frame's dtype.
    """
    layout = filter_layout(order, *infrared.shape)
    raw = np.empty(infrared.shape, dtype=infrared.dtype)
    for letter, plane in (("R", rgb[..., 0]), ("G", rgb[..., 1]), ("B", rgb[..., 2]), ("I", infrared)):
        raw[layout == letter] = plane[layout == letter]
    return raw


def aligned(
    demosaiced: npt.NDArray[np.integer], original: npt.NDArray[np.integer], order: str, margin: int = 4
) -> tuple[npt.NDArray[np.integer], npt.NDArray[np.integer]]:
    """The overlapping parts of a demosaiced Bayer plane and the original.

    The Bayer plane holds the frame moved down and right by the order's
    phase; `margin` pixels along every edge, where the mirrored border
    feeds the demosaic, are left out.
    """
    row, col = ORDER_PHASE[order]
    height, width = original.shape[:2]
    ours = demosaiced[row:, col:][margin : height - row - margin, margin : width - col - margin]
    theirs = original[: height - row, : width - col][margin : height - row - margin, margin : width - col - margin]
    return ours, theirs


def psnr(a: npt.NDArray[np.integer], b: npt.NDArray[np.integer], peak: float) -> float:
    """Peak signal-to-noise ratio in dB."""
    mse = float(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2))
    return float("inf") if mse == 0 else 10.0 * np.log10(peak * peak / mse)
