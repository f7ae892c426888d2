"""How the infrared correction treats highlights, on the project's own scenes.

A simulated 12-bit RGB-IR sensor (black level 256, read noise 1.5 counts)
whose colour pixels see k_c times the infrared too, with the demo's leak
gains, photographs scikit-image's astronaut and coffee with a lamp added
(clipped in every channel at every exposure, and glowing in the infrared),
under infrared as sharp as the visible image and blurred, at exposures from
nothing clipped to about half the pixels clipped (exposure 1 is the demo's:
a white of full scale reaches saturation before its leak is added).

Each correction is demosaicked with OpenCV and compared with the leak-free
photograph (the scene at that exposure, clipped at full scale):

- PSNR in dB over the whole picture (peak: full scale);
- colour error over the clipped pixels (those where some channel of the
  leaking sensor clipped): the mean absolute difference between each
  pixel's channel deviations from its own channel mean and the scene's, in
  per cent of full scale;
- the lamp: the largest (max - min) / max over R, G, B of its inner pixels,
  in per cent.

Rules: leak-free (a sensor without the leak), uncorrected, "leave clipped
alone", "subtract from every sample, clipped counted at saturation", and
ours (the fade with the window's clip count). The fused order corrects the
raw frame then remosaics; the subtract_ir order remosaics then corrects the
Bayer plane. --tune searches the fade constants and prints every pair that
meets the requirements: ours at least as good as the better simple rule in
both metrics at every exposure, and the lamp within 3 %.

    python benchmarks/ir_highlight_study.py [--tune]
"""

from __future__ import annotations

import argparse
import itertools
import sys
from dataclasses import dataclass
from pathlib import Path

import cv2
import numpy as np
import tavimor_rgbir_remosaic as rr

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "examples")]
import ir_correction_reference as reference  # noqa: E402
from rgbir_sensor import Sensor, capture, infrared_scene, scene  # noqa: E402

BITS = 12
SATURATION = (1 << BITS) - 1
BLACK = 256
NOISE = 1.5
GAINS = (0.5, 0.3, 0.4)  # k_r, k_g, k_b: the demo's leaking sensor
EXPOSURES = (0.6, 0.8, 1.0, 1.25)
INFRARED = {"sharp": 0.0, "blurred": 2.0}  # Gaussian sigma of the infrared image
SCENES = ("astronaut", "coffee")
ORDER = rr.RGBIR_FORMAT.GIBG  # shifted on both axes
LAMP_RADIUS = 28
LAMP_LEVEL = 3.0  # times full scale in every colour: clipped at every exposure here
LAMP_INFRARED = 0.8  # its infrared, below saturation at exposure 1
LAMP_INNER = 8  # pixels of its rim left out of its neutrality
LAMP_LIMIT = 3.0  # per cent
# The requirements hold from nothing clipped to about half the pixels
# clipped; exposures beyond are shown, not judged.
JUDGED_CLIPPED = 0.55
RULES = ("leak-free", "uncorrected", "leave clipped alone", "subtract from every", "ours")


@dataclass
class Case:
    name: str
    infrared: str
    exposure: float
    truth: np.ndarray  # the leak-free photograph, fractions of full scale, R G B
    raw: np.ndarray  # the leaking sensor's frame
    clean_raw: np.ndarray  # the same without the leak
    clipped: np.ndarray  # pixels where some channel of the leaking sensor clipped
    lamp: np.ndarray  # the lamp's inner pixels


def lamp_disc(height, width, inset=0):
    y, x = np.ogrid[:height, :width]
    cy, cx = height // 5, width - width // 5
    return (y - cy) ** 2 + (x - cx) ** 2 <= (LAMP_RADIUS - inset) ** 2


def sensor_at(exposure):
    """The leaking sensor at an exposure: full scale (from black to saturation) per unit of signal times it."""
    return Sensor(gains=GAINS, black=BLACK, bits=BITS, noise=NOISE, scale=(SATURATION - BLACK) * exposure)


def make_case(name, infrared, exposure):
    rgb = scene(name)
    height, width = rgb.shape[:2]
    lamp = lamp_disc(height, width)
    lit = rgb.copy()
    lit[lamp] = LAMP_LEVEL
    for_infrared = rgb.copy()
    for_infrared[lamp] = LAMP_INFRARED  # infrared_scene weighs R, G, B; equal ones give the level itself
    ir = infrared_scene(for_infrared, INFRARED[infrared])
    leaking = exposure * (lit + np.multiply.outer(ir, GAINS))
    return Case(
        name, infrared, exposure,
        truth=np.minimum(exposure * lit, 1.0),
        raw=capture(lit, ir, ORDER, sensor_at(exposure), seed=2),
        clean_raw=capture(lit, ir, ORDER, sensor_at(exposure), seed=2, leak=False),
        clipped=(leaking >= 1.0).any(axis=-1),
        lamp=lamp_disc(height, width, LAMP_INNER),
    )


