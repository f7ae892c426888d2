"""rgbir-remosaic --calibrate: the infrared gains measured from an
infrared-only capture, frame by frame through one meter; writes nothing."""

from __future__ import annotations

import json
from typing import Any

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

from .plan import Plan, UsageError
from .rawfile import frame_memory, frames_in_place

# Said when 16-bit words are taken as 16-bit samples: the site threshold is
# then 1/32 of the 16-bit range, which 10- to 14-bit infrared hardly reaches.
_NARROW_SAMPLES_HINT = (
    "; 10-, 12- and 14-bit samples in 16-bit words need --bits N, which sets the saturation to 2^N - 1"
)


def shortest_decimal(gain: float) -> float:
    """The gain as the shortest decimal that reads back as the same single
    precision value, the precision the module measures its ratios at: 0.45,
    not 0.44999998807907104."""
    # Not str(): NumPy's print options (which anything may set) shorten it.
    return float(np.format_float_positional(np.float32(gain), unique=True, trim="-"))


def measure(plan: Plan) -> rr.IrGains:
    """The gains over every frame of every input."""
    order = plan.given_order
    meter = rr.IrGainMeter(order, plan.black_level, plan.saturation)
    layout = plan.layout
    need = layout.decoder_bytes + layout.planes_bytes
    with frame_memory(plan.sources[0].path, layout, need, "one frame's stored bytes, samples and planes"):
        bayer: npt.NDArray[Any] = np.empty((layout.height, layout.width), layout.dtype)
        ir: npt.NDArray[Any] = np.empty((layout.height // 2, layout.width // 2), layout.dtype)
    for source in plan.sources:
        with frame_memory(source.path, layout, need, "one frame's stored bytes, samples and planes"):
            for samples in frames_in_place(source.path, layout, source.count):
                rr.rgbir_remosaic_into(samples, order, bayer, ir, threads=plan.threads)
                meter.add(bayer, ir)
    try:
        return meter.gains()
    except ValueError as error:
        hint = _NARROW_SAMPLES_HINT if plan.bits == 16 and plan.saturation == (1 << 16) - 1 else ""
        raise UsageError(f"--calibrate: {error}{hint}") from None


def run(plan: Plan) -> list[str]:
    """The lines to print: the gains and how to use them, or with --json one
    JSON object."""
    gains = measure(plan)
    if plan.json:
        values = {"r": shortest_decimal(gains.r), "g": shortest_decimal(gains.g), "b": shortest_decimal(gains.b)}
        return [json.dumps({**values, "sites": gains.sites})]
    frames = plan.frames
    given = f"{gains.r:.4f},{gains.g:.4f},{gains.b:.4f}"
    return [f"infrared gains R,G,B = {given} (from {gains.sites} sites of {frames} frame{'s' if frames > 1 else ''}); "
            f"convert with --ir-gains {given}"]
