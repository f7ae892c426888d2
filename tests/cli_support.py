"""Raw files as sensors store them, and running rgbir-remosaic in-process."""

from pathlib import Path

import numpy as np

from tavimor_rgbir_remosaic_cli import main

DEPTH = {"u8": 8, "u16le": 16, "u16be": 16, "raw10": 10, "raw12": 12, "raw14": 14, "ipu3-10": 10}
# Pixels per group for the MIPI CSI-2 packings: 8 bytes of high bits and
# the group's low bits fill whole bytes.
MIPI_GROUP = {"raw10": 4, "raw12": 2, "raw14": 4}


def bits_lsb_first(values, width):
    """(..., n) values of `width` bits as one bit string, value 0 and bit 0
    first, in bytes whose bit 0 comes first: (..., n * width // 8) bytes."""
    bits = (values[..., :, None].astype(np.uint32) >> np.arange(width, dtype=np.uint32)) & 1
    bits = bits.reshape(*values.shape[:-1], -1)
    return np.packbits(bits.astype(np.uint8), axis=-1, bitorder="little")


def pack_mipi(frame, depth):
    """MIPI CSI-2 RAW10/12/14: per group, each pixel's bits depth-1..depth-8
    in a byte of its own, then the group's low bits, pixel 0 in the lowest."""
    height, width = frame.shape
    group = MIPI_GROUP[f"raw{depth}"]
    p = frame.astype(np.uint16).reshape(height, width // group, group)
    high = (p >> (depth - 8)).astype(np.uint8)
    low = bits_lsb_first(p & ((1 << (depth - 8)) - 1), depth - 8)
    return np.concatenate([high, low], axis=-1).reshape(height, -1)


def pack_ipu3(frame):
    """Intel IPU3 10-bit: each 25 pixels as one 256-bit little-endian number,
    pixel k at bits 10k..10k+9, the top 6 bits padding; the last block of a
    row padded with zero pixels."""
    height, width = frame.shape
    blocks = -(-width // 25)
    p = np.zeros((height, blocks * 25), np.uint16)
    p[:, :width] = frame
    bits = bits_lsb_first(p.reshape(height, blocks, 25), 10)  # 250 bits in 32 bytes: 6 padding bits
    return bits.reshape(height, blocks * 32)


def stored_rows(frame, fmt, shift=0):
    """One frame's rows as the file stores them, unpadded, as bytes; 16-bit
    words hold their sample shifted up by `shift`."""
    if fmt == "u8":
        return frame.astype(np.uint8).view(np.uint8)
    if fmt in ("u16le", "u16be"):
        words = (frame.astype(np.uint16) << shift).astype(np.dtype(np.uint16).newbyteorder("<" if fmt == "u16le" else ">"))
        return words.view(np.uint8).reshape(frame.shape[0], -1)
    return pack_ipu3(frame) if fmt == "ipu3-10" else pack_mipi(frame, DEPTH[fmt])


def write_raw(path: Path, frames, fmt, stride=None, shift=0):
    """frames (count, height, width) stored back to back; rows padded to
    `stride` bytes with a filler the reader must skip."""
    with open(path, "wb") as file:
        for frame in frames:
            rows = stored_rows(frame, fmt, shift)
            if stride is not None:
                padded = np.full((rows.shape[0], stride), 0xA5, np.uint8)
                padded[:, : rows.shape[1]] = rows
                rows = padded
            file.write(rows.tobytes())


def random_frames(rng, count, height, width, fmt, bits=None):
    top = (1 << (bits or DEPTH[fmt])) - 1
    dtype = np.uint8 if fmt == "u8" else np.uint16
    return rng.integers(0, top, size=(count, height, width), endpoint=True).astype(dtype)


def run(capsys, *argv):
    """Exit status, stdout and stderr of one in-process run."""
    status = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def listing(folder: Path):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))
