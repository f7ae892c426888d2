"""A simulated RGB-IR sensor, and how to compare what comes out of it.

The tests, the examples and the demo all take their raw frames from here.
Frame pixel (r, c) of an order lies under the filter
REFERENCE_TILE[(r + row_shift) % 4][(c + col_shift) % 4] of the 4x4 tile

    B G R G
    G I G I
    R G B G
    G I G I

with the order's shifts from rr.order_geometry; each order names the 2x2
filters at the frame's top-left corner. Orders are taken as RGBIR_FORMAT
members or by name ("GIRG").

Two sensors are simulated: an ideal one (simulate_raw: every pixel keeps the
channel its filter passes), and a 12-bit one with a black level and read
noise whose colour pixels also see the infrared (Sensor, capture,
ir_only_capture, leak_trial). OpenCV and scikit-image are imported only by
the functions that need them.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

# Written out here rather than read from the module, so that the tests
# check the module's pattern table against an independent statement of it.
REFERENCE_TILE = ("BGRG", "GIGI", "RGBG", "GIGI")
TILE = np.array([list(row) for row in REFERENCE_TILE])
CHANNEL = {"R": 0, "G": 1, "B": 2}
ORDERS = list(rr.RGBIR_FORMAT.__members__)  # the names, in the enumeration's order

Order = rr.RGBIR_FORMAT | str


def member(order: Order) -> rr.RGBIR_FORMAT:
    """The RGBIR_FORMAT member of an order given as a member or by name."""
    return rr.RGBIR_FORMAT.__members__[order] if isinstance(order, str) else order


def frame_tile(order: Order, rows_cropped: int = 0, cols_cropped: int = 0) -> tuple[str, ...]:
    """The filters at rows 0-3, columns 0-3 of a frame of `order` whose first
    rows and columns were cut off, as four strings."""
    g = rr.order_geometry(member(order))
    r0, c0 = g.row_shift + rows_cropped, g.col_shift + cols_cropped
    return tuple("".join(REFERENCE_TILE[(r0 + r) % 4][(c0 + c) % 4] for c in range(4)) for r in range(4))


def filter_layout(order: Order, height: int, width: int) -> npt.NDArray[np.str_]:
    """The filter letter over every pixel of a frame read in `order`."""
    g = rr.order_geometry(member(order))
    return TILE[np.ix_((np.arange(height) + g.row_shift) % 4, (np.arange(width) + g.col_shift) % 4)]


def ir_phase(order: Order) -> tuple[int, int]:
    """(row, column) of the I pixel in the frame's top-left 2x2 block."""
    (row,), (col,) = np.nonzero(filter_layout(order, 2, 2) == "I")
    return int(row), int(col)


def simulate_raw(rgb: npt.NDArray[Any], infrared: npt.NDArray[Any], order: Order) -> npt.NDArray[Any]:
    """The raw frame of an ideal sensor: each pixel keeps its filter's
    channel of `rgb` ((H, W, 3) in R, G, B order), or `infrared` ((H, W))
    under an I filter. The result has the inputs' common dtype."""
    layout = filter_layout(order, *infrared.shape)
    raw = np.empty(infrared.shape, np.result_type(rgb, infrared))
    for letter, channel in CHANNEL.items():
        raw[layout == letter] = rgb[..., channel][layout == letter]
    raw[layout == "I"] = infrared[layout == "I"]
    return raw


def infrared_of(rgb: npt.NDArray[np.integer]) -> npt.NDArray[np.integer]:
    """An infrared image made from a colour photograph: mostly its red
    (skin and foliage reflect near-infrared strongly), in its dtype."""
    infrared: npt.NDArray[np.float64] = rgb.astype(np.float64) @ np.array([0.6, 0.3, 0.1])
    return np.rint(infrared).astype(rgb.dtype)


def aligned(
    demosaiced: npt.NDArray[Any], original: npt.NDArray[Any], order: Order, margin: int = 4
) -> tuple[npt.NDArray[Any], npt.NDArray[Any]]:
    """The overlapping parts of a demosaiced Bayer plane and the original.

    The Bayer plane holds the frame moved down by row_shift and right by
    col_shift; `margin` pixels along every edge, where the mirrored border
    feeds the demosaic, are left out.
    """
    g = rr.order_geometry(member(order))
    row, col = g.row_shift, g.col_shift
    height, width = original.shape[:2]
    ours = demosaiced[row:, col:][margin : height - row - margin, margin : width - col - margin]
    theirs = original[: height - row, : width - col][margin : height - row - margin, margin : width - col - margin]
    return ours, theirs


def psnr(a: npt.NDArray[Any], b: npt.NDArray[Any], peak: float) -> float:
    """Peak signal-to-noise ratio in dB."""
    mse = float(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2))
    return float("inf") if mse == 0 else float(10.0 * np.log10(peak * peak / mse))


