"""The highlight rule on the demo's own scene, as its contact sheet draws it.

The demo's leaking sensor (uint8, no black level, no noise, leak gains
0.5, 0.3, 0.4, order IGGB, infrared as sharp as the photograph) shoots
scikit-image's astronaut at its own exposure (1: about half the pixels
clipped in some channel) and below. The raw colour samples are corrected
before the remosaic, by each simple rule, by the 3 x 3 rule the module
followed before, by rgbir_remosaic_corrected and by the tile-fade rule's
NumPy reference (the same planes);
each Bayer plane is demosaicked with OpenCV and compared with the leak-free
photograph: PSNR in dB, and the colour error over the clipped pixels (as in
ir_highlight_study.py, in per cent of full scale).

    python benchmarks/ir_demo_scene.py [--crops PNG]   # PNG: crops at exposure 1
"""

from __future__ import annotations

import sys
from pathlib import Path

import cv2
import numpy as np
import tavimor_rgbir_remosaic as rr

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "examples")]
import ir_correction_reference as reference  # noqa: E402
from demo import LEAK_GAINS, photograph  # noqa: E402
from rgbir_sensor import aligned, infrared_of, simulate_raw  # noqa: E402

ORDER = "IGGB"
MODE = rr.RGBIR_FORMAT.IGGB
EXPOSURES = (0.6, 0.8, 1.0)
SATURATION = 255


def correct(c, ir4, gain, w4):
    """C' with w4 quarters of the amount; a clipped sample counted at saturation."""
    full = (gain * np.maximum(ir4, 0) + 8192) >> 14
    amount = (full * w4 + 2) >> 2
    return np.where(c < SATURATION, np.maximum(0, c - amount),
                    np.where(amount == 0, c, np.maximum(0, SATURATION - amount)))


def demosaic(bayer):
    return cv2.cvtColor(np.ascontiguousarray(bayer), cv2.COLOR_BayerBGGR2RGB).astype(np.float64)


def scores(bayer, truth, clipped):
    ours, scene = aligned(demosaic(bayer), truth.astype(np.float64), ORDER)
    _, mask = aligned(demosaic(bayer), clipped, ORDER)
    psnr = 10.0 * np.log10(255.0**2 / float(np.mean((ours - scene) ** 2)))
    if not mask.any():
        return psnr, float("nan")

    def deviations(rgb):
        return rgb - rgb.mean(axis=-1, keepdims=True)

    colour = 100.0 / 255.0 * float(np.mean(np.abs(deviations(ours[mask]) - deviations(scene[mask]))))
    return psnr, colour


# Where the contact sheet shows patches at exposure 1: the background beside
# the shuttle and the face, (top, left, side) in frame pixels.
CROPS = ((0, 300, 160), (60, 140, 160))
CROP_RULES = ("leak-free", "uncorrected", "3x3 rule (before)", "rgbir_remosaic_corrected")


def write_crops(path, planes):
    """The crops at the contact sheet's exposure, one row per crop, one column per rule (2x)."""
    g = rr.order_geometry(MODE)
    rows = []
    for top, left, side in CROPS:
        tiles = []
        for rule in CROP_RULES:
            rgb = demosaic(planes[rule])[g.row_shift :, g.col_shift :][top : top + side, left : left + side]
            tiles += [cv2.resize(rgb.astype(np.uint8), None, fx=2, fy=2, interpolation=cv2.INTER_NEAREST),
                      np.full((2 * side, 4, 3), 255, np.uint8)]
        rows += [np.concatenate(tiles[:-1], axis=1), np.full((4, tiles[0].shape[1] * 4 + 12, 3), 255, np.uint8)]
    header = np.full((20, rows[0].shape[1], 3), 255, np.uint8)
    for i, label in enumerate(("leak-free", "uncorrected", "3x3 rule (before)", "tile-fade rule (the module)")):
        cv2.putText(header, label, (4 + i * (2 * CROPS[0][2] + 4), 14), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 0),
                    1, cv2.LINE_AA)
    picture = np.concatenate([header] + rows[:-1], axis=0)
    cv2.imwrite(str(path), cv2.cvtColor(picture, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_PNG_COMPRESSION, 9])


def main() -> int:
    crops = Path(sys.argv[2]) if len(sys.argv) == 3 and sys.argv[1] == "--crops" else None
    photo = photograph().astype(np.float64)
    rules = ("leak-free", "uncorrected", "leave clipped alone", "subtract from every", "3x3 rule (before)",
             "rgbir_remosaic_corrected", "tile fade (reference)")
    print("| exposure (clipped) | " + " | ".join(rules) + " |")
    print("|---" * (len(rules) + 1) + "|")
    for exposure in EXPOSURES:
        truth = np.rint(np.clip(photo * exposure, 0, 255)).astype(np.uint8)
        infrared = infrared_of(truth)
        leaking = photo * exposure + np.multiply.outer(infrared.astype(np.float64), LEAK_GAINS)
        raw = simulate_raw(np.rint(np.clip(leaking, 0, 255)).astype(np.uint8), infrared, ORDER)
        clipped = (leaking >= SATURATION).any(axis=-1)
        c, ir4, gain, colour, _ = reference.raw_sites(raw, MODE, LEAK_GAINS, 0, SATURATION)

        def remosaicked(corrected):
            return rr.rgbir_remosaic(np.where(colour, corrected, c).astype(np.uint8), MODE)[0]

        planes = {
            "leak-free": rr.rgbir_remosaic(simulate_raw(truth, infrared, ORDER), MODE)[0],
            "uncorrected": rr.rgbir_remosaic(raw, MODE)[0],
            "leave clipped alone": remosaicked(np.where(c >= SATURATION, c, correct(c, ir4, gain, 4))),
            "subtract from every": remosaicked(correct(c, ir4, gain, 4)),
            "3x3 rule (before)": rr.rgbir_remosaic(reference.corrected_raw_3x3(raw, MODE, LEAK_GAINS, 0, SATURATION),
                                                   MODE)[0],
            "rgbir_remosaic_corrected": rr.rgbir_remosaic_corrected(raw, MODE, LEAK_GAINS)[0],
            "tile fade (reference)": rr.rgbir_remosaic(
                reference.corrected_raw_tile_fade(raw, MODE, LEAK_GAINS, 0, SATURATION), MODE)[0],
        }
        cells = [f"{p:.2f} dB" + ("" if np.isnan(e) else f" / {e:.2f} %")
                 for p, e in (scores(planes[r], truth, clipped) for r in rules)]
        print(f"| {exposure:g} ({100 * clipped.mean():.0f} %) | " + " | ".join(cells) + " |")
        if crops is not None and exposure == 1.0:
            write_crops(crops, planes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
