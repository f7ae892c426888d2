"""The highlight rule on the demo's own scene, as its contact sheet draws it.

The demo's leaking sensor (uint8, no black level, no noise, leak gains
0.5, 0.3, 0.4, order IGGB, infrared as sharp as the photograph) shoots
scikit-image's astronaut at its own exposure (1: about half the pixels
clipped in some channel) and below. The raw colour samples are corrected
before the remosaic, by each simple rule and by rgbir_remosaic_corrected;
each Bayer plane is demosaicked with OpenCV and compared with the leak-free
photograph: PSNR in dB, and the colour error over the clipped pixels (as in
ir_highlight_study.py, in per cent of full scale).

    python benchmarks/ir_demo_scene.py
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


def main() -> int:
    photo = photograph().astype(np.float64)
    rules = ("leak-free", "uncorrected", "leave clipped alone", "subtract from every", "rgbir_remosaic_corrected")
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
            "rgbir_remosaic_corrected": rr.rgbir_remosaic_corrected(raw, MODE, LEAK_GAINS)[0],
        }
        cells = [f"{p:.2f} dB" + ("" if np.isnan(e) else f" / {e:.2f} %")
                 for p, e in (scores(planes[r], truth, clipped) for r in rules)]
        print(f"| {exposure:g} ({100 * clipped.mean():.0f} %) | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
