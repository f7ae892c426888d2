"""rgbir_remosaic_corrected (out=) against rgbir_remosaic_into of the same
frame and against the two steps rgbir_remosaic_into + subtract_ir, one thread.

Calls are timed as a stream, each timed call after an untimed one, the three
callables on both frames in the same rounds of one process; the table gives
medians with their quartiles and the medians of the per-round ratios (the
clipped frame's call over the unclipped one's among them). Frames: nothing
clipped, and about 3 % of the pixels clipped in round highlights; 8-bit,
16-bit and 12-bit samples in uint16 (as most sensors give them, which takes
16-bit lanes where 16-bit samples take 32-bit ones). Arguments
that are not its own are ignored, so that scripts/bench.sh can pass its own.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np
import tavimor_rgbir_remosaic as rr

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_remosaic import cpu_model, markdown, ms_quartiles, quartiles, stream_times  # noqa: E402

SIZES = [(1080, 1920), (2160, 3840)]
# (dtype, bits per sample)
DEPTHS = [(np.uint8, 8), (np.uint16, 16), (np.uint16, 12)]
ORDER = rr.RGBIR_FORMAT.GIBG  # shifted on both axes: the most general case
GAINS = (0.9, 0.6, 0.75)


def scene(shape, dtype, clipped_fraction, bits=None):
    """A smooth frame with a little noise, below the maximum of `bits`-bit
    samples (the dtype's by default); with highlights, discs at that maximum
    covering `clipped_fraction` of it."""
    rng = np.random.default_rng(0)
    top = np.iinfo(dtype).max if bits is None else 2**bits - 1
    height, width = shape
    y, x = np.mgrid[0:height, 0:width]
    smooth = 0.35 + 0.25 * np.sin(x / 97.0) * np.cos(y / 61.0)
    frame = np.clip(smooth * top + rng.normal(0, top / 200, shape), 0, top - 1).astype(dtype)
    if clipped_fraction > 0:
        discs = 40
        radius = np.sqrt(clipped_fraction * height * width / discs / np.pi)
        for cy, cx in zip(rng.integers(0, height, discs), rng.integers(0, width, discs)):
            y0, y1 = max(0, int(cy - radius)), min(height, int(cy + radius) + 1)
            x0, x1 = max(0, int(cx - radius)), min(width, int(cx + radius) + 1)
            inside = (y[y0:y1, x0:x1] - cy) ** 2 + (x[y0:y1, x0:x1] - cx) ** 2 <= radius**2
            frame[y0:y1, x0:x1][inside] = top
    return frame


FRACTIONS = (0.0, 0.03)


def measure(shape, dtype, bits, budget, min_rounds, max_rounds):
    """Per clipped fraction: the times of each call, the per-round ratios of
    the corrected call to the others (and to itself on the unclipped frame),
    and the share of pixels clipped."""
    bayer = np.empty(shape, dtype)
    ir = np.empty((shape[0] // 2, shape[1] // 2), dtype)
    top = 2**bits - 1
    black = top // 16
    frames = {fraction: scene(shape, dtype, fraction, bits) for fraction in FRACTIONS}

    def calls(raw):
        def two_steps():
            rr.rgbir_remosaic_into(raw, ORDER, bayer, ir)
            return rr.subtract_ir(bayer, ir, ORDER, GAINS, black, top, out=bayer)

        return {
            "corrected": lambda: rr.rgbir_remosaic_corrected(raw, ORDER, GAINS, black, top, out=(bayer, ir)),
            "into": lambda: rr.rgbir_remosaic_into(raw, ORDER, bayer, ir),
            "two steps": two_steps,
        }

    streamed = {(fraction, name): fn for fraction, raw in frames.items() for name, fn in calls(raw).items()}
    times = stream_times(streamed, budget, min_rounds, max_rounds)
    results = {}
    for fraction, raw in frames.items():
        mine = {name: times[(fraction, name)] for name in ("corrected", "into", "two steps")}
        ratios = {name: [a / b for a, b in zip(mine["corrected"], mine[name])] for name in ("into", "two steps")}
        ratios["unclipped"] = [a / b for a, b in zip(mine["corrected"], times[(FRACTIONS[0], "corrected")])]
        results[fraction] = (mine, ratios, float(np.mean(raw == top)))
    return results


def ratio(values):
    low, mid, high = quartiles(values)
    return f"{mid:.2f} ({low:.2f}-{high:.2f})"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a smoke run: small frames, few rounds")
    args, _ = parser.parse_known_args(argv)
    sizes = [(120, 160)] if args.quick else SIZES
    budget, min_rounds, max_rounds = (0.1, 3, 10) if args.quick else (6.0, 30, 400)
    rows = []
    for shape in sizes:
        for dtype, bits in DEPTHS:
            results = measure(shape, dtype, bits, budget, min_rounds, max_rounds)
            name = np.dtype(dtype).name if bits == 8 * np.dtype(dtype).itemsize else f"{np.dtype(dtype).name}, {bits}-bit"
            for fraction, (times, ratios, clipped) in results.items():
                rows.append([f"{shape[1]}x{shape[0]}", name, f"{100 * clipped:.1f} %",
                             *(ms_quartiles(times[call]) for call in ("corrected", "into", "two steps")),
                             ratio(ratios["into"]), ratio(ratios["two steps"]),
                             ratio(ratios["unclipped"]) if fraction else "1"])
    print(f"\n### rgbir_remosaic_corrected, one thread, vector path {rr.simd_path()}, {cpu_model()}\n")
    print("Median ms per call (quartiles); ratios: medians of per-round ratios of rgbir_remosaic_corrected "
          "to each.\n")
    print(markdown(["frame", "dtype", "clipped", "corrected ms", "into ms", "into + subtract_ir ms",
                    "/ into", "/ two steps", "/ nothing clipped"], rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
