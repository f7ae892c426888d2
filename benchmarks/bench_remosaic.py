"""Benchmark of the remosaic calls against their floors and the NumPy peer.

Every measurement follows a stream of frames: each timed call comes right
after an untimed call of the same function with the same arguments, whose
result is dropped first (`del`), so that a call meets the heap and page state
that its own previous result left behind, as in a capture loop. The
functions compared in one table run interleaved in one process, round by
round (A untimed, A timed, B untimed, B timed, ...), and each ratio is taken
per round and then summarised, so drifts of the machine hit both sides.

Each table of each frame runs in a fresh process. What a process allocated
and freed before moves glibc's mmap and trim thresholds, and with them the
page faults of every later call: in one long process a 1920x1080 uint16 call
took 1.8 ms or 3.5 ms depending on which frames had run before it.

Tables (per frame size, dtype and order BGGI / IGGB):
  - rgbir_remosaic against numpy.copy of the frame (the call reads the frame
    once and writes 1.25 times its size), and IGGB against BGGI;
  - rgbir_remosaic_into against np.copyto into a preallocated array of the
    frame's shape, and its threads=2/4/8 against threads=1;
  - rgbir_remosaic against the NumPy peer (benchmarks/numpy_peer.py), which
    is checked bit for bit against the module on each frame before timing,
    and rgbir_remosaic_into against the peer writing into arrays of its own;
  - with --extras, threads calling rgbir_remosaic concurrently, and a small
    frame's call overhead over the kernel alone (build/kernel-bench/kernel_bench).
Times are medians in ms; a ratio reads "median (p25-p75)" over the rounds.
"""

import argparse
import gc
import json
import os
import platform
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

# The peer uses no BLAS; idle BLAS worker threads would only compete with
# the threads measured below.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import tavimor_rgbir_remosaic as rr  # noqa: E402

sys.path.insert(0, str(Path(__file__).parent))
from numpy_peer import numpy_remosaic, numpy_remosaic_simple  # noqa: E402

SIZES = [(480, 640), (1080, 1920), (3072, 4096), (6144, 8192)]
QUICK_SIZES = SIZES[:2]
DTYPES = [np.uint8, np.uint16]
ORDERS = ["BGGI", "IGGB"]  # --orders replaces them, here and in every child process
THREADS = [1, 2, 4, 8]
HAS_INTO = hasattr(rr, "rgbir_remosaic_into")
KERNEL_BENCH = Path(__file__).resolve().parent.parent / "build" / "kernel-bench" / "kernel_bench"


def settings(quick, rounds=None):
    """Seconds of timed and untimed calls per table and frame; the round
    count follows from it within the bounds."""
    s = {
        "budget": 0.25 if quick else 1.5,
        "min_rounds": 5 if quick else 11,
        "max_rounds": 200 if quick else 1000,
        "throughput_seconds": 0.2 if quick else 1.0,
        "small_calls": 300 if quick else 3000,
    }
    if rounds is not None:
        s.update(budget=0.0, min_rounds=rounds, max_rounds=rounds)
    return s


def frame(shape, dtype, seed=0):
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype, endpoint=True)


def stream_times(calls, budget, min_rounds, max_rounds):
    """Seconds per timed call of each callable, round by round.

    Returns {name: [seconds, ...]} with one entry per round for every name.
    """
    gc_was_on = gc.isenabled()
    gc.disable()
    try:
        warm = {}
        for name, fn in calls.items():  # warm-up: scratch, caches, heap
            result = fn()
            del result
            start = time.perf_counter()
            result = fn()
            warm[name] = time.perf_counter() - start
            del result
        per_round = 2 * sum(warm.values())
        rounds = int(budget / per_round) if per_round > 0 else max_rounds
        rounds = max(min_rounds, min(max_rounds, rounds))
        times = {name: [] for name in calls}
        for _ in range(rounds):
            for name, fn in calls.items():
                result = fn()
                del result
                start = time.perf_counter()
                result = fn()
                stop = time.perf_counter()
                del result
                times[name].append(stop - start)
        return times
    finally:
        if gc_was_on:
            gc.enable()


