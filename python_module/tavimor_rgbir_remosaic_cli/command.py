"""Arguments, checks and the conversion loop of rgbir-remosaic."""

from __future__ import annotations

import argparse
import importlib.util
import os
import queue
import sys
import threading
from collections import deque
from collections.abc import Sequence
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path
from typing import Any, NoReturn

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

from . import inspect_frames, ir_correction
from .rawfile import MIN_SIDE, PACKINGS, FrameDecoder, FrameLayout, FrameReader, LayoutError
from .writers import Origin

PROG = "rgbir-remosaic"
OUTPUT_KINDS = ("npy", "tiff", "dng", "png")
EXTRA_MODULES = ("tifffile", "PIL", "tqdm")
INSTALL_EXTRA = "pip install 'tavimor-rgbir-remosaic[convert]'"

DESCRIPTION = f"""\
Remosaic raw RGB-IR frames from files into a B G / G R Bayer plane and a
half-size IR plane.

Each INPUT holds one or more frames back to back, no header. Outputs go to
--out as <stem>_bayer.<ext> and <stem>_ir.<ext>: .npy (a 2-D array, or a
3-D stack for several frames), .tiff (a page per frame), .dng and .png (a
file per frame, numbered when there are several). The DNG of the Bayer plane
is a CFA DNG (B G / G R); the PNG is a preview stretched from --black-level
to 2^--bits - 1. Frames must be at least {MIN_SIDE}x{MIN_SIDE} pixels.

Formats: u8, u16le, u16be (one sample per pixel; with --msb-aligned and
--bits N, 16-bit words whose N-bit samples sit in the high bits); raw10,
raw12, raw14 (MIPI CSI-2: the 8 high bits of each pixel of a group of 4, 2
or 4 pixels, then bytes of their low bits, pixel 0 lowest); ipu3-10 (Intel
IPU3: 25 10-bit pixels in each 32-byte little-endian block).

Existing files are left alone unless --force is given. A bad argument exits
with status 2 and writes nothing.
"""


