"""Throughput of the rgbir-remosaic command against cp of the same file.

A long capture (by default 300 frames of 1920x1080) is converted to .npy as
users run the command: the installed console script in a process of its own,
with its default thread count, its start-up included. Its time is compared
with `cp` of the u16 file into the same folder, which reads as much and
writes as much as the command's Bayer plane alone.

Each round runs cp, the u16le conversion and the RAW12 conversion, in an
order that rotates from round to round, after an untimed round. Before every
timed run its earlier outputs are removed and the file system is synced, so
that no run pays for the write-back of another's output. Ratios are taken
per round and summarised as "median (p25-p75)".
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_remosaic import cpu_model, markdown, progress, quartiles  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
COMMAND = Path(sys.executable).with_name("rgbir-remosaic")
TARGET = 1.3  # the command's time over cp's


def pack_raw12(frame):
    """MIPI CSI-2 RAW12: bits 11..4 of 2 pixels, then their 4 low bits."""
    pairs = frame.reshape(frame.shape[0], -1, 2)
    packed = np.empty((*pairs.shape[:2], 3), np.uint8)
    packed[..., :2] = pairs >> 4
    packed[..., 2] = (pairs[..., 0] & 0xF) | (pairs[..., 1] & 0xF) << 4
    return packed.tobytes()


def write_inputs(folder, frames, height, width):
    """The u16le and RAW12 captures: distinct frames from a sensor-like
    12-bit noise, so that nothing is cheaper than a real capture."""
    rng = np.random.default_rng(0)
    base = rng.integers(0, 4096, size=(height, width), dtype=np.uint16)
    paths = {"u16le": folder / "capture_u16.raw", "raw12": folder / "capture_raw12.raw"}
    with open(paths["u16le"], "wb") as u16, open(paths["raw12"], "wb") as raw12:
        for index in range(frames):
            frame = np.roll(base, index, axis=1)
            u16.write(frame.astype("<u2").tobytes())
            raw12.write(pack_raw12(frame))
    return paths


def case_runs(folder, paths, height, width, threads):
    """Each case: (name, command, files it writes)."""
    out = folder / "out"
    cases = [("cp u16", ["cp", str(paths["u16le"]), str(folder / "copy.raw")], [folder / "copy.raw"])]
    for packing in ("u16le", "raw12"):
        source = paths[packing]
        command = [str(COMMAND), str(source), "--width", str(width), "--height", str(height), "--order", "GRIG",
                   "--format", packing, "--to", "npy", "--out", str(out)]
        if threads is not None:
            command += ["--threads", str(threads)]
        outputs = [out / f"{source.stem}_{plane}.npy" for plane in ("bayer", "ir")]
        cases.append((f"rgbir-remosaic {packing}", command, outputs))
    return cases


def timed(command, outputs):
    for path in outputs:
        path.unlink(missing_ok=True)
    os.sync()  # earlier runs' write-back is not this run's
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return seconds


def main(argv=None):
    parser = argparse.ArgumentParser(description="rgbir-remosaic's throughput against cp of the same file.")
    parser.add_argument("--frames", type=int, default=300, help="frames in the capture (default 300)")
    parser.add_argument("--size", default="1920x1080", help="WIDTHxHEIGHT of a frame (default 1920x1080)")
    parser.add_argument("--rounds", type=int, default=9, help="timed rounds (default 9)")
    parser.add_argument("--threads", type=int, help="--threads for the command (default: the command's own)")
    parser.add_argument("--dir", type=Path, default=ROOT / "build" / "bench-command",
                        help="folder for the capture and the outputs, on the disk to measure")
    parser.add_argument("--quick", action="store_true", help="a 20-frame 640x480 capture, 2 rounds: a smoke run")
    args = parser.parse_args(argv)
    if args.quick:
        args.frames, args.size, args.rounds = 20, "640x480", 2
    width, height = (int(v) for v in args.size.lower().split("x"))
    if not COMMAND.is_file():
        raise SystemExit(f"{COMMAND} is not installed: run scripts/setup.sh first")

    folder = args.dir
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    try:
        progress(f"writing a {args.frames}-frame {width}x{height} capture to {folder}")
        paths = write_inputs(folder, args.frames, height, width)
        cases = case_runs(folder, paths, height, width, args.threads)
        times = {name: [] for name, _, _ in cases}
        load_before = os.getloadavg()
        for round_index in range(args.rounds + 1):
            progress(f"round {round_index} of {args.rounds}" + (" (untimed)" if round_index == 0 else ""))
            shift = round_index % len(cases)
            for name, command, outputs in cases[shift:] + cases[:shift]:
                seconds = timed(command, outputs)
                if round_index:
                    times[name].append(seconds)
        load_after = os.getloadavg()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    cp = np.asarray(times["cp u16"])
    rows = []
    for name, _, _ in cases:
        ratios = np.asarray(times[name]) / cp
        p25, p50, p75 = quartiles(ratios)
        rows.append([name, f"{statistics.median(times[name]):.3f}", f"{p50:.2f} ({p25:.2f}–{p75:.2f})"])
    threads = args.threads if args.threads is not None else f"default ({os.process_cpu_count()})"
    size_mb = args.frames * width * height * 2 / 1e6
    print(f"cpu: {cpu_model()}; cores: {os.process_cpu_count()}; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after")
    print()
    print(f"rgbir-remosaic to npy against cp of the u16 file ({args.frames} frames of {width}x{height}, "
          f"{size_mb:.0f} MB as u16) into the same folder, threads {threads}; {args.rounds} rounds, each run")
    print("in a process of its own after a sync; times are medians in s, ratios medians of per-round ratios:")
    print()
    print(markdown(["run", "s", "time / cp"], rows))
    print()
    worst = max(statistics.median(np.asarray(times[name]) / cp) for name, _, _ in cases[1:])
    verdict = "met" if worst <= TARGET else "not met"
    print(f"target: the command at most {TARGET}x cp's time: {verdict} (slowest median ratio {worst:.2f}).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
