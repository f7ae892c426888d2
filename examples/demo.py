"""Remosaic a sample RGB-IR frame and write its planes as PNG images.

With no arguments, a built-in synthetic scene is "captured" by a simulated
RGB-IR sensor (16-bit samples, order IGGB), remosaicked, and the raw frame,
the Bayer plane and the IR plane are written to out/demo/.
"""

import argparse
import struct
import sys
import zlib
from pathlib import Path

import numpy as np

import tavimor_rgbir_remosaic as rr

sys.path.insert(0, str(Path(__file__).parent))
from rgbir_sensor import ORDER_PHASE, simulate_raw  # noqa: E402


def sample_scene(height=480, width=640):
    """A synthetic 16-bit scene: colour ramps and discs, and an IR image of rings."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    red = x / width
    green = y / height
    blue = 1.0 - 0.5 * (red + green)
    for cy, cx, rgb in ((0.3, 0.25, (1, 0.1, 0.1)), (0.5, 0.5, (0.1, 1, 0.1)), (0.7, 0.75, (0.1, 0.1, 1))):
        disc = (y / height - cy) ** 2 + (x / width - cx) ** 2 < 0.012
        red[disc], green[disc], blue[disc] = rgb
    radius = np.hypot(y - height / 2, x - width / 2)
    infrared = 0.5 + 0.5 * np.cos(radius / 12.0)
    scale = np.iinfo(np.uint16).max
    rgb = (np.stack([red, green, blue], axis=-1) * scale).round().astype(np.uint16)
    return rgb, (infrared * scale).round().astype(np.uint16)


def write_png(path, image):
    """A grayscale PNG of a 2-D uint8 or uint16 array."""
    height, width = image.shape
    depth = 16 if image.dtype == np.uint16 else 8
    rows = np.ascontiguousarray(image, dtype=">u2" if depth == 16 else np.uint8)
    scanlines = b"".join(b"\x00" + row.tobytes() for row in rows)

    def chunk(tag, payload):
        crc = zlib.crc32(tag + payload) & 0xFFFFFFFF
        return struct.pack(">I", len(payload)) + tag + payload + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0)
    Path(path).write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(scanlines, 6)) + chunk(b"IEND", b"")
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--order", default="IGGB", choices=list(ORDER_PHASE), help="filter order at the top-left")
    parser.add_argument("--out", default="out/demo", help="folder for the images (default: out/demo)")
    args = parser.parse_args(argv)

    rgb, infrared = sample_scene()
    raw = simulate_raw(rgb, infrared, args.order)
    bayer, ir = rr.rgbir_remosaic(raw, getattr(rr.RGBIR_FORMAT, args.order))

    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for name, plane in (("raw", raw), ("bayer", bayer), ("ir", ir)):
        path = out / f"{name}_{args.order}.png"
        write_png(path, plane)
        print(f"{name:5} {plane.shape[1]}x{plane.shape[0]} {plane.dtype} -> {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
