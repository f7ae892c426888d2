"""Benchmark of rgbir_remosaic against its floor and its peers.

For each frame size and dtype, in one process and interleaved round by round
(module, copy, NumPy peer, OpenCV, module, copy, ...) after a warm-up, it
reports the median time per call of:
  - rgbir_remosaic (order IGGB: both shifts non-zero);
  - numpy.copy of the frame, the floor (the call reads the frame once and
    writes 1.25 times its size), and the ratio of the two;
  - a vectorised NumPy implementation of the same remosaic (checked to agree
    bit for bit), and the speed-up over it;
  - OpenCV's bilinear demosaic of the Bayer plane, the step that follows;
then the throughput with 1, 2 and all cores' threads, each thread
remosaicking its own frames, and the cost of a small call over the kernel.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

# The NumPy peer uses no BLAS; idle BLAS worker threads would only compete
# with the threads measured below.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tavimor_rgbir_remosaic as rr  # noqa: E402

sys.path.insert(0, str(Path(__file__).parent))
from numpy_peer import numpy_remosaic  # noqa: E402

try:
    import cv2
except ImportError:  # OpenCV is only a yardstick
    cv2 = None

SIZES = [(480, 640), (1080, 1920), (3072, 4096)]
DTYPES = [np.uint8, np.uint16]
ORDER = "IGGB"
KERNEL_BENCH = Path(__file__).resolve().parent.parent / "build" / "kernel-bench" / "kernel_bench"


def frame(shape, dtype, seed=0):
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype, endpoint=True)


def interleaved_medians(calls, rounds):
    """Median seconds per call of each callable, timed round-robin."""
    for fn in calls.values():  # warm-up
        fn()
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, fn in calls.items():
            start = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def throughput(shape, dtype, threads, seconds):
    """Frames per second with `threads` threads, each on frames of its own."""
    mode = getattr(rr, ORDER)
    frames = [frame(shape, dtype, seed) for seed in range(threads)]
    barrier = threading.Barrier(threads + 1)
    counts = [0] * threads
    stop = threading.Event()

    def work(i):
        barrier.wait()
        while not stop.is_set():
            rr.rgbir_remosaic(frames[i], mode)
            counts[i] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    barrier.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - start)


def kernel_only_us(width, height, bits):
    if not KERNEL_BENCH.exists():
        return None
    out = subprocess.run(
        [str(KERNEL_BENCH), str(width), str(height), str(list(rr.RGBIR_FORMAT.__members__).index(ORDER)), str(bits), "2000"],
        capture_output=True, text=True, check=True,
    )
    return float(out.stdout) / 1000


def ms(seconds):
    return f"{seconds * 1e3:.3f}"


def main(argv=None):
    parser = argparse.ArgumentParser(description="Benchmark rgbir_remosaic.")
    parser.add_argument("--quick", action="store_true", help="fewer rounds, for a smoke run")
    args = parser.parse_args(argv)
    cores = os.cpu_count() or 1
    mode = getattr(rr, ORDER)
    print(f"cores: {cores}, order {ORDER}, numpy {np.__version__}" + (f", opencv {cv2.__version__}" if cv2 else ""))
    print()
    print("| frame | dtype | module ms | numpy.copy ms | module/copy | NumPy peer ms | speed-up | OpenCV demosaic ms |")
    print("|---|---|---|---|---|---|---|---|")
    for shape in SIZES:
        for dtype in DTYPES:
            image = frame(shape, dtype)
            bayer, ir = rr.rgbir_remosaic(image, mode)
            peer_bayer, peer_ir = numpy_remosaic(image, ORDER)
            if not (np.array_equal(bayer, peer_bayer) and np.array_equal(ir, peer_ir)):
                raise SystemExit(f"NumPy peer disagrees with the module at {shape} {dtype.__name__}")
            calls = {
                "module": lambda: rr.rgbir_remosaic(image, mode),
                "copy": lambda: np.copy(image),
                "peer": lambda: numpy_remosaic(image, ORDER),
            }
            if cv2 is not None:
                calls["opencv"] = lambda: cv2.cvtColor(bayer, cv2.COLOR_BayerRG2BGR)
            pixels = shape[0] * shape[1]
            rounds = max(5, min(300, int(3e8 / pixels))) // (10 if args.quick else 1)
            t = interleaved_medians(calls, max(rounds, 3))
            opencv = ms(t["opencv"]) if "opencv" in t else "n/a"
            print(
                f"| {shape[1]}x{shape[0]} | {dtype.__name__} | {ms(t['module'])} | {ms(t['copy'])} | "
                f"{t['module'] / t['copy']:.2f} | {ms(t['peer'])} | {t['peer'] / t['module']:.1f}x | {opencv} |"
            )
    print()
    seconds = 0.3 if args.quick else 2.0
    counts = sorted({1, 2, cores})
    print("| frame | dtype | " + " | ".join(f"{n} thread{'s' if n > 1 else ''} frames/s" for n in counts) + " | 2 vs 1 |")
    print("|---|---|" + "---|" * (len(counts) + 1))
    for shape in SIZES[:2]:
        for dtype in DTYPES:
            rates = {n: throughput(shape, dtype, n, seconds) for n in counts}
            cells = " | ".join(f"{rates[n]:.0f}" for n in counts)
            print(f"| {shape[1]}x{shape[0]} | {dtype.__name__} | {cells} | {rates[2] / rates[1]:.2f}x |")
    print()
    print("| small frame | dtype | module call us | kernel alone us | overhead us |")
    print("|---|---|---|---|---|")
    for dtype in DTYPES:
        image = frame((64, 64), dtype)
        call = interleaved_medians({"module": lambda: rr.rgbir_remosaic(image, mode)}, 2000)["module"] * 1e6
        kernel = kernel_only_us(64, 64, 8 * np.dtype(dtype).itemsize)
        kernel_cell = f"{kernel:.2f}" if kernel is not None else "n/a (build kernel_bench)"
        over = f"{call - kernel:.2f}" if kernel is not None else "n/a"
        print(f"| 64x64 | {dtype.__name__} | {call:.2f} | {kernel_cell} | {over} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