class UsageError(Exception):
    """A bad argument: one line on stderr, exit status 2, nothing written."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _outputs(text: str) -> list[str]:
    kinds = [kind.strip().lower() for kind in text.split(",") if kind.strip()]
    unknown = [kind for kind in kinds if kind not in OUTPUT_KINDS]
    if unknown or not kinds:
        raise argparse.ArgumentTypeError(
            f"unknown output {unknown[0]!r}" if unknown else "no output named"
        ) from None
    return list(dict.fromkeys(kinds))


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("tavimor-rgbir-remosaic")
    except PackageNotFoundError:
        return "unknown"


class _VersionAction(argparse.Action):
    """--version, looked up only when asked for: reading the package metadata
    costs start-up time that every run would pay."""

    def __call__(self, parser: argparse.ArgumentParser, *args: Any) -> NoReturn:
        print(f"{PROG} {_version()}")
        parser.exit()


def parser(order_required: bool = True) -> argparse.ArgumentParser:
    """Every option of the command; --order is optional for --inspect."""
    p = _Parser(prog=PROG, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("inputs", nargs="+", type=Path, metavar="INPUT", help="raw file(s) to convert")
    p.add_argument("--width", type=int, required=True, metavar="W", help="frame width in pixels")
    p.add_argument("--height", type=int, required=True, metavar="H", help="frame height in pixels")
    p.add_argument("--order", type=inspect_frames.order_name, required=order_required, help=inspect_frames.ORDER_HELP)
    p.add_argument("--inspect", action="store_true", help=inspect_frames.INSPECT_HELP)
    p.add_argument(
        "--format", dest="packing", choices=list(PACKINGS), default="u16le",
        help="how samples are stored (default u16le)",
    )
    p.add_argument("--stride", type=int, metavar="BYTES", help="bytes per stored row, for padded rows (default: no padding)")
    p.add_argument(
        "--msb-aligned", action="store_true",
        help="16-bit words hold their --bits N significant bits in the high bits (shifted down by 16 - N)",
    )
    p.add_argument(
        "--to", type=_outputs, default=["npy"], metavar="KINDS",
        help="comma-separated outputs among npy, tiff, dng, png (default npy)",
    )
    p.add_argument("--out", type=Path, default=Path("."), metavar="DIR", help="output folder (default: the current one)")
    p.add_argument("--bits", type=int, metavar="N", help="significant bits per sample (default: the format's depth)")
    p.add_argument("--black-level", type=int, default=0, metavar="N", help="the sensor's black level (default 0)")
    p.add_argument(
        "--threads", type=int, default=os.process_cpu_count() or 1, metavar="N",
        help="threads to convert on: a frame each, or a file's few frames split by rows (default: one per core)",
    )
    p.add_argument("--force", action="store_true", help="overwrite existing output files")
    p.add_argument("--version", action=_VersionAction, nargs=0, help="show the version and exit")
    ir_correction.add_arguments(p)
    return p


@dataclass(frozen=True)
class Source:
    path: Path
    count: int
    origin: Origin


@dataclass(frozen=True)
class Plan:
    layout: FrameLayout
    sources: list[Source]
    kinds: list[str]
    out: Path
    order: str
    bits: int
    black_level: int
    threads: int
    ir_correction: ir_correction.IrCorrection | None = None


def _check_input(path: Path, layout: FrameLayout) -> Source:
    if not path.exists():
        raise UsageError(f"{path}: no such file")
    if path.is_dir():
        raise UsageError(f"{path} is a directory, not a raw file")
    if not path.is_file():
        raise UsageError(f"{path} is not a regular file")
    try:
        with path.open("rb"):
            pass
        size = path.stat().st_size
        origin = Origin.of(path)
    except OSError as error:
        raise UsageError(f"{path}: {error.strerror or error}") from None
    try:
        return Source(path, layout.frame_count(path, size), origin)
    except LayoutError as error:
        raise UsageError(str(error)) from None


def _significant_bits(args: argparse.Namespace) -> tuple[int, int]:
    """The samples' significant bits and the shift that brings them down."""
    packing = PACKINGS[args.packing]
    if args.msb_aligned:
        if not packing.words:
            raise UsageError(f"--msb-aligned is for 16-bit words (u16le, u16be), not {packing.name}")
        if args.bits is None:
            raise UsageError("--msb-aligned needs --bits N, the number of significant bits in each word")
    bits = packing.depth if args.bits is None else args.bits
    if not 1 <= bits <= packing.depth:
        raise UsageError(f"--bits must be 1 to {packing.depth} for {packing.name}, not {bits}")
    return bits, packing.depth - bits if args.msb_aligned else 0


def plan(args: argparse.Namespace) -> Plan:
    """Every check that needs no output written; UsageError on the first failure."""
    bits, shift = _significant_bits(args)
    try:
        layout = FrameLayout.checked(PACKINGS[args.packing], args.width, args.height, args.stride, shift)
    except LayoutError as error:
        raise UsageError(str(error)) from None
    if not 0 <= args.black_level < (1 << bits) - 1:
        raise UsageError(f"--black-level must be 0 to {(1 << bits) - 2} for {bits}-bit samples, not {args.black_level}")
    if args.threads < 1:
        raise UsageError(f"--threads must be at least 1, not {args.threads}")
    if args.out.exists() and not args.out.is_dir():
        raise UsageError(f"--out {args.out} is not a folder")
    try:
        correction = ir_correction.correction(args, bits, args.order)
    except ir_correction.IrUsageError as error:
        raise UsageError(str(error)) from None
    sources = [_check_input(path, layout) for path in args.inputs]
    return Plan(layout, sources, args.to, args.out, args.order, bits, args.black_level, args.threads, correction)


