"""Remosaic RGB-IR frames and look at what comes out.

With no input, a real photograph (scikit-image's astronaut, shipped inside
the scikit-image package) is "captured" by a simulated RGB-IR sensor in each
of the seven filter orders, remosaicked, demosaicked with OpenCV, and
compared with the photograph: the PSNR per order is printed, and a contact
sheet (raw mosaic, Bayer plane, IR plane, demosaiced image, original) is
written for one order.

With --input, a raw file of the user's (one frame or several back to back,
little-endian samples, no header) is converted instead: the Bayer and IR
planes are written as .npy and PNG files.

Existing files are never overwritten unless --force is given.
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
    return {
        "raw": raw,
        "infrared": infrared,
        "bayer": bayer,
        "ir": ir,
        "demosaiced": cv2.cvtColor(bayer, BAYER_BG_GR_TO_RGB),
    }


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
    out.mkdir(parents=True, exist_ok=True)
    write_png(sheet_path, sheet)
    print(f"contact sheet -> {sheet_path}")
    return 0


def progress(done: int, total: int) -> None:
    filled = 30 * done // total
    sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {done}/{total} frames")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def run_raw(path: Path, width: int, height: int, dtype_name: str, order: str, out: Path, force: bool) -> int:
    if not path.is_file():
        raise UsageError(f"input file {path} does not exist")
    if width < 1 or height < 1:
        raise UsageError("--width and --height must be positive")
    native = np.dtype(dtype_name)
    # Raw files hold little-endian samples; read them as NumPy's own native
    # type where that is little-endian, since the module accepts only that
    # very descriptor object.
    dtype = native if sys.byteorder == "little" else native.newbyteorder("<")
    frame_bytes = width * height * dtype.itemsize
    size = path.stat().st_size
    if size == 0 or size % frame_bytes:
        raise UsageError(
            f"{path} holds {size} bytes, not a whole number of {width}x{height} {dtype_name} frames ({frame_bytes} bytes each)"
        )
    count = size // frame_bytes
    stem = path.stem
    single = count == 1
    png_names = [f"{stem}_{{}}.png"] if single else [f"{stem}_{{}}_{i:04d}.png" for i in range(count)]
    npy_paths = {kind: out / f"{stem}_{kind}.npy" for kind in ("bayer", "ir")}
    pngs = {kind: [out / name.format(kind) for name in png_names] for kind in ("bayer", "ir")}
    refuse_to_overwrite(list(npy_paths.values()) + pngs["bayer"] + pngs["ir"], force)

    frames = np.memmap(path, dtype=dtype, mode="r", shape=(count, height, width))
    out.mkdir(parents=True, exist_ok=True)
    shape = (height, width) if single else (count, height, width)
    ir_shape = (height // 2, width // 2) if single else (count, height // 2, width // 2)
    bayer_stack = np.lib.format.open_memmap(npy_paths["bayer"], mode="w+", dtype=native, shape=shape)
    ir_stack = np.lib.format.open_memmap(npy_paths["ir"], mode="w+", dtype=native, shape=ir_shape)
    mode = getattr(rr.RGBIR_FORMAT, order)
    for i in range(count):
        frame = frames[i] if dtype is native else frames[i].astype(native)
        bayer, ir = rr.rgbir_remosaic(frame, mode)
        (bayer_stack if not single else bayer_stack[None])[i] = bayer
        (ir_stack if not single else ir_stack[None])[i] = ir
        write_png(pngs["bayer"][i], bayer)
        write_png(pngs["ir"][i], ir)
        if count > 1:
            progress(i + 1, count)
    bayer_stack.flush()
    ir_stack.flush()
    print(f"{count} frame{'s' if count > 1 else ''} of {width}x{height} {dtype_name}, order {order}")
    for kind in ("bayer", "ir"):
        where = pngs[kind][0] if single else out / png_names[0].replace("0000", "*").format(kind)
        print(f"{kind:5} -> {npy_paths[kind]} and {where}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--input", type=Path, help="raw file to convert instead of the sample photograph")
    parser.add_argument("--width", type=int, help="frame width in pixels (with --input)")
    parser.add_argument("--height", type=int, help="frame height in pixels (with --input)")
    parser.add_argument("--dtype", choices=["uint8", "uint16"], default="uint16", help="sample type (default uint16)")
    parser.add_argument("--order", choices=ORDERS, help="filter order at the top-left (default IGGB for the sample)")
    parser.add_argument("--out", type=Path, help="output folder (default out/demo, or out/<input name>)")
    parser.add_argument("--force", action="store_true", help="overwrite existing output files")
    args = parser.parse_args(argv)
    try:
        if args.input is None:
            if args.width is not None or args.height is not None:
                raise UsageError("--width and --height go with --input")
            return run_sample(args.out or Path("out/demo"), args.order or "IGGB", args.force)
        if args.width is None or args.height is None or args.order is None:
            raise UsageError("--input needs --width, --height and --order")
        return run_raw(args.input, args.width, args.height, args.dtype, args.order, args.out or Path("out") / args.input.stem, args.force)
    except UsageError as error:
        parser.error(str(error))
        return 2  # not reached: parser.error exits


if __name__ == "__main__":
    sys.exit(main())
