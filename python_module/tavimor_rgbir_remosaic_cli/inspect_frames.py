"""rgbir-remosaic --inspect: the filter order read from the frames
themselves.

For each input it prints the per-position table over the 4x4 tile, the
infrared sites and the candidate orders, and writes one small demosaicked
preview per candidate, <stem>_order_<ORDER>.png, in which the person sees
which one shows red things red (statistics cannot tell red from blue).
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

from .arguments import PROG
from .output_files import refuse_overwrites, staged_outputs
from .plan import Plan, Source
from .rawfile import frame_memory, frames_in_place, memory_text
from .writers import write_png

# Frames of an input that the statistics take (a static scene gains little
# from more), and the longest side of a preview in pixels.
INSPECTED_FRAMES = 16
PREVIEW_SIDE = 640

# The I G / G R corner that no member names, and what makes it a member:
# without the frame's first column it is GIRG.
UNSUPPORTED_CORNER = "IGGR"
UNSUPPORTED_CROP_ORDER = rr.GIRG


@dataclass(frozen=True)
class Finding:
    source: Path
    frames: int
    estimate: rr.OrderEstimate
    previews: dict[Path, tuple[str, npt.NDArray[np.uint8]]]


def run(plan: Plan) -> int:
    """Inspects every input of the plan; writes the previews only when all
    of them may be written, then prints what it found. Exit status: 0, 1
    when an input cannot decide its order; UsageError for an existing
    preview without --force."""
    findings: list[Finding] = []
    undecided: list[str] = []
    for source in plan.sources:
        try:
            findings.append(_inspect(plan, source))
        except ValueError as error:
            undecided.append(f"{source.path}: cannot find the filter order: {error}")
    refuse_overwrites(((finding.source, path) for finding in findings for path in finding.previews), plan.force)
    try:
        _write_previews(plan, findings)
    except OSError:
        # What was found still holds; only the previews are missing.
        _print_findings(plan, findings, undecided, written=False)
        raise
    _print_findings(plan, findings, undecided, written=True)
    return 1 if undecided else 0


def _print_findings(plan: Plan, findings: list[Finding], undecided: list[str], written: bool) -> None:
    for finding in findings:
        print(*_report(finding, plan, written), sep="\n")
    for line in undecided:
        print(f"{PROG}: {line}", file=sys.stderr)


def _write_previews(plan: Plan, findings: list[Finding]) -> None:
    """Every preview under a temporary name, renamed once all are written;
    an error names the file asked for, not the temporary one."""
    if not any(finding.previews for finding in findings):
        return
    with staged_outputs(plan.out) as staging:
        for finding in findings:
            for path, (_, picture) in finding.previews.items():
                write_png(staging.temporary(path), picture)


# What a preview takes beside the frames, in frames of samples: the
# demosaicked RGB and the copy its blocks may be averaged from (the planes
# come on top).
_PREVIEW_SAMPLE_FRAMES = 6


def _inspect(plan: Plan, source: Source) -> Finding:
    layout = plan.layout
    count = min(source.count, INSPECTED_FRAMES)
    previews = layout.planes_bytes + _PREVIEW_SAMPLE_FRAMES * layout.sample_bytes
    need = count * layout.sample_bytes + layout.decoder_bytes + previews
    what = (f"{count} frame{'s' if count > 1 else ''} of samples to inspect and {memory_text(previews)} "
            "for the previews")
    with frame_memory(source.path, layout, need, what):
        return _inspect_in_memory(plan, source, count)


def _inspect_in_memory(plan: Plan, source: Source, count: int) -> Finding:
    layout = plan.layout
    white = (1 << plan.bits) - 1
    # The stack is made before the first read: a frame too large for memory
    # is refused with nothing read.
    stack = np.empty((count, layout.height, layout.width), layout.dtype)
    for index, frame in enumerate(frames_in_place(source.path, layout, count)):
        stack[index] = frame
    estimate = rr.estimate_order(stack, black_level=plan.black_level, saturation=white)
    first = stack[0]
    previews = {}
    for candidate in estimate.candidates:
        previews[plan.out / f"{source.path.stem}_order_{candidate.name}.png"] = (
            candidate.name, demosaicked_thumbnail(first, candidate, plan.black_level, white))
    if estimate.unsupported_corner:
        cropped = np.ascontiguousarray(first[:, 1:])
        previews[plan.out / f"{source.path.stem}_order_{UNSUPPORTED_CORNER}.png"] = (
            UNSUPPORTED_CORNER, demosaicked_thumbnail(cropped, UNSUPPORTED_CROP_ORDER, plan.black_level, white))
    return Finding(source.path, count, estimate, previews)


def _report(finding: Finding, plan: Plan, written: bool) -> list[str]:
    e = finding.estimate
    frames = f"{finding.frames} frame{'s' if finding.frames > 1 else ''}"
    lines = [
        f"{finding.source}: {frames} of {plan.layout.describe()}, black level {plan.black_level}",
        "  mean above black (spread) at each tile position, frame row and column mod 4:",
        "         " + "".join(f"{f'column {c}':>18}" for c in range(4)),
    ]
    for r in range(4):
        cells = "".join(f"{f'{e.means[r, c]:.1f} ({e.spreads[r, c]:.1f})':>18}" for c in range(4))
        lines.append(f"  row {r}  {cells}")
    names = [c.name for c in e.candidates] + ([UNSUPPORTED_CORNER] if e.unsupported_corner else [])
    lines += [
        f"  infrared sites: row {e.ir_row}, column {e.ir_col} of the top-left 2x2 (clarity {e.clarity:.1f})",
        f"  candidate orders: {', '.join(names)}",
        f"  {e.note}",
    ]
    if not written:
        return lines
    for path, (name, _) in finding.previews.items():
        crop = f" (first column dropped, as {UNSUPPORTED_CROP_ORDER.name})" if name == UNSUPPORTED_CORNER else ""
        lines.append(f"  preview as {name}{crop}: {path}")
    return lines


def demosaicked_thumbnail(
    frame: npt.NDArray[Any], order: rr.RGBIR_FORMAT, black: int, white: int
) -> npt.NDArray[np.uint8]:
    """A small sRGB picture of the frame demosaicked as `order`: grey-world
    balanced, so that what is red shows red whatever the light."""
    bayer, _ = rr.rgbir_remosaic(frame, order)
    rgb = shrink(demosaic(bayer), PREVIEW_SIDE)
    linear = np.clip((rgb - black) / (white - black), 0.0, 1.0)
    means = linear.reshape(-1, 3).mean(axis=0)
    if means.min() > 0:
        linear = np.clip(linear * (means[1] / means), 0.0, 1.0)
    encoded: npt.NDArray[np.uint8] = np.rint(255 * linear ** (1 / 2.2)).astype(np.uint8)
    return encoded


def demosaic(bayer: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """R, G, B of a B G / G R Bayer plane: OpenCV's demosaic where OpenCV is
    installed (in the plane's dtype), else one pixel per 2x2 cell (half the
    size, float64)."""
    try:
        import cv2
    except ImportError:
        cells = bayer[: bayer.shape[0] // 2 * 2, : bayer.shape[1] // 2 * 2].astype(np.float64)
        blue, red = cells[0::2, 0::2], cells[1::2, 1::2]
        green = (cells[0::2, 1::2] + cells[1::2, 0::2]) / 2
        return np.stack([red, green, blue], axis=-1)
    rgb: npt.NDArray[Any] = cv2.cvtColor(bayer, cv2.COLOR_BayerBGGR2RGB)
    return rgb


def shrink(rgb: npt.NDArray[Any], side: int) -> npt.NDArray[np.float64]:
    """Means over square blocks, so that the longest side is at most `side`.
    The sums are taken in float64 without a float64 copy of the picture
    (exact for integer samples, so the same as of one)."""
    factor = max(1, math.ceil(max(rgb.shape[:2]) / side))
    height, width = rgb.shape[0] // factor, rgb.shape[1] // factor
    blocks = rgb[: height * factor, : width * factor].reshape(height, factor, width, factor, 3)
    shrunk: npt.NDArray[np.float64] = blocks.mean(axis=(1, 3), dtype=np.float64)
    return shrunk
