"""The plan of one run of rgbir-remosaic: the mode, the inputs and every
value checked, so that the modes start from facts and check nothing
further. Nothing here imports a mode."""

from __future__ import annotations

import argparse
import enum
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import tavimor_rgbir_remosaic as rr

from .rawfile import PACKINGS, FrameLayout, LayoutError, Origin


class UsageError(Exception):
    """A bad argument: one line on stderr, exit status 2, nothing written."""


# What POSIX guarantees at least, for a filesystem that does not say.
_NAME_MAX = 255
_PATH_MAX = 4096


def name_limits(folder: Path) -> tuple[int, int]:
    """The longest file name and path, in bytes with the path's final NUL,
    on the filesystem that holds `folder`, or would once it is made: asked of
    its nearest folder that exists."""
    probe = Path(os.path.abspath(folder))
    while True:
        try:
            return os.pathconf(probe, "PC_NAME_MAX"), os.pathconf(probe, "PC_PATH_MAX")
        except (OSError, ValueError):
            if probe == probe.parent:
                return _NAME_MAX, _PATH_MAX
            probe = probe.parent


def unmakeable(path: Path) -> str | None:
    """Why no file or folder of this name can be made (a name or the whole
    path longer than the filesystem allows), or None."""
    name_max, path_max = name_limits(path.parent)
    for part in path.parts:
        if len(os.fsencode(part)) > name_max:
            shown = part if len(part) <= 40 else f"{part[:20]}...{part[-12:]}"
            return f"the name {shown!r} is {len(os.fsencode(part))} bytes, longer than the {name_max} a name may have here"
    whole = len(os.fsencode(os.path.abspath(path)))
    if whole >= path_max:
        return f"the path is {whole} bytes, longer than the {path_max - 1} a path may have here"
    return None


class Mode(enum.Enum):
    CONVERT = "convert"
    INSPECT = "inspect"
    CALIBRATE = "calibrate"


@dataclass(frozen=True)
class Source:
    path: Path
    count: int
    origin: Origin


@dataclass(frozen=True)
class IrCorrection:
    """What --ir-gains takes out of every Bayer plane."""

    gains: tuple[float, float, float]
    black_level: int
    saturation: int


@dataclass(frozen=True)
class Plan:
    mode: Mode
    layout: FrameLayout
    sources: list[Source]
    kinds: list[str]
    out: Path
    # None only for --inspect, which finds the order itself.
    order: rr.RGBIR_FORMAT | None
    bits: int
    black_level: int
    # Samples at or above it are saturated: for --ir-gains and --calibrate.
    saturation: int
    threads: int
    force: bool = False
    json: bool = False
    ir_correction: IrCorrection | None = None

    @property
    def given_order(self) -> rr.RGBIR_FORMAT:
        """The order of a mode that needs one (the arguments require it)."""
        if self.order is None:
            raise UsageError(f"{self.mode.value} needs --order")
        return self.order

    @property
    def frames(self) -> int:
        return sum(source.count for source in self.sources)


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


def _saturation(args: argparse.Namespace, bits: int) -> int:
    saturation = (1 << bits) - 1 if args.saturation is None else args.saturation
    if not args.black_level < saturation <= 1 << bits:
        raise UsageError(
            f"--saturation must lie above --black-level {args.black_level} and at most {1 << bits} "
            f"for {bits}-bit samples, not {saturation}")
    return saturation


def _ir_correction(args: argparse.Namespace, order: rr.RGBIR_FORMAT | None, saturation: int) -> IrCorrection | None:
    """The correction --ir-gains asks for, its values checked by the module itself."""
    if args.ir_gains is None or order is None:
        return None
    try:
        rr.rgbir_remosaic_corrected(np.zeros((2, 2), np.uint16), order, args.ir_gains, args.black_level, saturation)
    except ValueError as error:
        raise UsageError(f"--ir-gains: {error}") from None
    return IrCorrection(args.ir_gains, args.black_level, saturation)


def _source(path: Path, layout: FrameLayout) -> Source:
    try:
        if not path.exists():
            raise UsageError(f"{path}: no such file")
        if path.is_dir():
            raise UsageError(f"{path} is a directory, not a raw file")
        if not path.is_file():
            raise UsageError(f"{path} is not a regular file")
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


def _check_out(out: Path) -> None:
    """--out: a folder, or a name that a folder can be made under."""
    problem = unmakeable(out)
    if problem is not None:
        raise UsageError(f"--out {out}: cannot be made: {problem}")
    try:
        folder = out
        while not folder.exists() and folder != folder.parent:
            folder = folder.parent
        if not folder.is_dir():
            raise UsageError(f"--out {out} is not a folder" if folder == out else f"--out {out}: {folder} is not a folder")
    except OSError as error:
        raise UsageError(f"--out {out}: {error.strerror or error}") from None


def plan_of(args: argparse.Namespace) -> Plan:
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
    _check_out(args.out)
    saturation = _saturation(args, bits)
    correction = _ir_correction(args, args.order, saturation)
    sources = [_source(path, layout) for path in args.inputs]
    mode = Mode.CALIBRATE if args.calibrate else Mode.INSPECT if args.inspect else Mode.CONVERT
    return Plan(mode, layout, sources, args.to, args.out, args.order, bits, args.black_level, saturation,
                args.threads, args.force, args.json, correction)