def check_outputs(plan: Plan, force: bool) -> None:
    from .writers import output_paths

    owner: dict[Path, Path] = {}
    for source in plan.sources:
        for kind in plan.kinds:
            for path in output_paths(kind, plan.out, source.path.stem, source.count):
                if path in owner:
                    raise UsageError(f"{owner[path]} and {source.path} would both write {path}")
                owner[path] = source.path
                if path.is_dir() or (path.exists() and not force):
                    raise UsageError(
                        f"{path} is a folder" if path.is_dir() else f"{path} exists; use --force to overwrite it"
                    )


def missing_extra() -> str | None:
    """The first extra module that cannot be imported; found without importing
    it, since each costs start-up time that small conversions notice."""
    for name in EXTRA_MODULES:
        if name in sys.modules:
            if sys.modules[name] is None:
                return name
            continue
        try:
            if importlib.util.find_spec(name) is None:
                return name
        except (ImportError, ValueError):
            return name
    return None


def convert(plan: Plan) -> None:
    """Writes every output under a temporary name, then renames them all;
    on any failure the temporary files are removed."""
    from .writers import Rendering, Staging

    software = f"{PROG} {_version()}" if "dng" in plan.kinds else PROG
    rendering = Rendering(plan.bits, plan.black_level, software)
    staging = Staging()
    workspaces = _Workspaces(plan.layout)
    made_out = not plan.out.exists()
    try:
        plan.out.mkdir(parents=True, exist_ok=True)
        for source in plan.sources:
            _convert_file(plan, source, workspaces, staging, rendering)
        staging.commit()
    except BaseException as error:
        if isinstance(error, OSError) and error.filename is not None:
            error.filename = staging.final_name(error.filename)
        staging.discard()
        if made_out and not any(plan.out.iterdir()):
            plan.out.rmdir()
        raise