def demosaic(bayer):
    # OpenCV names Bayer codes after another corner: this is B G over G R.
    rgb = cv2.cvtColor(np.ascontiguousarray(bayer), cv2.COLOR_BayerBGGR2RGB).astype(np.float64)
    return (rgb - BLACK) / (SATURATION - BLACK)


@dataclass
class Scores:
    psnr: float
    colour: float
    lamp: float


def scores(bayer, case):
    height, width = case.truth.shape[:2]
    g = rr.order_geometry(ORDER)
    ours = demosaic(bayer)[g.row_shift :, g.col_shift :]
    window = (slice(4, height - g.row_shift - 4), slice(4, width - g.col_shift - 4))
    ours = ours[window]
    truth = case.truth[: height - g.row_shift, : width - g.col_shift][window]
    clipped = case.clipped[: height - g.row_shift, : width - g.col_shift][window]
    lamp = case.lamp[: height - g.row_shift, : width - g.col_shift][window]
    psnr = 10.0 * np.log10(1.0 / float(np.mean((ours - truth) ** 2)))

    def deviations(rgb):
        return rgb - rgb.mean(axis=-1, keepdims=True)

    colour = 100.0 * float(np.mean(np.abs(deviations(ours[clipped]) - deviations(truth[clipped]))))
    lit = np.maximum(ours[lamp], 1e-9)
    spread = 100.0 * float(np.max((lit.max(axis=-1) - lit.min(axis=-1)) / lit.max(axis=-1)))
    return Scores(psnr, colour, spread)


def fade(count, start, slope):
    return np.clip(start - slope * count, 0, 4)


# The most of its fade weight a clipped sample takes, the kernel's 3 unless
# --clipped-cap tries another (4: all of it): a clipped sample's leak-free
# value lies between saturation - amount and saturation.
CLIPPED_CAP = reference.CLIPPED_MOST


def correct(c, ir4, gain, sat, w4, clipped_cap=4):
    """C' of every sample for fade weights w4 (4: all of the amount); a
    clipped sample keeps its value where its amount is 0, else is counted at
    the saturation level."""
    full = (gain * np.maximum(ir4 - 4 * BLACK, 0) + 8192) >> 14
    amount = (full * w4 + 2) >> 2
    clipped_amount = (full * np.minimum(w4, clipped_cap) + 2) >> 2
    unclipped = np.maximum(BLACK, c - amount)
    clipped = np.where(clipped_amount == 0, c, np.maximum(BLACK, sat - clipped_amount))
    return np.where(c < sat, unclipped, clipped)


class FusedOrder:
    """Correct the raw colour samples, then remosaic."""

    label = "fused (raw corrected, then remosaic)"

    def __init__(self, case):
        self.case = case
        self.c, self.ir4, self.gain, self.colour, self.sat = reference.raw_sites(
            case.raw, ORDER, GAINS, BLACK, SATURATION)
        self.count = reference.clip_count(self.colour & (self.c >= self.sat))

    def remosaic(self, corrected):
        frame = np.where(self.colour, corrected, self.c).astype(np.uint16)
        return rr.rgbir_remosaic(frame, ORDER)[0]

    def simple(self):
        clipped = self.c >= self.sat
        return {
            "leak-free": rr.rgbir_remosaic(self.case.clean_raw, ORDER)[0],
            "uncorrected": rr.rgbir_remosaic(self.case.raw, ORDER)[0],
            "leave clipped alone": self.remosaic(
                np.where(clipped, self.c, correct(self.c, self.ir4, self.gain, self.sat, 4))),
            "subtract from every": self.remosaic(correct(self.c, self.ir4, self.gain, self.sat, 4)),
        }

    def ours(self, start, slope):
        w4 = fade(self.count, start, slope)
        return self.remosaic(correct(self.c, self.ir4, self.gain, self.sat, w4, CLIPPED_CAP))


class SubtractIrOrder:
    """Remosaic, then correct the Bayer plane."""

    label = "subtract_ir (remosaic, then the Bayer plane corrected)"

    def __init__(self, case):
        self.case = case
        self.bayer, self.ir = rr.rgbir_remosaic(case.raw, ORDER)
        self.c, self.ir4, self.gain, self.sat = reference.bayer_sites(
            self.bayer, self.ir, ORDER, GAINS, BLACK, SATURATION)
        self.count = reference.clip_count(self.c >= self.sat)

    def simple(self):
        clipped = self.c >= self.sat
        full = correct(self.c, self.ir4, self.gain, self.sat, 4)
        return {
            "leak-free": rr.rgbir_remosaic(self.case.clean_raw, ORDER)[0],
            "uncorrected": self.bayer,
            "leave clipped alone": np.where(clipped, self.c, full).astype(np.uint16),
            "subtract from every": full.astype(np.uint16),
        }

    def ours(self, start, slope):
        w4 = fade(self.count, start, slope)
        return correct(self.c, self.ir4, self.gain, self.sat, w4, CLIPPED_CAP).astype(np.uint16)


