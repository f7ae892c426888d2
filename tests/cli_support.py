"""Raw files as sensors store them, and running rgbir-remosaic in-process."""

from pathlib import Path

import numpy as np

from tavimor_rgbir_remosaic_cli import main

DEPTH = {"u8": 8, "u16le": 16, "u16be": 16, "raw10": 10, "raw12": 12}


def pack_raw10(frame):
    """MIPI CSI-2 RAW10: per 4 pixels, their bits 9..2 in 4 bytes, then one
    byte of their two low bits, pixel 0 in bits 1..0."""
    height, width = frame.shape
    p = frame.astype(np.uint16).reshape(height, width // 4, 4)
    packed = np.empty((height, width // 4, 5), np.uint8)
    packed[..., :4] = p >> 2
    packed[..., 4] = (p[..., 0] & 3) | (p[..., 1] & 3) << 2 | (p[..., 2] & 3) << 4 | (p[..., 3] & 3) << 6
    return packed.reshape(height, width * 5 // 4)


def pack_raw12(frame):
    """MIPI CSI-2 RAW12: per 2 pixels, their bits 11..4 in 2 bytes, then one
    byte of their four low bits, pixel 0 in bits 3..0."""
    height, width = frame.shape
    p = frame.astype(np.uint16).reshape(height, width // 2, 2)
    packed = np.empty((height, width // 2, 3), np.uint8)
    packed[..., :2] = p >> 4
    packed[..., 2] = (p[..., 0] & 0xF) | (p[..., 1] & 0xF) << 4
    return packed.reshape(height, width * 3 // 2)


def stored_rows(frame, fmt):
    """One frame's rows as the file stores them, unpadded, as bytes."""
    if fmt == "u8":
        return frame.astype(np.uint8).view(np.uint8)
    if fmt in ("u16le", "u16be"):
        words = frame.astype(np.dtype(np.uint16).newbyteorder("<" if fmt == "u16le" else ">"))
        return words.view(np.uint8).reshape(frame.shape[0], -1)
    return pack_raw10(frame) if fmt == "raw10" else pack_raw12(frame)


def write_raw(path: Path, frames, fmt, stride=None):
    """frames (count, height, width) stored back to back; rows padded to
    `stride` bytes with a filler the reader must skip."""
    with open(path, "wb") as file:
        for frame in frames:
            rows = stored_rows(frame, fmt)
            if stride is not None:
                padded = np.full((rows.shape[0], stride), 0xA5, np.uint8)
                padded[:, : rows.shape[1]] = rows
                rows = padded
            file.write(rows.tobytes())


def random_frames(rng, count, height, width, fmt):
    top = (1 << DEPTH[fmt]) - 1
    dtype = np.uint8 if fmt == "u8" else np.uint16
    return rng.integers(0, top, size=(count, height, width), endpoint=True).astype(dtype)


def run(capsys, *argv):
    """Exit status, stdout and stderr of one in-process run."""
    status = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def listing(folder: Path):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))
