"""The infrared correction near clipping, scene by scene and exposure by exposure.

A simulated 12-bit dual-band RGB-IR sensor (black level 256, read noise 1.5
counts, leak gains 0.5, 0.3, 0.4 for R, G, B, order GIBG) photographs seven
scenes in linear light (photographs decoded from sRGB) under infrared as
sharp as the visible image. Five are used for tuning:

- wall: a sunlit near-neutral wall seen through a window of a dim room;
- skin: scikit-image's astronaut under tungsten (warm: R clips first);
- red: a saturated red ball with a small white specular highlight;
- sky: a blue sky with clouds, a sun and foliage below;
- lamp: a white lamp in a dim room whose infrared halo is wider than its
  visible glow and whose I samples clip too;

and two are held out and reported apart: scikit-image's coffee with a lamp
(glowing in the infrared below saturation), and its rocket (a white rocket
against a sky).

Exposures: those that clip about 0, 2, 5, 15, 30 and 50 % of the pixels in
some channel (of the leaking sensor), and the two auto-exposure points that
place the 98th and the 99th percentile of the leaking colour samples at 90 %
of full scale. Every result is demosaicked with OpenCV (BayerBGGR2RGB) and
scored against the leak-free scene (the scene at that exposure, clipped at
full scale):

- PSNR in dB (peak: full scale);
- colour error over the clipped pixels (some channel of the leaking sensor
  clipped): the mean absolute difference between each pixel's channel
  deviations from its own channel mean and the scene's, % of full scale;
- BLOTCH: chroma R-G and B-G after a Gaussian blur of sigma 1 pixel,
  S = sqrt(var7(R-G) + var7(B-G)) over 7 x 7 windows, and the mean of
  max(0, S(result) - S(leak-free sensor's demosaic)) in % of full scale over
  the pixels within 4 pixels of a clipped pixel where the scene is smooth
  (7 x 7 standard deviation of its luminance below 2 % of full scale);
- the lamp (scenes with one): the largest (max - min) / max over R, G, B of
  its inner disc, in %.

Rules: leak-free (a sensor without the leak), uncorrected, leave clipped
samples alone, subtract from every sample (a clipped one counted at the
saturation level), the 3 x 3 rule the module followed before (a 3 x 3 clip
count) and the tile-fade rule the module follows now
(tests/ir_correction_reference.py), on the raw samples
before the remosaic and on the Bayer sites after it.

    python benchmarks/ir_highlight_scenes.py                 # the tables (markdown)
    python benchmarks/ir_highlight_scenes.py --tune          # search the fade on the tuning scenes
    python benchmarks/ir_highlight_scenes.py --crops out.png # before/after crops
    python benchmarks/ir_highlight_scenes.py --ceiling       # what knowing the clipped samples' values would give
"""

from __future__ import annotations

import argparse
import itertools
import sys
from dataclasses import dataclass, field
from pathlib import Path

import cv2
import numpy as np
import tavimor_rgbir_remosaic as rr

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "examples"), str(ROOT / "benchmarks")]
import ir_correction_reference as reference  # noqa: E402
from rgbir_sensor import capture  # noqa: E402

# The sensor of the older study: 12 bits, black 256, read noise 1.5, the demo's leak gains, order GIBG.
from ir_highlight_study import BLACK, GAINS, ORDER, SATURATION, correct, demosaic, sensor_at  # noqa: E402

HEIGHT, WIDTH = 320, 480
TUNING = ("wall", "skin", "red", "sky", "lamp")
HELD_OUT = ("coffee lamp", "rocket")
CLIPPED_TARGETS = (0.0, 0.02, 0.05, 0.15, 0.30, 0.50)
AUTO_EXPOSURE = (98, 99)  # percentiles of the leaking colour samples placed at 90 % of full scale
LAMP_INNER = 8  # pixels of a lamp's rim left out of its neutrality
RULES = ("leak-free", "uncorrected", "leave alone", "every", "3x3", "tile fade")
JUDGED = ("leave alone", "every")  # the simple corrections R4 and R5 compare with (R4 with uncorrected too)


# --- scenes -----------------------------------------------------------------------------------------------


