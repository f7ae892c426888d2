"""Raw files on disk: sample formats, row padding, frames through a memory map."""

from __future__ import annotations

import mmap
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

# One 4x4 filter tile: the smallest frame that holds every filter of the
# sensor, and the smallest the command accepts.
MIN_SIDE = 4

# The module's working plane adds at most 8 samples along each axis and
# must stay below 2^32 samples.
_MAX_WORKING_SAMPLES = 2**32 - 1
_MAX_BORDER = 8

_RAW10_LOW_SHIFTS = np.array([0, 2, 4, 6], dtype=np.uint8)
_RAW12_LOW_SHIFTS = np.array([0, 4], dtype=np.uint8)


@dataclass(frozen=True)
class SampleFormat:
    """How pixels are stored: `pixels` pixels in `size` bytes, `depth` bits each."""

    name: str
    depth: int
    pixels: int
    size: int

    @property
    def dtype(self) -> type[np.unsignedinteger[Any]]:
        return np.uint8 if self.depth == 8 else np.uint16

    def row_bytes(self, width: int) -> int:
        return width // self.pixels * self.size

    def decode(self, rows: npt.NDArray[np.uint8], width: int) -> npt.NDArray[Any]:
        """The frame held in `rows` (height x stride bytes), as native samples."""
        used = rows[:, : self.row_bytes(width)]
        height = used.shape[0]
        if self.name == "u8":
            return used.view(np.ndarray)
        if self.name in ("u16le", "u16be"):
            words = used.view(np.uint16)
            stored_little = self.name == "u16le"
            return words.byteswap() if stored_little != (sys.byteorder == "little") else words.view(np.ndarray)
        if self.name == "raw10":
            # Bytes 0-3: bits 9..2 of pixels 0-3; byte 4: their two low bits,
            # pixel 0 lowest.
            groups = used.reshape(height, width // 4, 5)
            low = (groups[..., 4:5] >> _RAW10_LOW_SHIFTS) & 0x3
            pixels = (groups[..., :4].astype(np.uint16) << 2) | low
        else:
            # Bytes 0-1: bits 11..4 of pixels 0-1; byte 2: their four low
            # bits, pixel 0 lowest.
            groups = used.reshape(height, width // 2, 3)
            low = (groups[..., 2:3] >> _RAW12_LOW_SHIFTS) & 0xF
            pixels = (groups[..., :2].astype(np.uint16) << 4) | low
        return pixels.reshape(height, width)


FORMATS = {
    f.name: f
    for f in (
        SampleFormat("u8", 8, 1, 1),
        SampleFormat("u16le", 16, 1, 2),
        SampleFormat("u16be", 16, 1, 2),
        SampleFormat("raw10", 10, 4, 5),
        SampleFormat("raw12", 12, 2, 3),
    )
}


class LayoutError(ValueError):
    """Frame geometry that no file can hold."""


@dataclass(frozen=True)
class FrameLayout:
    """Where the frames of a raw file are: rows of `stride` bytes, frames back to back."""

    format: SampleFormat
    width: int
    height: int
    stride: int

    @classmethod
    def checked(cls, format: SampleFormat, width: int, height: int, stride: int | None) -> FrameLayout:
        if width < MIN_SIDE or height < MIN_SIDE:
            raise LayoutError(
                f"a frame must be at least {MIN_SIDE}x{MIN_SIDE} pixels (one filter tile), not {width}x{height}"
            )
        if (width + _MAX_BORDER) * (height + _MAX_BORDER) > _MAX_WORKING_SAMPLES:
            raise LayoutError(f"a {width}x{height} frame is too large to remosaic")
        if width % format.pixels:
            raise LayoutError(
                f"{format.name} packs {format.pixels} pixels in {format.size} bytes:"
                f" --width must be a multiple of {format.pixels}, not {width}"
            )
        row_bytes = format.row_bytes(width)
        if stride is None:
            stride = row_bytes
        elif stride < row_bytes:
            raise LayoutError(
                f"--stride {stride} is less than the {row_bytes} bytes a row of {width} {format.name} pixels takes"
            )
        return cls(format, width, height, stride)

    @property
    def frame_bytes(self) -> int:
        return self.stride * self.height

    def describe(self) -> str:
        padded = f", stride {self.stride}" if self.stride != self.format.row_bytes(self.width) else ""
        return f"{self.width}x{self.height} {self.format.name}{padded}"

    def frame_count(self, path: Path, size: int) -> int:
        """How many frames a file of `size` bytes holds; LayoutError unless whole."""
        count, rest = divmod(size, self.frame_bytes)
        if size == 0:
            raise LayoutError(f"{path} is empty")
        if rest:
            raise LayoutError(
                f"{path} holds {size} bytes, not a whole number of {self.describe()} frames"
                f" ({self.frame_bytes} bytes each): {rest} bytes left over, a truncated frame"
            )
        return count

    def open(self, path: Path, count: int) -> MappedFrames:
        return MappedFrames(path, self, count)

    def decode(self, frame: npt.NDArray[np.uint8]) -> npt.NDArray[Any]:
        return self.format.decode(frame, self.width)


class MappedFrames:
    """A raw file's frames through a read-only memory map.

    Frames that are done can be released, so that the pages already read do
    not stay in the process however large the file is.
    """

    def __init__(self, path: Path, layout: FrameLayout, count: int) -> None:
        self._frame_bytes = layout.frame_bytes
        with path.open("rb") as file:
            self._map = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        self._frames = np.frombuffer(self._map, dtype=np.uint8, count=count * layout.frame_bytes).reshape(
            count, layout.height, layout.stride
        )
        self._released = 0

    def __getitem__(self, index: int) -> npt.NDArray[np.uint8]:
        frame: npt.NDArray[np.uint8] = self._frames[index]
        return frame

    def release_before(self, index: int) -> None:
        """Drops the pages of the frames before `index` from the process; the
        map reads them again from the file if they are touched later."""
        end = index * self._frame_bytes // mmap.PAGESIZE * mmap.PAGESIZE
        if end > self._released and hasattr(mmap, "MADV_DONTNEED"):
            self._map.madvise(mmap.MADV_DONTNEED, self._released, end - self._released)
            self._released = end

    def close(self) -> None:
        del self._frames
        try:
            self._map.close()
        except BufferError:
            pass  # a frame is still referenced; the map closes with it
