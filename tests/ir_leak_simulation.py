"""A simulated RGB-IR sensor whose colour pixels see infrared too.

Every colour filter passes near-infrared as well as its own band, so a
colour pixel measures C_true + k_c * IR_true (a dual-band filter), and the I
pixels measure IR_true alone. Frames are 12-bit counts in uint16 with a black
level and Gaussian read noise. Frame pixel (r, c) lies under the reference
tile's filter ((r + row_shift) mod 4, (c + col_shift) mod 4) of

    B G R G
    G I G I
    R G B G
    G I G I

with the order's shifts from rr.order_geometry.
"""

from __future__ import annotations

from dataclasses import dataclass

import cv2
import numpy as np
import tavimor_rgbir_remosaic as rr

TILE = np.array([list("BGRG"), list("GIGI"), list("RGBG"), list("GIGI")])
BAYER_BG_GR_TO_RGB = cv2.COLOR_BayerBGGR2RGB  # OpenCV's code for a mosaic starting B G / G R


@dataclass(frozen=True)
class Sensor:
    gains: tuple[float, float, float] = (0.9, 0.6, 0.75)  # k_r, k_g, k_b
    black: int = 256
    bits: int = 12
    noise: float = 1.5  # read noise, counts
    # Counts per unit of signal: leaves room for a colour at 1 plus its leak.
    scale: float = (4095 - 256) / 2.0


def scene(name: str) -> np.ndarray:
    """A photograph that ships with scikit-image, as (H, W, 3) floats in [0, 1], R G B."""
    from skimage import data

    return np.asarray(getattr(data, name)(), dtype=np.float64) / 255.0


def infrared_scene(rgb: np.ndarray, blur_sigma: float) -> np.ndarray:
    """An infrared image of the scene: mostly its red (skin and foliage
    reflect near-infrared strongly), softened as real infrared usually is."""
    ir = rgb @ np.array([0.6, 0.3, 0.1])
    if blur_sigma > 0:
        ir = cv2.GaussianBlur(ir, (0, 0), blur_sigma)
    return ir


def filter_layout(order: rr.RGBIR_FORMAT, height: int, width: int) -> np.ndarray:
    g = rr.order_geometry(order)
    return TILE[np.ix_((np.arange(height) + g.row_shift) % 4, (np.arange(width) + g.col_shift) % 4)]


def capture(
    rgb: np.ndarray, ir: np.ndarray, order: rr.RGBIR_FORMAT, sensor: Sensor, seed: int, leak: bool = True
) -> np.ndarray:
    """The raw frame of the scene; leak=False is a sensor without the leak."""
    layout = filter_layout(order, *ir.shape)
    k_r, k_g, k_b = sensor.gains if leak else (0.0, 0.0, 0.0)
    signal = np.empty(ir.shape)
    for letter, plane in (("R", rgb[..., 0] + k_r * ir), ("G", rgb[..., 1] + k_g * ir),
                          ("B", rgb[..., 2] + k_b * ir), ("I", ir)):
        signal[layout == letter] = plane[layout == letter]
    return counts(signal, sensor, seed)


def ir_only_capture(ir: np.ndarray, order: rr.RGBIR_FORMAT, sensor: Sensor, seed: int) -> np.ndarray:
    """The same scene with visible light blocked, under the camera's infrared illuminator."""
    dark = np.zeros(ir.shape + (3,))
    return capture(dark, 1.6 * ir, order, sensor, seed)


def counts(signal: np.ndarray, sensor: Sensor, seed: int) -> np.ndarray:
    noise = np.random.default_rng(seed).normal(0.0, sensor.noise, signal.shape)
    top = (1 << sensor.bits) - 1
    return np.clip(np.rint(sensor.black + sensor.scale * signal + noise), 0, top).astype(np.uint16)


def demosaic(bayer: np.ndarray, sensor: Sensor) -> np.ndarray:
    """OpenCV's demosaic of a Bayer plane, as signal (black taken off, 1 = full colour)."""
    rgb = cv2.cvtColor(np.ascontiguousarray(bayer), BAYER_BG_GR_TO_RGB).astype(np.float64)
    return (rgb - sensor.black) / sensor.scale


def psnr(demosaiced: np.ndarray, truth: np.ndarray, order: rr.RGBIR_FORMAT, margin: int = 4) -> float:
    """PSNR (peak 1) of a demosaiced Bayer plane against the scene, over the
    part they share: the Bayer plane is the frame moved down by row_shift and
    right by col_shift; the edges, where the border feeds the demosaic, are left out."""
    g = rr.order_geometry(order)
    height, width = truth.shape[:2]
    ours = demosaiced[g.row_shift :, g.col_shift :][margin : height - g.row_shift - margin,
                                                      margin : width - g.col_shift - margin]
    theirs = truth[: height - g.row_shift, : width - g.col_shift][margin : height - g.row_shift - margin,
                                                                   margin : width - g.col_shift - margin]
    mse = float(np.mean((ours - theirs) ** 2))
    return 10.0 * np.log10(1.0 / mse)


@dataclass(frozen=True)
class LeakTrial:
    gains: rr.IrGains
    leak_free_db: float
    uncorrected_db: float
    corrected_db: float


def leak_trial(name: str, order: rr.RGBIR_FORMAT, blur_sigma: float, sensor: Sensor = Sensor()) -> LeakTrial:
    """Calibrates on an infrared-only capture, then compares the demosaic of
    a leak-free sensor, of the leaking one, and of the leaking one with the
    infrared taken out, each against the scene."""
    rgb = scene(name)
    ir = infrared_scene(rgb, blur_sigma)
    calibration = rr.rgbir_remosaic(ir_only_capture(ir, order, sensor, seed=1), order)
    gains = rr.estimate_ir_gains(*calibration, order, black_level=sensor.black)
    bayer, ir_plane = rr.rgbir_remosaic(capture(rgb, ir, order, sensor, seed=2), order)
    clean, _ = rr.rgbir_remosaic(capture(rgb, ir, order, sensor, seed=2, leak=False), order)
    corrected = rr.subtract_ir(bayer, ir_plane, order, gains, black_level=sensor.black,
                               saturation=(1 << sensor.bits) - 1)
    return LeakTrial(
        gains,
        psnr(demosaic(clean, sensor), rgb, order),
        psnr(demosaic(bayer, sensor), rgb, order),
        psnr(demosaic(corrected, sensor), rgb, order),
    )