class _Workspace:
    """What one frame in flight needs: its stored bytes, its samples and its planes."""

    def __init__(self, layout: FrameLayout) -> None:
        self.decoder = FrameDecoder(layout)
        self.bayer: npt.NDArray[Any] = np.empty((layout.height, layout.width), layout.dtype)
        self.ir: npt.NDArray[Any] = np.empty((layout.height // 2, layout.width // 2), layout.dtype)


class _Workspaces:
    """Workspaces handed from frame to frame, made only when every one is in
    use: as many as frames are ever converted at once, whatever the file size."""

    def __init__(self, layout: FrameLayout) -> None:
        self._layout = layout
        self._free: queue.SimpleQueue[_Workspace] = queue.SimpleQueue()

    def take(self) -> _Workspace:
        try:
            return self._free.get_nowait()
        except queue.Empty:
            return _Workspace(self._layout)

    def give_back(self, workspace: _Workspace) -> None:
        self._free.put(workspace)


class _Turnstile:
    """Lets frames through one at a time in index order; once broken (a
    frame failed), every waiter gives up instead."""

    def __init__(self) -> None:
        self._next = 0
        self._broken = False
        self._turn = threading.Condition()
        self.failure: BaseException | None = None

    def wait(self, index: int) -> None:
        with self._turn:
            self._turn.wait_for(lambda: self._broken or self._next == index)
            if self._broken:
                raise _Abandoned

    def passed(self) -> None:
        with self._turn:
            self._next += 1
            self._turn.notify_all()

    def close(self, failure: BaseException | None = None) -> None:
        with self._turn:
            if failure is not None and self.failure is None and not isinstance(failure, _Abandoned):
                self.failure = failure
            self._broken = True
            self._turn.notify_all()


class _Abandoned(Exception):
    """A frame given up because an earlier one failed."""


def _convert_file(plan: Plan, source: Source, workspaces: _Workspaces, staging: Any, rendering: Any) -> None:
    from tqdm import tqdm

    from .writers import Sink, open_sink

    layout = plan.layout
    mode = rr.RGBIR_FORMAT.__members__[plan.order]
    # Frames run side by side, one thread each; fewer frames than threads
    # share the threads out among their rows instead.
    frames_at_once = min(plan.threads, source.count)
    row_threads = plan.threads // frames_at_once
    reader = FrameReader(source.path, layout)
    sinks: list[Sink] = []
    pending: deque[Future[None]] = deque()
    turnstile = _Turnstile()
    pool = ThreadPoolExecutor(max_workers=frames_at_once)
    try:
        for kind in plan.kinds:
            sinks.append(open_sink(kind, staging, plan.out, source.path.stem, source.count,
                                   (layout.height, layout.width), layout.dtype, rendering, source.origin))
        anywhere = [sink for sink in sinks if not sink.in_order]
        in_order = [sink for sink in sinks if sink.in_order]

        # A frame's planes stay in its workspace until every output has
        # written them; stacked outputs take their turn in frame order.
        def one_frame(index: int) -> None:
            workspace = workspaces.take()
            try:
                reader.read_into(index, workspace.decoder.stored)
                bayer, ir = rr.rgbir_remosaic_into(workspace.decoder.decode(), mode, workspace.bayer, workspace.ir,
                                                   threads=row_threads)
                if plan.ir_correction is not None:
                    bayer = plan.ir_correction.apply(bayer, ir, mode)
                for sink in anywhere:
                    sink.write(index, bayer, ir)
                if in_order:
                    turnstile.wait(index)
                    for sink in in_order:
                        sink.write(index, bayer, ir)
                    turnstile.passed()
            except BaseException as error:
                turnstile.close(error)
                raise
            finally:
                workspaces.give_back(workspace)

        # Twice as many frames queued as run: a thread that finishes finds
        # the next frame waiting. The pool starts frames in order, so the one
        # whose turn it is always runs.
        window = 2 * frames_at_once
        submitted = 0
        with tqdm(total=source.count, unit="frame", desc=source.path.name,
                  disable=source.count < 2, file=sys.stderr) as bar:
            for index in range(source.count):
                while submitted < min(source.count, index + window):
                    pending.append(pool.submit(one_frame, submitted))
                    submitted += 1
                try:
                    pending.popleft().result()
                except _Abandoned:
                    raise turnstile.failure or RuntimeError("a frame was abandoned") from None
                bar.update(1)
    finally:
        turnstile.close()
        for future in pending:
            future.cancel()
        pool.shutdown(wait=True)  # no frame may still be writing
        for sink in sinks:
            sink.close()
        reader.close()


def summary(plan: Plan) -> list[str]:
    from .writers import output_paths

    lines = []
    for source in plan.sources:
        frames = f"{source.count} frame{'s' if source.count > 1 else ''}"
        paths = [p for kind in plan.kinds for p in output_paths(kind, plan.out, source.path.stem, source.count)]
        shown = ", ".join(str(p) for p in paths[:4]) + (f" and {len(paths) - 4} more" if len(paths) > 4 else "")
        lines.append(f"{source.path}: {frames} of {plan.layout.describe()}, order {plan.order} -> {shown}")
    return lines


def convert_files(args: argparse.Namespace) -> int:
    """Raw files in, planes out; or, with --calibrate, the infrared gains
    measured, or with --inspect, the filter order looked for."""
    job = plan(args)
    if not args.calibrate:
        missing = missing_extra()
        if missing is not None:
            raise UsageError(f"the 'convert' extra is not installed (no module {missing}); run: {INSTALL_EXTRA}")
    if not (args.calibrate or args.inspect):
        check_outputs(job, args.force)
    try:
        if args.calibrate:
            print(ir_correction.calibrate(job, args))
            return 0
        if args.inspect:
            return inspect_frames.run(job, args.force)
        convert(job)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing written", file=sys.stderr)
        return 130
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"{PROG}: error: {where}{error.strerror or error}", file=sys.stderr)
        return 1
    for line in summary(job):
        print(line)
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    try:
        argv = None if argv is None else [str(a) for a in argv]
        args = parser(order_required=not inspect_frames.requested(argv)).parse_intermixed_args(argv)
        return convert_files(args)
    except (UsageError, ir_correction.IrUsageError) as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 2