def all_cases():
    return [make_case(name, infrared, exposure)
            for name in SCENES for infrared in INFRARED for exposure in EXPOSURES]


def evaluate(kind, cases):
    """Per case: the scores of the simple rules, and the pass's state for ours."""
    out = []
    for case in cases:
        passing = kind(case)
        out.append((case, passing, {rule: scores(p, case) for rule, p in passing.simple().items()}))
    return out


def judged(case):
    return case.clipped.mean() <= JUDGED_CLIPPED


def meets(simple, mine):
    best_psnr = max(simple["leave clipped alone"].psnr, simple["subtract from every"].psnr)
    best_colour = min(simple["leave clipped alone"].colour, simple["subtract from every"].colour)
    return mine.psnr >= best_psnr and mine.colour <= best_colour and mine.lamp <= LAMP_LIMIT


def tune(evaluated, starts, slopes):
    """Per (start, slope): whether it meets the requirements on every judged
    case, and its worst and mean margins over the better simple rule."""
    rows = []
    for start, slope in itertools.product(starts, slopes):
        psnr_margins, colour_margins, lamp, ok = [], [], 0.0, True
        for case, passing, simple in evaluated:
            if not judged(case):
                continue
            mine = scores(passing.ours(start, slope), case)
            ok &= meets(simple, mine)
            psnr_margins.append(mine.psnr - max(simple["leave clipped alone"].psnr, simple["subtract from every"].psnr))
            colour_margins.append(min(simple["leave clipped alone"].colour, simple["subtract from every"].colour)
                                  - mine.colour)
            lamp = max(lamp, mine.lamp)
        rows.append((start, slope, ok, min(psnr_margins), float(np.mean(psnr_margins)), min(colour_margins),
                     float(np.mean(colour_margins)), lamp))
    return rows


def print_tables(evaluated, start, slope):
    kind = evaluated[0][1]
    print(f"\n### {kind.label}, fade start {start}, slope {slope}\n")
    print("| scene | infrared | exposure | clipped px | "
          + " | ".join(RULES) + " | meets |")
    print("|---|---|---|---|" + "---|" * (len(RULES) + 1))
    for case, passing, simple in evaluated:
        results = dict(simple)
        results["ours"] = scores(passing.ours(start, slope), case)
        verdict = "yes" if meets(simple, results["ours"]) else "NO"
        if not judged(case):
            verdict = f"({verdict}: beyond half clipped)"
        cells = [f"{r.psnr:.2f} dB / {r.colour:.2f} % / {r.lamp:.1f} %" for r in (results[rule] for rule in RULES)]
        print(f"| {case.name} | {case.infrared} | {case.exposure:g} | {100 * case.clipped.mean():.0f} % | "
              + " | ".join(cells) + f" | {verdict} |")
    print("\nEach cell: PSNR / colour error over the clipped pixels / lamp (max - min) / max.")
    print(f"Judged: exposures with at most {100 * JUDGED_CLIPPED:.0f} % of the pixels clipped.")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tune", action="store_true", help="search the fade constants")
    parser.add_argument("--clipped-cap", type=int, default=reference.CLIPPED_MOST, metavar="W",
                        help="the most fade weight (of 4) a clipped sample takes, to try (default: the kernel's)")
    args = parser.parse_args(argv)
    global CLIPPED_CAP
    CLIPPED_CAP = args.clipped_cap
    cases = all_cases()
    fused = evaluate(FusedOrder, cases)
    bayer = evaluate(SubtractIrOrder, cases)
    if args.tune:
        for label, evaluated, starts, slopes in (("raw", fused, range(4, 17), range(1, 5)),
                                                 ("Bayer", bayer, range(4, 14), range(1, 4))):
            print(f"\n### {label} fade constants that meet the requirements\n")
            print("| start | slope | meets | PSNR margin (dB): worst, mean | colour margin (%): worst, mean "
                  "| worst lamp (%) |")
            print("|---|---|---|---|---|---|")
            for start, slope, ok, dp, mp, dc, mc, lamp in tune(evaluated, starts, slopes):
                if ok:
                    print(f"| {start} | {slope} | yes | {dp:+.3f}, {mp:+.3f} | {dc:+.3f}, {mc:+.3f} | {lamp:.1f} |")
            print("\nOther pairs fail some judged case.")
    print_tables(fused, reference.FADE_START_RAW, reference.FADE_SLOPE_RAW)
    print_tables(bayer, reference.FADE_START_BAYER, reference.FADE_SLOPE_BAYER)


if __name__ == "__main__":
    main()
