"""subtract_ir against np.copyto of the same Bayer plane, one thread.

Calls are timed as a stream, each timed call after an untimed one, both
callables in the same rounds of one process; the table gives medians with
their quartiles and the median of the per-round ratios. Arguments that are
not its own (those of bench_remosaic.py) are ignored, so that
scripts/bench.sh can pass its own to both.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np
import tavimor_rgbir_remosaic as rr

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_remosaic import cpu_model, markdown, ms_quartiles, stream_times  # noqa: E402

SIZES = [(1080, 1920), (2160, 3840)]
DTYPES = [np.uint8, np.uint16]
ORDER = rr.RGBIR_FORMAT.GIBG  # shifted on both axes: the most general case
GAINS = (0.9, 0.6, 0.75)


def planes(shape, dtype, highest):
    rng = np.random.default_rng(0)
    raw = rng.integers(0, highest, shape, dtype=dtype, endpoint=True)
    return rr.rgbir_remosaic(raw, ORDER)


def clip_cases(dtype):
    """(samples up to, saturation): nothing clipped (every row's window is
    checked, none counted); clipped only at the dtype's maximum (a few
    samples per row in uint8, almost none in uint16); 1/16 of the range
    clipped, in every row."""
    top = int(np.iinfo(dtype).max)
    return [(top - top // 8, None), (top, None), (top, top - top // 16)]


def measure(shape, dtype, highest, saturation, budget, min_rounds, max_rounds):
    bayer, ir = planes(shape, dtype, highest)
    out = np.empty_like(bayer)
    copy = np.empty_like(bayer)
    black = int(np.iinfo(dtype).max) // 16
    times = stream_times(
        {
            "subtract_ir": lambda: rr.subtract_ir(bayer, ir, ORDER, GAINS, black, saturation, out=out),
            "copyto": lambda: np.copyto(copy, bayer),
        },
        budget, min_rounds, max_rounds,
    )
    ratios = [a / b for a, b in zip(times["subtract_ir"], times["copyto"])]
    clipped = float(np.mean(bayer >= (np.iinfo(dtype).max if saturation is None else saturation)))
    return times, float(np.median(ratios)), clipped


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="a smoke run: small frames, few rounds")
    args, _ = parser.parse_known_args(argv)
    sizes = [(120, 160)] if args.quick else SIZES
    budget, min_rounds, max_rounds = (0.05, 3, 10) if args.quick else (3.0, 30, 400)
    rows = []
    for shape in sizes:
        for dtype in DTYPES:
            for highest, saturation in clip_cases(dtype):
                times, ratio, clipped = measure(shape, dtype, highest, saturation, budget, min_rounds, max_rounds)
                rows.append([f"{shape[1]}x{shape[0]}", np.dtype(dtype).name, str(saturation), f"{100 * clipped:.2f} %",
                             ms_quartiles(times["subtract_ir"]), ms_quartiles(times["copyto"]), f"{ratio:.2f}"])
    print(f"\n### subtract_ir, one thread, vector path {rr.simd_path()}, {cpu_model()}\n")
    print("Median ms per call (quartiles); ratio: median of per-round subtract_ir / np.copyto of the Bayer plane.\n")
    print(markdown(["frame", "dtype", "saturation", "clipped", "subtract_ir ms", "np.copyto ms", "ratio"], rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
