"""Raw files on disk: sample packings, row padding, frames read into reused buffers."""

from __future__ import annotations

import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

# One 4x4 filter tile: the smallest frame that holds every filter of the
# sensor, and the smallest the command accepts.
MIN_SIDE = 4

# The module's working plane adds at most 8 samples along each axis and
# must stay below 2^32 samples.
_MAX_WORKING_SAMPLES = 2**32 - 1
_MAX_BORDER = 8

_NATIVE_WORDS = "u16le" if sys.byteorder == "little" else "u16be"


@dataclass(frozen=True)
class Origin:
    """Where frames came from: the raw file's name and the time it was last
    written, taken as the capture time."""

    name: str
    captured: datetime

    @classmethod
    def of(cls, path: Path) -> Origin:
        return cls(path.name, datetime.fromtimestamp(path.stat().st_mtime))

    @property
    def timestamp(self) -> str:
        """The capture time as TIFF writes dates: local time, to the second."""
        return self.captured.strftime("%Y:%m:%d %H:%M:%S")


@dataclass(frozen=True)
class Packing:
    """How samples are stored: `pixels` pixels in a group of `size` bytes,
    `depth` bits each. A row holds whole groups; where `partial_groups`, its
    last group may be partly used (the width need not be a multiple)."""

    name: str
    depth: int
    pixels: int
    size: int
    partial_groups: bool = False

    @property
    def dtype(self) -> type[np.unsignedinteger[Any]]:
        return np.uint8 if self.depth == 8 else np.uint16

    @property
    def words(self) -> bool:
        """Whole 16-bit words, whose samples may sit in the high bits."""
        return self.depth == 16

    def row_bytes(self, width: int) -> int:
        return -(-width // self.pixels) * self.size


# 8-bit samples are read as they are stored; every other packing is the
# module's, which unpacks it.
PACKINGS = {
    "u8": Packing("u8", 8, 1, 1),
    **{
        name: Packing(name, packing.bits, packing.pixels, packing.bytes, packing.partial_groups)
        for name, packing in rr.packings().items()
    },
}


class LayoutError(ValueError):
    """Frame geometry that no file can hold."""


@dataclass(frozen=True)
class FrameLayout:
    """Where the frames of a raw file are: rows of `stride` bytes, frames back
    to back; samples shifted down by `shift` bits once read."""

    packing: Packing
    width: int
    height: int
    stride: int
    shift: int = 0

    @classmethod
    def checked(
        cls, packing: Packing, width: int, height: int, stride: int | None, shift: int = 0
    ) -> FrameLayout:
        if width < MIN_SIDE or height < MIN_SIDE:
            raise LayoutError(
                f"a frame must be at least {MIN_SIDE}x{MIN_SIDE} pixels (one filter tile), not {width}x{height}"
            )
        if (width + _MAX_BORDER) * (height + _MAX_BORDER) > _MAX_WORKING_SAMPLES:
            raise LayoutError(f"a {width}x{height} frame is too large to remosaic")
        if width % packing.pixels and not packing.partial_groups:
            raise LayoutError(
                f"{packing.name} packs {packing.pixels} pixels in {packing.size} bytes:"
                f" --width must be a multiple of {packing.pixels}, not {width}"
            )
        row_bytes = packing.row_bytes(width)
        if stride is None:
            stride = row_bytes
        elif stride < row_bytes:
            raise LayoutError(
                f"--stride {stride} is less than the {row_bytes} bytes a row of {width} {packing.name} pixels takes"
            )
        return cls(packing, width, height, stride, shift)

    @property
    def frame_bytes(self) -> int:
        return self.stride * self.height

    @property
    def dtype(self) -> type[np.unsignedinteger[Any]]:
        return self.packing.dtype

    def describe(self) -> str:
        padded = f", stride {self.stride}" if self.stride != self.packing.row_bytes(self.width) else ""
        aligned = f", {16 - self.shift}-bit samples in the high bits" if self.shift else ""
        return f"{self.width}x{self.height} {self.packing.name}{padded}{aligned}"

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

    @property
    def sample_bytes(self) -> int:
        """The bytes of one frame's samples (and of its Bayer plane)."""
        return self.width * self.height * np.dtype(self.dtype).itemsize

    @property
    def decoder_bytes(self) -> int:
        """What a FrameDecoder holds: the stored frame and, unless it is the
        samples already, the samples."""
        return self.frame_bytes + (0 if self.read_in_place else self.sample_bytes)

    @property
    def planes_bytes(self) -> int:
        """A frame's Bayer and IR planes."""
        return self.sample_bytes + (self.height // 2) * (self.width // 2) * np.dtype(self.dtype).itemsize

    @property
    def read_in_place(self) -> bool:
        """Whether the stored frame is already the module's samples: dense rows
        of bytes, or of native 16-bit words not shifted."""
        dense = self.stride == self.packing.row_bytes(self.width)
        return dense and self.packing.name in ("u8", _NATIVE_WORDS) and self.shift == 0


def memory_text(size: int) -> str:
    for unit, scale in (("GiB", 2**30), ("MiB", 2**20), ("KiB", 2**10)):
        if size >= scale:
            return f"{size / scale:.1f} {unit}"
    return f"{size} bytes"


class FrameMemoryError(MemoryError):
    """Frames that do not fit in memory; the message says how much they need."""


@contextmanager
def frame_memory(path: Path, layout: FrameLayout, need: int, what: str = "") -> Iterator[None]:
    """A MemoryError inside becomes a FrameMemoryError naming `path` and the
    `need` bytes its frames take (`what` says what they are)."""
    try:
        yield
    except FrameMemoryError:
        raise
    except MemoryError:
        raise FrameMemoryError(
            f"{path}: not enough memory for {layout.describe()} frames: they need {memory_text(need)}"
            f"{f' ({what})' if what else ''}") from None


class FrameDecoder:
    """One worker's buffers for the frames of one layout: the stored bytes and,
    unless they are the samples already, the samples. Reused frame after
    frame, so that converting a file allocates nothing per frame."""

    def __init__(self, layout: FrameLayout) -> None:
        import tavimor_rgbir_remosaic as rr

        self._unpack = rr.unpack_samples
        self.layout = layout
        self.stored: npt.NDArray[np.uint8] = np.empty((layout.height, layout.stride), np.uint8)
        self._samples: npt.NDArray[Any] = (
            self.stored.view(layout.dtype) if layout.read_in_place
            else np.empty((layout.height, layout.width), layout.dtype)
        )

    def decode(self) -> npt.NDArray[Any]:
        """The samples of the frame last read into `stored`."""
        layout = self.layout
        if layout.read_in_place:
            pass
        elif layout.packing.name == "u8":
            np.copyto(self._samples, self.stored[:, : layout.width])  # rows padded
        else:
            self._unpack(self.stored, layout.packing.name, self._samples, layout.shift)
        return self._samples


class FrameReader:
    """Reads a raw file's frames by index with positioned reads, from any thread."""

    def __init__(self, path: Path, layout: FrameLayout) -> None:
        self._frame_bytes = layout.frame_bytes
        self._fd = os.open(path, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
        if hasattr(os, "posix_fadvise"):
            os.posix_fadvise(self._fd, 0, 0, os.POSIX_FADV_SEQUENTIAL)
        self._path = path

    def read_into(self, index: int, buffer: npt.NDArray[np.uint8]) -> None:
        view = memoryview(buffer).cast("B")
        offset = index * self._frame_bytes
        while view:
            done = os.preadv(self._fd, [view], offset)
            if done == 0:
                raise OSError(5, "the file ended before its last frame (was it truncated?)", str(self._path))
            view, offset = view[done:], offset + done

    def close(self) -> None:
        os.close(self._fd)


def frames_in_place(path: Path, layout: FrameLayout, count: int) -> Iterator[npt.NDArray[Any]]:
    """The first `count` frames of a raw file, one after the other in one
    reused array: each is overwritten by the next."""
    decoder = FrameDecoder(layout)
    reader = FrameReader(path, layout)
    try:
        for index in range(count):
            reader.read_into(index, decoder.stored)
            yield decoder.decode()
    finally:
        reader.close()