def linear(srgb_u8):
    x = np.asarray(srgb_u8, np.float64) / 255.0
    return np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4)


def photo(name):
    """A scikit-image photograph in linear light, cropped to 2:3 and resized to the scenes' size."""
    from skimage import data

    image = linear(getattr(data, name)())
    if image.ndim == 2:
        image = np.repeat(image[..., None], 3, axis=-1)
    h, w = image.shape[:2]
    if w * HEIGHT > h * WIDTH:
        cut = w - h * WIDTH // HEIGHT
        image = image[:, cut // 2 : cut // 2 + h * WIDTH // HEIGHT]
    else:
        cut = h - w * HEIGHT // WIDTH
        image = image[cut // 2 : cut // 2 + w * HEIGHT // WIDTH]
    return cv2.resize(image, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)


def smooth_noise(seed, sigma, shape=(HEIGHT, WIDTH)):
    field_ = cv2.GaussianBlur(np.random.default_rng(seed).normal(size=shape), (0, 0), sigma)
    return field_ / field_.std()


def disc(cy, cx, radius, shape=(HEIGHT, WIDTH)):
    y, x = np.ogrid[: shape[0], : shape[1]]
    return (y - cy) ** 2 + (x - cx) ** 2 <= radius**2


def glow(cy, cx, sigma, shape=(HEIGHT, WIDTH)):
    y, x = np.ogrid[: shape[0], : shape[1]]
    return np.exp(-((y - cy) ** 2 + (x - cx) ** 2) / (2.0 * sigma**2))


def reflected_infrared(rgb):
    """Infrared off ordinary surfaces: mostly their red."""
    return rgb @ np.array([0.6, 0.3, 0.1])


@dataclass
class Scene:
    rgb: np.ndarray  # linear, 1 = full scale at exposure 1
    ir: np.ndarray
    lamp: np.ndarray | None = None  # a lamp's inner disc, for R2


def wall():
    rgb = 0.25 * photo("coffee")
    ir = reflected_infrared(rgb)
    window = np.zeros((HEIGHT, WIDTH), bool)
    window[40:240, 100:400] = True
    window[:, 244:252] = False  # mullions
    window[136:144, :] = False
    x = np.linspace(0.0, 1.0, WIDTH)[None, :]
    lit = (0.55 + 0.6 * x) * (1.0 + 0.02 * smooth_noise(1, 6.0))
    outside = lit[..., None] * np.array([0.96, 0.94, 0.88])
    rgb[window] = outside[window]
    ir[window] = 0.7 * lit[window]  # sunlight: strong infrared
    return Scene(rgb, ir)


def skin():
    daylight = photo("astronaut")
    rgb = 1.3 * daylight * np.array([1.0, 0.62, 0.32])  # tungsten
    return Scene(rgb, 1.2 * reflected_infrared(daylight))


def red():
    rgb = 0.3 * photo("camera") * np.array([0.9, 0.9, 0.85])
    ir = reflected_infrared(rgb)
    cy, cx, radius = HEIGHT // 2, WIDTH // 2, 110
    y, x = np.ogrid[:HEIGHT, :WIDTH]
    inside = disc(cy, cx, radius)
    nz = np.sqrt(np.clip(1.0 - ((y - cy) ** 2 + (x - cx) ** 2) / radius**2, 0.0, 1.0))
    light = np.array([-0.45, -0.35, 0.82])  # from the upper left
    shade = np.clip(((x - cx) / radius * light[1] + (y - cy) / radius * light[0]) + nz * light[2], 0.0, 1.0)
    ball = (0.08 + 0.92 * shade)[..., None] * np.array([0.85, 0.05, 0.04])
    highlight = 1.6 * glow(cy - 45, cx - 35, 7.0)
    rgb[inside] = (ball + highlight[..., None])[inside]
    ir[inside] = (0.9 * (0.08 + 0.92 * shade) + highlight)[inside]  # red paint reflects infrared strongly
    return Scene(rgb, ir)


def sky():
    t = np.linspace(0.0, 1.0, HEIGHT)[:, None, None]
    zenith, horizon = np.array([0.18, 0.36, 0.95]), np.array([0.62, 0.74, 1.0])
    rgb = np.broadcast_to(zenith + (horizon - zenith) * t, (HEIGHT, WIDTH, 3)).copy()
    ir = 0.12 * reflected_infrared(rgb)  # clear sky: little infrared
    cloud = np.clip(smooth_noise(2, 14.0) - 0.3, 0.0, None)
    cover = np.clip(cloud, 0.0, 1.0)[..., None]
    white = (0.95 + 0.25 * np.clip(cloud, 0, 2))[..., None] * np.array([1.0, 1.0, 1.0])
    rgb = rgb * (1.0 - cover) + white * cover
    ir = ir * (1.0 - cover[..., 0]) + 0.8 * white[..., 0] * cover[..., 0]
    sun = glow(50, 380, 10.0)
    rgb += 6.0 * sun[..., None] * np.array([1.0, 0.98, 0.94])
    ir += 6.0 * sun
    ground = np.zeros((HEIGHT, WIDTH), bool)
    ground[230:] = True
    foliage = photo("coffee") * np.array([0.35, 0.7, 0.2])
    rgb[ground] = foliage[ground]
    ir[ground] = 1.4 * foliage[ground].mean(axis=-1)  # foliage is bright in the infrared
    return Scene(rgb, ir)


def lamp_in(rgb, ir, cy, cx, radius, level, infrared, halo=None):
    inside = disc(cy, cx, radius)
    if halo is not None:
        visible_sigma, infrared_sigma, visible, infrared_halo = halo
        rgb += visible * glow(cy, cx, visible_sigma)[..., None] * np.array([1.0, 0.9, 0.75])
        ir += infrared_halo * glow(cy, cx, infrared_sigma)
    rgb[inside] = level
    ir[inside] = infrared
    return disc(cy, cx, radius - LAMP_INNER)


def lamp():
    rgb = 0.2 * photo("chelsea")
    ir = reflected_infrared(rgb)
    inner = lamp_in(rgb, ir, 110, 330, 26, 3.0, 2.5, halo=(16.0, 40.0, 0.35, 0.9))
    return Scene(rgb, ir, inner)


def coffee_lamp():
    rgb = photo("coffee")
    ir = reflected_infrared(rgb)
    inner = lamp_in(rgb, ir, HEIGHT // 5, WIDTH - WIDTH // 5, 28, 3.0, 0.8)
    return Scene(rgb, ir, inner)


def rocket():
    rgb = photo("rocket")
    return Scene(rgb, reflected_infrared(rgb))


SCENES = {"wall": wall, "skin": skin, "red": red, "sky": sky, "lamp": lamp,
          "coffee lamp": coffee_lamp, "rocket": rocket}


# --- exposures and captures ---------------------------------------------------------------------------------


def leaking(scene, exposure):
    return exposure * (scene.rgb + np.multiply.outer(scene.ir, GAINS))


def clipped_share(scene, exposure):
    return float((leaking(scene, exposure) >= 1.0).any(axis=-1).mean())


def exposure_for_share(scene, target):
    """The exposure that clips `target` of the pixels (for 0, just below the first clip): a pixel clips
    where exposure x its brightest leaking channel reaches 1."""
    brightest = np.sort(leaking(scene, 1.0).max(axis=-1), axis=None)
    if target <= 0:
        return 0.999 / float(brightest[-1])
    return 1.0 / float(brightest[int(round((1.0 - target) * brightest.size))])


def auto_exposure(scene, percentile):
    """The exposure a camera's meter would choose: the percentile of the
    leaking colour samples, leak included, at 90 % of full scale."""
    letters = np.array([list(row) for row in rr.order_tile(ORDER).split("_")])
    site = letters[np.ix_(np.arange(HEIGHT) % 4, np.arange(WIDTH) % 4)]
    values = leaking(scene, 1.0)
    samples = np.concatenate([values[..., i][site == ch] for i, ch in enumerate("RGB")])
    return 0.9 / float(np.percentile(samples, percentile))


def exposures(scene):
    """(label, exposure) pairs: the clipping targets, then the auto-exposure points."""
    points = [(f"{round(100 * t)} %", exposure_for_share(scene, t)) for t in CLIPPED_TARGETS]
    points += [(f"AE p{p}", auto_exposure(scene, p)) for p in AUTO_EXPOSURE]
    return points


@dataclass
class Case:
    scene: str
    point: str
    exposure: float
    truth: np.ndarray  # the leak-free scene at the exposure, clipped at full scale
    raw: np.ndarray
    clean_raw: np.ndarray
    clipped: np.ndarray
    lamp: np.ndarray | None
    planes: dict = field(default_factory=dict)  # (path, rule) -> Bayer plane

    @property
    def share(self):
        return float(self.clipped.mean())


def make_case(name, scene, point, exposure):
    sensor = sensor_at(exposure)
    return Case(
        name, point, exposure,
        truth=np.minimum(exposure * scene.rgb, 1.0),
        raw=capture(scene.rgb, scene.ir, ORDER, sensor, seed=2),
        clean_raw=capture(scene.rgb, scene.ir, ORDER, sensor, seed=2, leak=False),
        clipped=(leaking(scene, exposure) >= 1.0).any(axis=-1),
        lamp=scene.lamp,
    )


def all_cases(names):
    cases = []
    for name in names:
        scene = SCENES[name]()
        cases += [make_case(name, scene, point, exposure) for point, exposure in exposures(scene)]
    return cases


# --- the rules --------------------------------------------------------------------------------------------


def raw_planes(case, fade=None):
    """Bayer planes of every rule with the raw samples corrected before the remosaic."""
    c, ir4, gain, colour, sat = reference.raw_sites(case.raw, ORDER, GAINS, BLACK, SATURATION)

    def remosaic(corrected):
        return rr.rgbir_remosaic(np.where(colour, corrected, c).astype(np.uint16), ORDER)[0]

    every = correct(c, ir4, gain, sat, 4)
    if fade is not None:
        return {"tile fade": rr.rgbir_remosaic(
            reference.corrected_raw_tile_fade(case.raw, ORDER, GAINS, BLACK, SATURATION, **fade), ORDER)[0]}
    return {
        "leak-free": rr.rgbir_remosaic(case.clean_raw, ORDER)[0],
        "uncorrected": rr.rgbir_remosaic(case.raw, ORDER)[0],
        "leave alone": remosaic(np.where(c >= sat, c, every)),
        "every": remosaic(every),
        "3x3": rr.rgbir_remosaic(reference.corrected_raw_3x3(case.raw, ORDER, GAINS, BLACK, SATURATION), ORDER)[0],
        "tile fade": rr.rgbir_remosaic(
            reference.corrected_raw_tile_fade(case.raw, ORDER, GAINS, BLACK, SATURATION), ORDER)[0],
    }


def bayer_planes(case, fade=None):
    """The same with the Bayer sites corrected after the remosaic (subtract_ir)."""
    bayer, ir = rr.rgbir_remosaic(case.raw, ORDER)
    if fade is not None:
        return {"tile fade": reference.subtract_ir_tile_fade_reference(
            bayer, ir, ORDER, GAINS, BLACK, SATURATION, **fade)}
    c, ir4, gain, sat = reference.bayer_sites(bayer, ir, ORDER, GAINS, BLACK, SATURATION)
    every = correct(c, ir4, gain, sat, 4)
    return {
        "leak-free": rr.rgbir_remosaic(case.clean_raw, ORDER)[0],
        "uncorrected": bayer,
        "leave alone": np.where(c >= sat, c, every).astype(np.uint16),
        "every": every.astype(np.uint16),
        "3x3": reference.subtract_ir_3x3_reference(bayer, ir, ORDER, GAINS, BLACK, SATURATION),
        "tile fade": reference.subtract_ir_tile_fade_reference(bayer, ir, ORDER, GAINS, BLACK, SATURATION),
    }


PATHS = {"raw": raw_planes, "bayer": bayer_planes}


def ceiling_plane(case, path, share, unclipped_full=False):
    """What the frame would give if the rule knew more than it can: every
    clipped colour position moved `share` of the way from the tile-fade
    rule's value to the leak-free sensor's (rounded), the others as the rule
    leaves them, or with `unclipped_full` at their full amount. The
    requirements of such planes show how much of a clipped sample's lost value
    a rule would have to recover, and whether recovering it all meets them."""
    if path == "raw":
        c, ir4, gain, colour, sat = reference.raw_sites(case.raw, ORDER, GAINS, BLACK, SATURATION)
        rule = reference.corrected_raw_tile_fade(case.raw, ORDER, GAINS, BLACK, SATURATION).astype(np.int64)
        leak_free = case.clean_raw.astype(np.int64)
    else:
        bayer, ir = rr.rgbir_remosaic(case.raw, ORDER)
        c, ir4, gain, sat = reference.bayer_sites(bayer, ir, ORDER, GAINS, BLACK, SATURATION)
        colour = np.ones(c.shape, bool)
        rule = reference.subtract_ir_tile_fade_reference(bayer, ir, ORDER, GAINS, BLACK, SATURATION).astype(np.int64)
        leak_free = rr.rgbir_remosaic(case.clean_raw, ORDER)[0].astype(np.int64)
    clipped = colour & (c >= sat)
    if unclipped_full:
        rule = np.where(colour & ~clipped, correct(c, ir4, gain, sat, 4), rule)
    moved = rule + np.rint(share * (leak_free - rule)).astype(np.int64)
    plane = np.where(clipped, moved, rule).astype(np.uint16)
    return plane if path == "bayer" else rr.rgbir_remosaic(plane, ORDER)[0]


CEILINGS = ((0.2, False), (0.3, False), (0.5, False), (1.0, False), (1.0, True))


def print_ceilings(cases, path):
    """The requirements' summary for each of CEILINGS in place of the rule."""
    measured = []
    for case in cases:
        planes = PATHS[path](case)
        m = measures_of(case, planes["leak-free"])
        measured.append((case, m, {rule: score(p, m) for rule, p in planes.items()}))
    print(f"\n| {path}: clipped samples moved toward their leak-free values by | unclipped samples "
          "| R2 fails | R3 fails, worst | R4 fails, worst | R5 fails, worst |")
    print("|---|---|---|---|---|---|")
    for share, unclipped_full in ((0.0, False),) + CEILINGS:
        evaluated = [(case, m, dict(s, **{"tile fade": score(ceiling_plane(case, path, share, unclipped_full), m)}))
                     for case, m, s in measured]
        rows = {}
        for names in (TUNING, HELD_OUT):
            for key, (n, f, w) in summary(evaluated, names).items():
                rows.setdefault(key, []).append(f"{f}/{n}" if key == "R2" else f"{f}/{n}, {w:+.2f}")
        print(f"| {share:.0%} | {'full amount' if unclipped_full else 'as the rule leaves them'} | "
              + " | ".join("; ".join(cells) for cells in rows.values()) + " |", flush=True)


# --- the measures ---------------------------------------------------------------------------------------


MARGIN = 4


def crop(plane_rgb_or_mask, frame):
    """The part of a demosaicked Bayer plane (frame=False) or of a scene-sized
    array (frame=True) that both cover, without MARGIN pixels along the edges."""
    g = rr.order_geometry(ORDER)
    if frame:
        a = plane_rgb_or_mask[: HEIGHT - g.row_shift, : WIDTH - g.col_shift]
    else:
        a = plane_rgb_or_mask[g.row_shift :, g.col_shift :]
    return a[MARGIN:-MARGIN, MARGIN:-MARGIN]


def chroma_spread(rgb):
    """S: the 7 x 7 spread of the blurred chroma R-G and B-G."""
    blurred = cv2.GaussianBlur(rgb, (0, 0), 1.0)
    total = np.zeros(rgb.shape[:2])
    for chroma in (blurred[..., 0] - blurred[..., 1], blurred[..., 2] - blurred[..., 1]):
        mean = cv2.blur(chroma, (7, 7))
        total += np.maximum(cv2.blur(chroma * chroma, (7, 7)) - mean * mean, 0.0)
    return np.sqrt(total)


@dataclass
class Measures:
    truth: np.ndarray
    clipped: np.ndarray
    blotch_mask: np.ndarray
    reference_spread: np.ndarray
    lamp: np.ndarray | None


def measures_of(case, leak_free_plane):
    truth = crop(case.truth, True)
    clipped = crop(case.clipped, True)
    luminance = truth @ np.array([0.2126, 0.7152, 0.0722])
    mean = cv2.blur(luminance, (7, 7))
    smooth = np.sqrt(np.maximum(cv2.blur(luminance**2, (7, 7)) - mean**2, 0.0)) < 0.02
    near = cv2.dilate(clipped.astype(np.uint8), cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (9, 9))) > 0
    lamp = None if case.lamp is None else crop(case.lamp, True)
    return Measures(truth, clipped, near & smooth, chroma_spread(crop(demosaic(leak_free_plane), False)), lamp)


@dataclass
class Score:
    psnr: float
    colour: float
    blotch: float
    lamp: float


def score(plane, m):
    rgb = crop(demosaic(plane), False)
    psnr = 10.0 * np.log10(1.0 / float(np.mean((rgb - m.truth) ** 2)))
    nan = float("nan")
    if m.clipped.any():
        def deviations(x):
            return x - x.mean(axis=-1, keepdims=True)
        colour = 100.0 * float(np.mean(np.abs(deviations(rgb[m.clipped]) - deviations(m.truth[m.clipped]))))
    else:
        colour = nan
    if m.blotch_mask.any():
        excess = np.maximum(chroma_spread(rgb) - m.reference_spread, 0.0)
        blotch = 100.0 * float(excess[m.blotch_mask].mean())
    else:
        blotch = nan
    lamp = nan
    if m.lamp is not None and m.lamp.any():
        lit = np.maximum(rgb[m.lamp], 1e-9)
        lamp = 100.0 * float(np.max((lit.max(axis=-1) - lit.min(axis=-1)) / lit.max(axis=-1)))
    return Score(psnr, colour, blotch, lamp)


def evaluate(cases, path):
    """Per case: its measures and the scores of every rule on that path."""
    out = []
    for case in cases:
        planes = PATHS[path](case)
        case.planes.update({(path, rule): p for rule, p in planes.items()})
        m = measures_of(case, planes["leak-free"])
        out.append((case, m, {rule: score(p, m) for rule, p in planes.items()}))
    return out


# --- the requirements --------------------------------------------------------------------------------------


def judged_at_full(case):
    """R3 and R5 take their tight limits up to 30 % clipped and at the auto-exposure points."""
    return case.point.startswith("AE") or case.share <= 0.40


def verdicts(case, s, mine):
    """(R2, R3, R4, R5) as True / False / None (nothing to judge), and the margins."""
    r2 = None if np.isnan(mine.lamp) else mine.lamp <= 3.0
    if np.isnan(mine.colour):
        r3 = m3 = None
    else:
        m3 = s["uncorrected"].colour + (0.1 if judged_at_full(case) else 0.5) - mine.colour
        r3 = m3 >= 0
    if np.isnan(mine.blotch):
        r4 = m4 = None
    else:
        m4 = min(s["uncorrected"].blotch, s["leave alone"].blotch, s["every"].blotch) + 0.25 - mine.blotch
        r4 = m4 >= 0
    m5 = max(s["leave alone"].psnr, s["every"].psnr) - (0.1 if judged_at_full(case) else 0.75) - mine.psnr
    m5 = -m5
    return (r2, r3, r4, m5 >= 0), (m3, m4, m5)


def fmt(x, digits=2):
    return "–" if x is None or np.isnan(x) else f"{x:.{digits}f}"


def print_tables(evaluated, path, names, title):
    shown = [e for e in evaluated if e[0].scene in names]
    print(f"\n#### {title}: {'raw samples, then the remosaic' if path == 'raw' else 'Bayer sites (subtract_ir)'}\n")
    print("| scene | exposure (clipped) | PSNR dB: " + " / ".join(RULES)
          + " | colour error %: " + " / ".join(RULES[1:])
          + " | BLOTCH %: " + " / ".join(RULES[1:]) + " | R2 lamp % | R3 R4 R5 |")
    print("|---|---|---|---|---|---|---|")
    for case, _, s in shown:
        mine = s["tile fade"]
        (r2, r3, r4, r5), _ = verdicts(case, s, mine)
        flags = " ".join("–" if v is None else ("ok" if v else "**NO**") for v in (r3, r4, r5))
        psnr = " / ".join(fmt(s[r].psnr) for r in RULES[:-1]) + f" / **{fmt(mine.psnr)}**"
        colour = " / ".join(fmt(s[r].colour) for r in RULES[1:-1]) + f" / **{fmt(mine.colour)}**"
        blotch = " / ".join(fmt(s[r].blotch) for r in RULES[1:-1]) + f" / **{fmt(mine.blotch)}**"
        lamp = "–" if r2 is None else f"{fmt(s['every'].lamp, 1)} → **{fmt(mine.lamp, 1)}**"
        print(f"| {case.scene} | {case.point} ({100 * case.share:.1f} %) | {psnr} | {colour} | {blotch} "
              f"| {lamp} | {flags} |")


def summary(evaluated, names):
    """Per requirement: cases judged, cases failed, worst margin."""
    rows = {}
    for key in ("R2", "R3", "R4", "R5"):
        rows[key] = [0, 0, float("inf")]
    for case, _, s in evaluated:
        if case.scene not in names:
            continue
        (r2, r3, r4, r5), (m3, m4, m5) = verdicts(case, s, s["tile fade"])
        for key, ok, margin in (("R2", r2, None), ("R3", r3, m3), ("R4", r4, m4), ("R5", r5, m5)):
            if ok is None:
                continue
            rows[key][0] += 1
            rows[key][1] += not ok
            if margin is not None:
                rows[key][2] = min(rows[key][2], margin)
    return rows


def print_summary(evaluated, path):
    for label, names in (("tuning scenes", TUNING), ("held-out scenes", HELD_OUT)):
        rows = summary(evaluated, names)
        cells = ", ".join(f"{k}: {n - f}/{n} hold" + ("" if k == "R2" else f" (worst margin {w:+.2f})")
                          for k, (n, f, w) in rows.items())
        print(f"\n{path}, {label}: {cells}")


# --- tuning ---------------------------------------------------------------------------------------------


def tune(cases, path, grid):
    """Per (tile radius, excess fade, neutral fade): failures and worst margins of R3-R5, worst lamp."""
    measured = {}
    for case in cases:
        planes = PATHS[path](case)
        m = measures_of(case, planes["leak-free"])
        measured[id(case)] = (m, {rule: score(p, m) for rule, p in planes.items()})
    print(f"\n| {path}: tile radius | excess fade % | neutral fade % | R3 fails, worst | R4 fails, worst "
          "| R5 fails, worst | R2 worst % |")
    print("|---|---|---|---|---|---|---|")
    for radius, excess, neutral in grid:
        fade = dict(radius=radius, excess_fade=excess, neutral_fade=neutral)
        fails, worst, lamp = [0, 0, 0], [np.inf] * 3, 0.0
        for case in cases:
            m, s = measured[id(case)]
            mine = score(PATHS[path](case, fade)["tile fade"], m)
            oks, margins = verdicts(case, s, mine)
            if not np.isnan(mine.lamp):
                lamp = max(lamp, mine.lamp)
            for i, (ok, margin) in enumerate(zip(oks[1:], margins)):
                if ok is None:
                    continue
                fails[i] += not ok
                worst[i] = min(worst[i], margin)
        print(f"| {radius} | {excess[0]}-{excess[1]} | {neutral[0]}-{neutral[1]} | "
              + " | ".join(f"{f}, {w:+.2f}" for f, w in zip(fails, worst)) + f" | {lamp:.1f} |", flush=True)


# --- crops ----------------------------------------------------------------------------------------------


def display(rgb):
    """Linear light to sRGB bytes for a picture."""
    x = np.clip(rgb, 0.0, 1.0)
    return np.rint(255 * np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)).astype(np.uint8)


CROP_RULES = ("leak-free", "uncorrected", "3x3", "tile fade")
CROP_SIDE = 80
CROPS = (("wall", "15 %"), ("skin", "AE p98"), ("red", "AE p98"), ("sky", "5 %"), ("lamp", "AE p98"),
         ("rocket", "AE p98"), ("coffee lamp", "15 %"))


def worst_window(case, planes):
    """Top-left (y, x), in scene pixels, of the CROP_SIDE square where the
    chroma spread of the 3 x 3 rule or the tile-fade rule exceeds the leak-free
    sensor's most, summed over BLOTCH's pixels: the crop shows each rule at
    its worst, not at its best."""
    m = measures_of(case, planes["leak-free"])
    excess = np.zeros(m.truth.shape[:2])
    for rule in ("3x3", "tile fade"):
        spread = chroma_spread(crop(demosaic(planes[rule]), False))
        excess = np.maximum(excess, np.where(m.blotch_mask, spread - m.reference_spread, 0.0))
    total = cv2.boxFilter(excess, -1, (CROP_SIDE, CROP_SIDE), anchor=(0, 0), normalize=False,
                          borderType=cv2.BORDER_CONSTANT)
    total[-CROP_SIDE:, :] = -1
    total[:, -CROP_SIDE:] = -1
    y, x = np.unravel_index(int(np.argmax(total)), total.shape)
    return int(y) + MARGIN, int(x) + MARGIN


def write_crops(path, cases, scale=2):
    g = rr.order_geometry(ORDER)
    by_key = {(c.scene, c.point): c for c in cases}
    rows = []
    for name, point in CROPS:
        case = by_key[(name, point)]
        planes = raw_planes(case)
        y, x = worst_window(case, planes)
        tiles = []
        for rule in CROP_RULES:
            rgb = demosaic(planes[rule])[g.row_shift :, g.col_shift :]
            tile = display(rgb[y : y + CROP_SIDE, x : x + CROP_SIDE])
            tiles.append(cv2.resize(tile, None, fx=scale, fy=scale, interpolation=cv2.INTER_NEAREST))
            tiles.append(np.full((CROP_SIDE * scale, 4, 3), 255, np.uint8))
        row = np.concatenate(tiles[:-1], axis=1)
        label = np.full((18, row.shape[1], 3), 255, np.uint8)
        cv2.putText(label, f"{name}, {point} ({100 * case.share:.0f} % clipped), at ({y}, {x})", (4, 13),
                    cv2.FONT_HERSHEY_SIMPLEX, 0.42, (0, 0, 0), 1, cv2.LINE_AA)
        rows += [label, row]
    header = np.full((20, rows[1].shape[1], 3), 255, np.uint8)
    for i, rule in enumerate(("leak-free sensor", "uncorrected", "3x3 rule (before)", "tile-fade rule")):
        cv2.putText(header, rule, (4 + i * (CROP_SIDE * scale + 4), 14), cv2.FONT_HERSHEY_SIMPLEX, 0.45,
                    (0, 0, 0), 1, cv2.LINE_AA)
    picture = np.concatenate([header] + rows, axis=0)
    cv2.imwrite(str(path), cv2.cvtColor(picture, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_PNG_COMPRESSION, 9])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tune", action="store_true", help="search the fade on the tuning scenes")
    parser.add_argument("--path", choices=sorted(PATHS), action="append", help="the correction's place (default: both)")
    parser.add_argument("--crops", type=Path, metavar="PNG", help="write before/after crops")
    parser.add_argument("--ceiling", action="store_true",
                        help="the requirements if clipped samples were moved toward their leak-free values")
    args = parser.parse_args(argv)
    paths = args.path or ["raw", "bayer"]
    if args.ceiling:
        cases = all_cases(TUNING + HELD_OUT)
        for path in paths:
            print_ceilings(cases, path)
        return 0
    if args.tune:
        cases = all_cases(TUNING)
        grid = list(itertools.product((1, 2), ((0, 35), (10, 60), (20, 70)), ((20, 100), (35, 100), (50, 100))))
        for path in paths:
            tune(cases, path, grid)
        return 0
    cases = all_cases(TUNING + HELD_OUT)
    if args.crops:
        write_crops(args.crops, cases)
        return 0
    for path in paths:
        evaluated = evaluate(cases, path)
        print_tables(evaluated, path, TUNING, "Tuning scenes")
        print_tables(evaluated, path, HELD_OUT, "Held-out scenes")
        print_summary(evaluated, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