# A sensor whose colour pixels see infrared too. Every colour filter passes
# near-infrared as well as its own band (a dual-band filter), so a colour
# pixel measures C_true + k_c * IR_true and an I pixel IR_true alone. Frames
# are counts in uint16 with a black level and Gaussian read noise.


@dataclass(frozen=True)
class Sensor:
    gains: tuple[float, float, float] = (0.9, 0.6, 0.75)  # k_r, k_g, k_b
    black: int = 256
    bits: int = 12
    noise: float = 1.5  # read noise, counts
    # Counts per unit of signal: leaves room for a colour at 1 plus its leak.
    scale: float = (4095 - 256) / 2.0


def scene(name: str) -> npt.NDArray[np.float64]:
    """A photograph that ships with scikit-image, as (H, W, 3) floats in [0, 1], R G B."""
    from skimage import data

    return np.asarray(getattr(data, name)(), dtype=np.float64) / 255.0


def infrared_scene(rgb: npt.NDArray[np.float64], blur_sigma: float) -> npt.NDArray[np.float64]:
    """An infrared image of the scene: mostly its red, softened as real
    infrared usually is."""
    ir: npt.NDArray[np.float64] = rgb @ np.array([0.6, 0.3, 0.1])
    if blur_sigma > 0:
        import cv2

        ir = np.asarray(cv2.GaussianBlur(ir, (0, 0), blur_sigma), np.float64)
    return ir


def capture(
    rgb: npt.NDArray[np.float64],
    ir: npt.NDArray[np.float64],
    order: Order,
    sensor: Sensor,
    seed: int,
    leak: bool = True,
) -> npt.NDArray[np.uint16]:
    """The raw frame of the scene; leak=False is a sensor without the leak."""
    k_r, k_g, k_b = sensor.gains if leak else (0.0, 0.0, 0.0)
    leaking = rgb + np.multiply.outer(ir, (k_r, k_g, k_b))
    return counts(simulate_raw(leaking, ir, order), sensor, seed)


def ir_only_capture(ir: npt.NDArray[np.float64], order: Order, sensor: Sensor, seed: int) -> npt.NDArray[np.uint16]:
    """The same scene with visible light blocked, under the camera's infrared illuminator."""
    dark = np.zeros(ir.shape + (3,))
    return capture(dark, 1.6 * ir, order, sensor, seed)


def counts(signal: npt.NDArray[np.float64], sensor: Sensor, seed: int) -> npt.NDArray[np.uint16]:
    noise = np.random.default_rng(seed).normal(0.0, sensor.noise, signal.shape)
    top = (1 << sensor.bits) - 1
    return np.clip(np.rint(sensor.black + sensor.scale * signal + noise), 0, top).astype(np.uint16)


def demosaic(bayer: npt.NDArray[np.uint16], sensor: Sensor) -> npt.NDArray[np.float64]:
    """OpenCV's demosaic of a Bayer plane, as signal (black taken off, 1 = full colour)."""
    import cv2

    # OpenCV names Bayer codes after another corner: this is B G over G R.
    rgb = cv2.cvtColor(np.ascontiguousarray(bayer), cv2.COLOR_BayerBGGR2RGB).astype(np.float64)
    signal: npt.NDArray[np.float64] = (rgb - sensor.black) / sensor.scale
    return signal


@dataclass(frozen=True)
class LeakTrial:
    gains: rr.IrGains
    leak_free_db: float
    uncorrected_db: float
    corrected_db: float


def leak_trial(name: str, order: Order, blur_sigma: float, sensor: Sensor = Sensor()) -> LeakTrial:
    """Calibrates on an infrared-only capture, then compares the demosaic of
    a leak-free sensor, of the leaking one, and of the leaking one with the
    infrared taken out, each against the scene (PSNR, peak 1)."""
    order = member(order)
    rgb = scene(name)
    ir = infrared_scene(rgb, blur_sigma)
    calibration = rr.rgbir_remosaic(ir_only_capture(ir, order, sensor, seed=1), order)
    gains = rr.estimate_ir_gains(*calibration, order, black_level=sensor.black)
    bayer, ir_plane = rr.rgbir_remosaic(capture(rgb, ir, order, sensor, seed=2), order)
    clean, _ = rr.rgbir_remosaic(capture(rgb, ir, order, sensor, seed=2, leak=False), order)
    corrected = rr.subtract_ir(bayer, ir_plane, order, gains, black_level=sensor.black,
                               saturation=(1 << sensor.bits) - 1)

    def against_scene(plane: npt.NDArray[np.uint16]) -> float:
        return psnr(*aligned(demosaic(plane, sensor), rgb, order), peak=1.0)

    return LeakTrial(gains, against_scene(clean), against_scene(bayer), against_scene(corrected))
