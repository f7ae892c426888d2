"""The command line of rgbir-remosaic: every option, and which options go
together. Values that need the files or the module are checked by plan.py."""

from __future__ import annotations

import argparse
import math
import os
from collections.abc import Sequence
from pathlib import Path
from typing import Any, NoReturn

import tavimor_rgbir_remosaic as rr

from .plan import UsageError
from .rawfile import MIN_SIDE, PACKINGS

PROG = "rgbir-remosaic"
OUTPUT_KINDS = ("npy", "tiff", "dng", "png")

USAGE = """\
%(prog)s INPUT... --width W --height H --order ORDER [options]
       %(prog)s INPUT... --width W --height H --inspect [options]
       %(prog)s INPUT... --width W --height H --order ORDER --calibrate [--json] [options]"""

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

ORDER_HELP = (
    "the filter order: the 2x2 corner at the frame's top-left (BGGI, GIRG, RGGI, GRIG, IGGB, GBIG, GIBG) "
    "or the 4x4 tile row by row (such as GIGI_RGBG_GIGI_BGRG), any case; not needed with --inspect"
)
INSPECT_HELP = (
    "find the filter order from the frames: print the per-position table, the infrared sites and the "
    "candidate orders, and write a PNG preview per candidate, <stem>_order_<ORDER>.png, into --out"
)
INFRARED_HELP = """\
infrared: colour pixels of an RGB-IR sensor see near-infrared too. Measure
how much with --calibrate on a capture lit by infrared only (visible light
blocked: a dark room under the camera's IR illuminator); then convert with
--ir-gains R,G,B to take it out of the raw colour samples before the remosaic,
in the same pass (the IR plane stays as it is). Near samples at or above --saturation the correction fades out, so
that blown-out areas stay neutral."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def package_version() -> str:
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version("tavimor-rgbir-remosaic")
    except PackageNotFoundError:
        return "unknown"


class _VersionAction(argparse.Action):
    """--version, looked up only when asked for: reading the package metadata
    costs start-up time that every run would pay."""

    def __call__(self, parser: argparse.ArgumentParser, *args: Any) -> NoReturn:
        print(f"{PROG} {package_version()}")
        parser.exit()


def _order(text: str) -> rr.RGBIR_FORMAT:
    """--order as given (a corner or a tile, any spelling) -> its member."""
    try:
        return rr.order_from_tile(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"invalid choice: {text!r} ({error})") from None


def _outputs(text: str) -> list[str]:
    kinds = [kind.strip().lower() for kind in text.split(",") if kind.strip()]
    unknown = [kind for kind in kinds if kind not in OUTPUT_KINDS]
    if unknown or not kinds:
        raise argparse.ArgumentTypeError(
            f"unknown output {unknown[0]!r}" if unknown else "no output named"
        ) from None
    return list(dict.fromkeys(kinds))


def _gains(text: str) -> tuple[float, float, float]:
    parts = text.split(",")
    try:
        values = tuple(float(part) for part in parts)
    except ValueError:
        values = ()
    if len(values) != 3 or not all(math.isfinite(v) for v in values):
        raise argparse.ArgumentTypeError(f"expected three numbers R,G,B such as 0.9,0.6,0.75, not {text!r}")
    return values[0], values[1], values[2]


def parser() -> argparse.ArgumentParser:
    """Every option of the command. The required ones are checked by parse(),
    which knows the mode: argparse alone would require --order of --inspect."""
    p = _Parser(prog=PROG, usage=USAGE, description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("inputs", nargs="*", type=Path, metavar="INPUT", help="raw file(s) to convert")
    p.add_argument("--width", type=int, metavar="W", help="frame width in pixels (required)")
    p.add_argument("--height", type=int, metavar="H", help="frame height in pixels (required)")
    p.add_argument("--order", type=_order, help=ORDER_HELP)
    p.add_argument("--inspect", action="store_true", help=INSPECT_HELP)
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
    infrared = p.add_argument_group("infrared", INFRARED_HELP)
    infrared.add_argument(
        "--calibrate", action="store_true",
        help="measure the infrared gains from the inputs (an infrared-only capture), print them, write nothing",
    )
    infrared.add_argument("--json", action="store_true", help="with --calibrate: print only a JSON object {r, g, b, sites}")
    infrared.add_argument("--ir-gains", type=_gains, metavar="R,G,B",
                          help="take the infrared out of the raw colour samples with these gains (from --calibrate)")
    infrared.add_argument("--saturation", type=int, metavar="N",
                          help="samples at or above N are clipped: the correction fades out around them (default 2^--bits - 1)")
    return p


def _refuse_conflicts(p: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """Options that no single mode takes together."""
    if args.inspect and args.calibrate:
        p.error("--inspect and --calibrate are separate modes; give one of them")
    if args.inspect and args.ir_gains is not None:
        p.error("--inspect looks for the order and converts nothing; it takes no --ir-gains")
    if args.json and not args.calibrate:
        p.error("--json goes with --calibrate")
    if args.calibrate and args.ir_gains is not None:
        p.error("--calibrate measures the gains; it takes no --ir-gains")
    if args.saturation is not None and not (args.calibrate or args.ir_gains is not None):
        p.error("--saturation goes with --ir-gains or --calibrate")


def _require(p: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """The arguments every mode needs, and --order unless it is --inspect,
    named together as argparse names its required arguments."""
    missing = [name for name, value in (("INPUT", args.inputs), ("--width", args.width), ("--height", args.height))
               if value is None or value == []]
    if args.order is None and not args.inspect:
        missing.append("--order")
    if missing:
        p.error(f"the following arguments are required: {', '.join(missing)}")


def parse(argv: Sequence[str] | None) -> argparse.Namespace:
    """The command line read; UsageError for a bad, missing or conflicting argument."""
    p = parser()
    args = p.parse_intermixed_args(None if argv is None else [str(a) for a in argv])
    _refuse_conflicts(p, args)
    _require(p, args)
    return args
