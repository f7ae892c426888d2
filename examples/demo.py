"""Remosaic RGB-IR frames and look at what comes out.

With no input, a real photograph (scikit-image's astronaut, shipped inside
the scikit-image package) is "captured" by a simulated RGB-IR sensor in each
of the seven filter orders, remosaicked, demosaicked with OpenCV, and
compared with the photograph: the PSNR per order is printed, and a contact
sheet (raw mosaic, Bayer plane, IR plane, demosaiced image, original, and
the same scene on a sensor whose colour pixels see the infrared, as it
comes and with the infrared taken out) is written for one order.

Existing files are never overwritten unless --force is given. To convert
raw files of your own, use the installed command rgbir-remosaic.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Any

import cv2
import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

sys.path.insert(0, str(Path(__file__).resolve().parent))
from rgbir_sensor import ORDERS, aligned, filter_layout, infrared_of, psnr, simulate_raw  # noqa: E402

# OpenCV names Bayer codes after the second row's pattern; this is the one
# for a mosaic that starts B G over G R.
BAYER_BG_GR_TO_RGB = cv2.COLOR_BayerBGGR2RGB
PSNR_THRESHOLD_DB = 26.0
LEAK_GAINS = (0.5, 0.3, 0.4)  # k_r, k_g, k_b of the leaking sensor shown
FILTER_COLOURS = {"R": (1, 0, 0), "G": (0, 1, 0), "B": (0, 0, 1), "I": (0.8, 0.8, 0.8)}


class UsageError(Exception):
    """A bad argument, reported with a message and exit status 2."""


def photograph() -> npt.NDArray[np.uint8]:
    from skimage import data

    return np.asarray(data.astronaut(), dtype=np.uint8)


def remosaic_and_demosaic(
    rgb: npt.NDArray[np.uint8], order: str
) -> dict[str, npt.NDArray[Any]]:
    """Everything the demo shows for one order of the simulated sensor."""
    infrared = infrared_of(rgb)
    raw = simulate_raw(rgb, infrared, order)
    bayer, ir = rr.rgbir_remosaic(raw, getattr(rr.RGBIR_FORMAT, order))
    # The same scene on a sensor whose colour pixels see the infrared too,
    # demosaicked as it comes and with the infrared taken out.
    leaky = np.clip(rgb.astype(np.float64) + np.multiply.outer(infrared, LEAK_GAINS), 0, 255)
    mode = getattr(rr.RGBIR_FORMAT, order)
    leaky_raw = simulate_raw(np.rint(leaky).astype(np.uint8), infrared, order)
    leaky_bayer, _ = rr.rgbir_remosaic(leaky_raw, mode)
    # Taken out of the raw colour samples in the remosaic's own pass.
    corrected, _ = rr.rgbir_remosaic_corrected(leaky_raw, mode, LEAK_GAINS)
    return {
        "leaky_clipped": (leaky >= 255).any(axis=-1),
        "leaky": cv2.cvtColor(leaky_bayer, BAYER_BG_GR_TO_RGB),
        "corrected": cv2.cvtColor(corrected, BAYER_BG_GR_TO_RGB),
        "raw": raw,
        "infrared": infrared,
        "bayer": bayer,
        "ir": ir,
        "demosaiced": cv2.cvtColor(bayer, BAYER_BG_GR_TO_RGB),
    }


def leak_figures(result: dict[str, npt.NDArray[Any]], rgb: npt.NDArray[np.uint8], order: str) -> list[str]:
    """The leaking sensor's two panels against the photograph: PSNR, and the
    colour error over the pixels the leak clips (the mean absolute difference
    of each pixel's channel deviations from its own mean, % of full scale)."""
    lines = []
    for label, key in (("as it comes", "leaky"), ("infrared taken out", "corrected")):
        ours, truth = aligned(result[key].astype(np.float64), rgb.astype(np.float64), order)
        _, clipped = aligned(result[key], result["leaky_clipped"], order)
        db = psnr(ours, truth, peak=255)

        def deviations(pixels: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
            return pixels - pixels.mean(axis=-1, keepdims=True)

        error = 100 / 255 * float(np.mean(np.abs(deviations(ours[clipped]) - deviations(truth[clipped]))))
        lines.append(f"  {label:<19} {db:5.2f} dB, colour error over the {100 * clipped.mean():.0f} % clipped pixels "
                     f"{error:.2f} %")
    return lines


def colour_mosaic(plane: npt.NDArray[Any], layout: npt.NDArray[np.str_]) -> npt.NDArray[np.uint8]:
    """A mosaic shown in its filters' colours, 8 bits per channel."""
    scaled = plane.astype(np.float64) / np.iinfo(plane.dtype).max * 255
    out = np.zeros(plane.shape + (3,), dtype=np.uint8)
    for letter, colour in FILTER_COLOURS.items():
        sites = layout == letter
        out[sites] = np.rint(scaled[sites, None] * np.array(colour)).astype(np.uint8)
    return out


def contact_sheet(rgb: npt.NDArray[np.uint8], order: str, result: dict[str, npt.NDArray[Any]]) -> npt.NDArray[np.uint8]:
    height, width = result["raw"].shape
    bayer_layout = filter_layout("BGGI", height, width)
    bayer_layout[1::2, 1::2] = "R"  # a Bayer mosaic has R where the tile has I
    ir = np.repeat(np.repeat(result["ir"], 2, axis=0), 2, axis=1)
    ir_panel = np.zeros((height, width, 3), dtype=np.uint8)
    ir_panel[: ir.shape[0], : ir.shape[1]] = ir[..., None]
    panels = [
        (f"raw RGB-IR mosaic ({order})", colour_mosaic(result["raw"], filter_layout(order, height, width))),
        ("Bayer plane (B G / G R)", colour_mosaic(result["bayer"], bayer_layout)),
        ("IR plane (shown 2x)", ir_panel),
        ("demosaiced (OpenCV)", result["demosaiced"]),
        ("original photograph", rgb),
        ("IR leak: demosaic as it comes", result["leaky"]),
        ("IR leak: infrared taken out", result["corrected"]),
    ]
    strip = 36
    sheet = np.full((height + strip, width * len(panels), 3), 255, dtype=np.uint8)
    for i, (label, image) in enumerate(panels):
        sheet[strip:, i * width : (i + 1) * width] = image
        cv2.putText(sheet, label, (i * width + 8, 25), cv2.FONT_HERSHEY_SIMPLEX, 0.6, (0, 0, 0), 1, cv2.LINE_AA)
    return sheet


def refuse_to_overwrite(paths: list[Path], force: bool) -> None:
    if force:
        return
    for path in paths:
        if path.exists():
            raise UsageError(f"{path} exists; use --force to overwrite it")


def write_png(path: Path, image: npt.NDArray[Any]) -> None:
    """A PNG of a grayscale (8 or 16 bit) or RGB image."""
    pixels = cv2.cvtColor(image, cv2.COLOR_RGB2BGR) if image.ndim == 3 else image
    if not cv2.imwrite(str(path), np.ascontiguousarray(pixels)):
        raise OSError(f"could not write {path}")


def run_sample(out: Path, sheet_order: str, force: bool) -> int:
    sheet_path = out / f"contact_sheet_{sheet_order}.png"
    refuse_to_overwrite([sheet_path], force)
    rgb = photograph()
    print(f"photograph: scikit-image astronaut, {rgb.shape[1]}x{rgb.shape[0]}, uint8")
    print("order  PSNR of the demosaiced Bayer plane against the photograph")
    for order in ORDERS:
        result = remosaic_and_demosaic(rgb, order)
        db = psnr(*aligned(result["demosaiced"], rgb, order), peak=255)
        print(f"{order}   {db:5.2f} dB {'ok' if db >= PSNR_THRESHOLD_DB else 'LOW'}")
        if order == sheet_order:
            sheet = contact_sheet(rgb, order, result)
            leak = leak_figures(result, rgb, order)
    print(f"the sheet's leaking sensor ({sheet_order}, gains {LEAK_GAINS}), against the photograph:")
    print("\n".join(leak))
    out.mkdir(parents=True, exist_ok=True)
    write_png(sheet_path, sheet)
    print(f"contact sheet -> {sheet_path}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--order", choices=ORDERS, default="IGGB", help="order shown on the contact sheet (default IGGB)")
    parser.add_argument("--out", type=Path, default=Path("out/demo"), help="output folder (default out/demo)")
    parser.add_argument("--force", action="store_true", help="overwrite the contact sheet if it exists")
    args = parser.parse_args(argv)
    try:
        return run_sample(args.out, args.order, args.force)
    except UsageError as error:
        parser.error(str(error))
        return 2  # not reached: parser.error exits


if __name__ == "__main__":
    sys.exit(main())
