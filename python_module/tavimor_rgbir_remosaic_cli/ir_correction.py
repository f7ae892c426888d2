"""The infrared options of rgbir-remosaic: --calibrate measures the gains
from an infrared-only capture; --ir-gains takes the infrared out of the
Bayer plane of every frame converted."""

from __future__ import annotations

import argparse
import json
import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .rawfile import read_frames

if TYPE_CHECKING:
    from .command import Plan

HELP = """\
infrared: colour pixels of an RGB-IR sensor see near-infrared too. Measure
how much with --calibrate on a capture lit by infrared only (visible light
blocked: a dark room under the camera's IR illuminator); then convert with
--ir-gains R,G,B to take it out of the Bayer plane (the IR plane stays as it
is). Sites at or above --saturation are left alone."""


class IrUsageError(Exception):
    """A bad infrared option; the command reports it like its own."""


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("infrared", HELP)
    group.add_argument("--calibrate", action="store_true",
                       help="measure the infrared gains from the inputs (an infrared-only capture), print them, write nothing")
    group.add_argument("--json", action="store_true", help="with --calibrate: print only a JSON object {r, g, b, sites}")
    group.add_argument("--ir-gains", type=_gains, metavar="R,G,B",
                       help="take the infrared out of the Bayer plane with these gains (from --calibrate)")
    group.add_argument("--saturation", type=int, metavar="N",
                       help="samples at or above N are saturated and left alone (default 2^--bits - 1)")


def _gains(text: str) -> tuple[float, float, float]:
    parts = text.split(",")
    try:
        values = tuple(float(part) for part in parts)
    except ValueError:
        values = ()
    if len(values) != 3 or not all(math.isfinite(v) for v in values):
        raise argparse.ArgumentTypeError(f"expected three numbers R,G,B such as 0.9,0.6,0.75, not {text!r}")
    return values


@dataclass(frozen=True)
class IrCorrection:
    gains: tuple[float, float, float]
    black_level: int
    saturation: int

    def apply(self, bayer: npt.NDArray[Any], ir: npt.NDArray[Any], mode: Any) -> npt.NDArray[Any]:
        import tavimor_rgbir_remosaic as rr

        return rr.subtract_ir(bayer, ir, mode, self.gains, self.black_level, self.saturation, out=bayer)


def _levels(args: argparse.Namespace, bits: int) -> int:
    saturation = (1 << bits) - 1 if args.saturation is None else args.saturation
    if not args.black_level < saturation <= 1 << bits:
        raise IrUsageError(
            f"--saturation must lie above --black-level {args.black_level} and at most {1 << bits} "
            f"for {bits}-bit samples, not {saturation}")
    return saturation


def correction(args: argparse.Namespace, bits: int, order: str) -> IrCorrection | None:
    """The correction --ir-gains asks for, its values checked by the module itself."""
    if args.json and not args.calibrate:
        raise IrUsageError("--json goes with --calibrate")
    if args.calibrate and args.ir_gains is not None:
        raise IrUsageError("--calibrate measures the gains; it takes no --ir-gains")
    if args.saturation is not None and not (args.calibrate or args.ir_gains is not None):
        raise IrUsageError("--saturation goes with --ir-gains or --calibrate")
    saturation = _levels(args, bits)
    if args.ir_gains is None:
        return None
    import tavimor_rgbir_remosaic as rr

    try:
        rr.subtract_ir(np.zeros((2, 2), np.uint16), np.zeros((1, 1), np.uint16), getattr(rr.RGBIR_FORMAT, order),
                       args.ir_gains, args.black_level, saturation)
    except ValueError as error:
        raise IrUsageError(f"--ir-gains: {error}") from None
    return IrCorrection(args.ir_gains, args.black_level, saturation)


def calibrate(plan: Plan, args: argparse.Namespace) -> str:
    """The gains measured over every frame of every input, as the line to print."""
    import tavimor_rgbir_remosaic as rr

    mode = getattr(rr.RGBIR_FORMAT, plan.order)
    bayers, irs = [], []
    for source in plan.sources:
        for frame in read_frames(source.path, plan.layout, source.count):
            bayer, ir = rr.rgbir_remosaic(frame, mode)
            bayers.append(bayer)
            irs.append(ir)
    try:
        gains = rr.estimate_ir_gains(np.stack(bayers), np.stack(irs), mode, plan.black_level, _levels(args, plan.bits))
    except ValueError as error:
        raise IrUsageError(f"--calibrate: {error}") from None
    if args.json:
        return json.dumps({"r": gains.r, "g": gains.g, "b": gains.b, "sites": gains.sites})
    frames_read = sum(source.count for source in plan.sources)
    return (f"infrared gains R,G,B = {gains.r:.4f},{gains.g:.4f},{gains.b:.4f} "
            f"(from {gains.sites} sites of {frames_read} frame{'s' if frames_read > 1 else ''}); "
            f"convert with --ir-gains {gains.r:.4f},{gains.g:.4f},{gains.b:.4f}")