def table_calls(table, image, old_peer):
    """The functions one table compares, on one frame, by name."""
    shape, dtype = image.shape, image.dtype
    modes = {order: getattr(rr, order) for order in ORDERS}
    if table == "remosaic":
        calls = {"copy": lambda: np.copy(image)}
        calls.update({order: (lambda m=mode: rr.rgbir_remosaic(image, m)) for order, mode in modes.items()})
        return calls
    if table == "peer":
        calls = {}
        for order, mode in modes.items():
            calls[f"module {order}"] = lambda m=mode: rr.rgbir_remosaic(image, m)
            calls[f"peer {order}"] = lambda o=order: numpy_remosaic(image, o)
            if old_peer:
                calls[f"simple {order}"] = lambda o=order: numpy_remosaic_simple(image, o)
        return calls
    bayer = np.empty(shape, dtype)
    ir = np.empty((shape[0] // 2, shape[1] // 2), dtype)
    if table == "into":
        dest = np.empty_like(image)
        calls = {"copyto": lambda: np.copyto(dest, image)}
        calls.update({order: (lambda m=mode: rr.rgbir_remosaic_into(image, m, bayer, ir)) for order, mode in modes.items()})
        return calls
    if table == "threads":
        return {
            f"{order} threads={n}": (lambda m=mode, n=n: rr.rgbir_remosaic_into(image, m, bayer, ir, threads=n))
            for order, mode in modes.items()
            for n in THREADS
        }
    if table == "peer_into":
        peer_out = (np.empty_like(bayer), np.empty_like(ir))
        calls = {}
        for order, mode in modes.items():
            calls[f"into {order}"] = lambda m=mode: rr.rgbir_remosaic_into(image, m, bayer, ir)
            calls[f"peer {order}"] = lambda o=order: numpy_remosaic(image, o, out=peer_out)
        return calls
    raise ValueError(f"unknown table {table}")


def run_job(job):
    """One table on one frame, or one of the extra measurements."""
    kind = job["kind"]
    ORDERS[:] = job.get("orders", ORDERS)
    shape, dtype = tuple(job["shape"]), np.dtype(job["dtype"])
    s = job["settings"]
    if kind == "concurrent":
        return {str(n): throughput(shape, dtype, n, s["throughput_seconds"]) for n in job["counts"]}
    image = frame(shape, dtype)
    if kind == "small":
        calls = {"module": lambda: rr.rgbir_remosaic(image, rr.IGGB)}
        return stream_times(calls, 0.0, s["small_calls"], s["small_calls"])
    calls = table_calls(kind, image, job["old_peer"])
    return stream_times(calls, s["budget"], s["min_rounds"], s["max_rounds"])


def run_isolated(job, in_process):
    """Runs a job in a fresh interpreter (or here, for tests and debugging)."""
    if in_process:
        return run_job(job)
    done = subprocess.run(
        [sys.executable, str(Path(__file__).resolve()), "--job", json.dumps(job)],
        capture_output=True,
        text=True,
    )
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"measuring {job['kind']} at {job['shape']} {job['dtype']} failed (exit {done.returncode})")
    return json.loads(done.stdout)


def quartiles(values):
    p25, p50, p75 = np.percentile(values, [25, 50, 75])
    return p25, p50, p75


def ms(values):
    return f"{statistics.median(values) * 1e3:.3f}"


def ms_quartiles(values):
    """Median ms with the quartiles: '0.734 (0.634-0.796)'."""
    low, mid, high = quartiles(values)
    return f"{mid * 1e3:.3f} ({low * 1e3:.3f}-{high * 1e3:.3f})"


def ratio(num, den, digits=2):
    """Median and interquartile range of the per-round ratios num / den."""
    p25, p50, p75 = quartiles(np.asarray(num) / np.asarray(den))
    return f"{p50:.{digits}f} ({p25:.{digits}f}–{p75:.{digits}f})"


def label(shape):
    return f"{shape[1]}x{shape[0]}"


def check(image, old_peer):
    """Stops the benchmark unless every function it times agrees with
    rgbir_remosaic on this frame, bit for bit."""
    where = f"{label(image.shape)} {image.dtype}"
    half = (image.shape[0] // 2, image.shape[1] // 2)
    peers = {
        "NumPy peer": numpy_remosaic,
        "NumPy peer (out=)": lambda raw, order: numpy_remosaic(
            raw, order, out=(np.empty_like(raw), np.empty(half, raw.dtype))
        ),
    }
    if old_peer:
        peers["simple NumPy peer"] = numpy_remosaic_simple
    for order in ORDERS:
        mode = getattr(rr, order)
        bayer, ir = rr.rgbir_remosaic(image, mode)
        for name, peer in peers.items():
            peer_bayer, peer_ir = peer(image, order)
            if not (np.array_equal(bayer, peer_bayer) and np.array_equal(ir, peer_ir)):
                raise SystemExit(f"{name} disagrees with the module at {where} {order}")
            del peer_bayer, peer_ir
        if HAS_INTO:
            bayer_out, ir_out = np.empty_like(bayer), np.empty_like(ir)
            for threads in THREADS:
                bayer_out.fill(0)
                ir_out.fill(0)
                rr.rgbir_remosaic_into(image, mode, bayer_out, ir_out, threads=threads)
                if not (np.array_equal(bayer, bayer_out) and np.array_equal(ir, ir_out)):
                    raise SystemExit(f"rgbir_remosaic_into(threads={threads}) disagrees with rgbir_remosaic at {where} {order}")
            del bayer_out, ir_out
        del bayer, ir


def measure_frame(shape, dtype, s, old_peer, in_process, tables, record):
    """Checks, then times every table's functions on one frame."""
    size, name = label(shape), np.dtype(dtype).name
    image = frame(shape, dtype)
    progress(f"{size} {name}: checking")
    check(image, old_peer)
    del image

    def run(kind):
        progress(f"{size} {name}: {kind}")
        job = {"kind": kind, "shape": list(shape), "dtype": name, "settings": s, "old_peer": old_peer,
               "orders": ORDERS}
        times = run_isolated(job, in_process)
        record.append({"frame": size, "dtype": name, "table": kind, "seconds": times})
        return times

    t = run("remosaic")
    for order in ORDERS:
        tables["remosaic"].append([size, name, order, ms(t["copy"]), ms(t[order]), ratio(t[order], t["copy"])])
    if "BGGI" in t and "IGGB" in t:
        tables["orders"].append([size, name, ms(t["BGGI"]), ms(t["IGGB"]), ratio(t["IGGB"], t["BGGI"])])

    if HAS_INTO:
        t = run("into")
        for order in ORDERS:
            tables["into"].append([size, name, order, ms(t["copyto"]), ms(t[order]), ratio(t[order], t["copyto"])])
        t = run("threads")
        for order in ORDERS:
            one = t[f"{order} threads=1"]
            cells = [ms(t[f"{order} threads={n}"]) for n in THREADS]
            gains = [ratio(one, t[f"{order} threads={n}"]) for n in THREADS[1:]]
            tables["threads"].append([size, name, order, *cells, *gains])

    t = run("peer")
    for order in ORDERS:
        module, peer = t[f"module {order}"], t[f"peer {order}"]
        row = [size, name, order, ms(module), ms(peer), ratio(peer, module, 1)]
        if old_peer:
            simple = t[f"simple {order}"]
            row += [ms(simple), ratio(simple, module, 1), ratio(simple, peer, 1)]
        tables["peer"].append(row)

    if HAS_INTO:
        t = run("peer_into")
        for order in ORDERS:
            into, peer = t[f"into {order}"], t[f"peer {order}"]
            tables["peer_into"].append([size, name, order, ms(into), ms(peer), ratio(peer, into, 1)])


def throughput(shape, dtype, threads, seconds):
    """Frames per second with `threads` threads, each on frames of its own."""
    mode = rr.IGGB
    frames = [frame(shape, dtype, seed) for seed in range(threads)]
    barrier = threading.Barrier(threads + 1)
    counts = [0] * threads
    stop = threading.Event()

    def work(i):
        barrier.wait()
        while not stop.is_set():
            result = rr.rgbir_remosaic(frames[i], mode)
            del result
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


def kernel_only_us(width, height, bits, calls):
    if not KERNEL_BENCH.exists():
        return None
    out = subprocess.run(
        [str(KERNEL_BENCH), str(width), str(height), str(int(rr.IGGB)), str(bits), str(calls)],
        capture_output=True,
        text=True,
        check=True,
    )
    return float(out.stdout) / 1000


def extras(sizes, s, cores, in_process):
    """Concurrent calls (each thread its own frames) and a small call's cost."""
    out = []
    counts = sorted({1, 2, cores})
    out.append("Threads calling rgbir_remosaic (IGGB) concurrently, each on frames of its own:")
    out.append("")
    rows = []
    for shape in sizes[:2]:
        for dtype in DTYPES:
            name = np.dtype(dtype).name
            progress(f"{label(shape)} {name}: concurrent calls")
            job = {"kind": "concurrent", "shape": list(shape), "dtype": name, "settings": s, "counts": counts}
            rates = {int(n): rate for n, rate in run_isolated(job, in_process).items()}
            rows.append([label(shape), name, *(f"{rates[n]:.0f}" for n in counts), f"{rates[2] / rates[1]:.2f}"])
    head = ["frame", "dtype", *(f"{n} thread{'s' if n > 1 else ''} frames/s" for n in counts), "2 vs 1"]
    out.append(markdown(head, rows))
    out.append("")
    out.append("A small frame: the call against the kernel alone (IGGB):")
    out.append("")
    rows = []
    for dtype in DTYPES:
        name = np.dtype(dtype).name
        job = {"kind": "small", "shape": [64, 64], "dtype": name, "settings": s}
        call = statistics.median(run_isolated(job, in_process)["module"]) * 1e6
        kernel = kernel_only_us(64, 64, 8 * np.dtype(dtype).itemsize, s["small_calls"])
        kernel_cell = f"{kernel:.2f}" if kernel is not None else "n/a (build kernel_bench)"
        over = f"{call - kernel:.2f}" if kernel is not None else "n/a"
        rows.append(["64x64", name, f"{call:.2f}", kernel_cell, over])
    out.append(markdown(["frame", "dtype", "module call us", "kernel alone us", "overhead us"], rows))
    return out


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def huge_pages():
    try:
        text = Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text()
        return text[text.index("[") + 1 : text.index("]")]
    except (OSError, ValueError):
        return "n/a"


def progress(text):
    print(f"  … {text}", file=sys.stderr, flush=True)


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def parse_size(text):
    width, height = (int(v) for v in text.lower().split("x"))
    return height, width


def report(header, tables, old_peer):
    out = [header, ""]
    out.append("Stream pattern: each timed call follows an untimed call of the same function with the same")
    out.append("arguments; the functions of a table run interleaved, round by round, in a fresh process.")
    out.append("Times are medians in ms; ratios are medians of per-round ratios with their interquartile range.")
    out.append("")
    out.append("rgbir_remosaic against numpy.copy of the frame:")
    out.append("")
    out.append(markdown(["frame", "dtype", "order", "numpy.copy ms", "module ms", "module / copy"], tables["remosaic"]))
    out.append("")
    out.append("IGGB (both shifts) against BGGI (no shift), rgbir_remosaic:")
    out.append("")
    out.append(markdown(["frame", "dtype", "BGGI ms", "IGGB ms", "IGGB / BGGI"], tables["orders"]))
    out.append("")
    if HAS_INTO:
        out.append("rgbir_remosaic_into against np.copyto into a preallocated array of the frame's shape:")
        out.append("")
        out.append(markdown(["frame", "dtype", "order", "np.copyto ms", "into ms", "into / copyto"], tables["into"]))
        out.append("")
        usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        note = "" if usable >= max(THREADS) else f" (this machine has {usable} usable cores)"
        out.append(f"rgbir_remosaic_into with threads=n, speed-up over threads=1{note}:")
        out.append("")
        head = ["frame", "dtype", "order"] + [f"{n} thr ms" for n in THREADS] + [f"×{n}" for n in THREADS[1:]]
        out.append(markdown(head, tables["threads"]))
    else:
        out.append("rgbir_remosaic_into is not in this build of the module: the tables of into against")
        out.append("np.copyto, of threads=1/2/4/8 and of into against the peer are skipped.")
    out.append("")
    out.append("rgbir_remosaic against the NumPy peer (checked bit for bit on every frame before timing):")
    out.append("")
    head = ["frame", "dtype", "order", "module ms", "peer ms", "peer / module"]
    if old_peer:
        head += ["simple peer ms", "simple / module", "simple / peer"]
    out.append(markdown(head, tables["peer"]))
    if HAS_INTO:
        out.append("")
        out.append("rgbir_remosaic_into against the NumPy peer writing into preallocated arrays (out=):")
        out.append("")
        out.append(markdown(["frame", "dtype", "order", "into ms", "peer ms", "peer / into"], tables["peer_into"]))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description="Benchmark the remosaic calls in the stream pattern.")
    parser.add_argument("--quick", action="store_true", help="two frame sizes and few rounds, for a smoke run")
    parser.add_argument("--old-peer", action="store_true", help="also time the simple closed-form NumPy peer")
    parser.add_argument("--sizes", help="comma-separated WIDTHxHEIGHT frames instead of the default set")
    parser.add_argument("--rounds", type=int, help="a fixed number of rounds per table instead of a time budget")
    parser.add_argument("--extras", action="store_true", help="add the concurrent-calls and small-frame tables")
    parser.add_argument("--orders", help="comma-separated filter orders instead of BGGI,IGGB (or 'all')")
    parser.add_argument("--json", metavar="PATH", help="also write every per-round time to PATH")
    parser.add_argument("--in-process", action="store_true", help="run every table in this process (for debugging)")
    parser.add_argument("--job", help=argparse.SUPPRESS)  # one table, in a child process
    args = parser.parse_args(argv)
    if args.job:
        print(json.dumps(run_job(json.loads(args.job))))
        return 0
    if args.rounds is not None and args.rounds < 1:
        parser.error("--rounds must be at least 1")
    s = settings(args.quick, args.rounds)
    if args.orders:
        names = [n for n in dir(rr) if len(n) == 4 and n.isupper()] if args.orders == "all" else None
        wanted = sorted(names, key=lambda n: int(getattr(rr, n))) if names else args.orders.split(",")
        unknown = [n for n in wanted if not hasattr(rr, n)]
        if unknown:
            parser.error(f"unknown orders: {', '.join(unknown)}")
        ORDERS[:] = wanted
    sizes = [parse_size(v) for v in args.sizes.split(",")] if args.sizes else (QUICK_SIZES if args.quick else SIZES)

    cores = os.cpu_count() or 1
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else cores
    header = (
        f"cores: {cores} ({usable} usable), CPU: {cpu_model()}, vector path: {rr.simd_path()}, numpy {np.__version__}, "
        f"Python {platform.python_version()}, transparent huge pages: {huge_pages()}"
    )
    tables = {key: [] for key in ("remosaic", "orders", "into", "threads", "peer", "peer_into")}
    record = []
    started = time.perf_counter()
    for shape in sizes:
        for dtype in DTYPES:
            measure_frame(shape, dtype, s, args.old_peer, args.in_process, tables, record)
    out = report(header, tables, args.old_peer)
    if args.extras:
        out.append("")
        out += extras(sizes, s, cores, args.in_process)
    out.append("")
    out.append(f"({time.perf_counter() - started:.0f} s)")
    print("\n".join(out))
    if args.json:
        Path(args.json).write_text(json.dumps({"header": header, "measurements": record}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
