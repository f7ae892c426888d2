"""The command's outputs: .npy stacks, multi-page TIFF, DNG and PNG per frame,
each written under the temporary name its Staging gives it."""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Any, BinaryIO, Protocol

import numpy as np
import numpy.typing as npt

from .output_files import Staging, named_errors
from .rawfile import Origin

PLANES = ("bayer", "ir")

# The sensor's own colour response is unknown here, so its raw channels are
# declared to be linear sRGB: ColorMatrix1 is the XYZ (D65) to linear sRGB
# matrix, and D65 white is (1, 1, 1) in them. A raw developer then shows the
# Bayer plane's colours as they are; calibrate in the developer for a real
# sensor.
_XYZ_TO_LINEAR_SRGB = (
    (3.2406, -1.5372, -0.4986),
    (-0.9689, 1.8758, 0.0415),
    (0.0557, -0.2040, 1.0570),
)
_ILLUMINANT_D65 = 21  # EXIF LightSource code
# tifffile refuses to write ExifTag (34665); an entry of the next code, which
# no DNG tag uses and which sorts to the same place among IFD0's tags, is
# written instead and renamed once the Exif IFD is in the file.
_EXIF_PLACEHOLDER = 34666


@dataclass(frozen=True)
class Rendering:
    """What the samples mean: significant bits and the black level."""

    bits: int
    black_level: int
    software: str

    @property
    def white_level(self) -> int:
        return (1 << self.bits) - 1


class Sink(Protocol):
    """Receives the planes of every frame of one input."""

    # Stacked files take their frames in order, from one thread; the others
    # take them from any thread, in any order.
    in_order: bool

    def write(self, index: int, bayer: npt.NDArray[Any], ir: npt.NDArray[Any]) -> None: ...

    def close(self) -> None: ...


def frame_names(stem: str, extension: str, count: int) -> dict[str, list[str]]:
    """File names of one-file-per-frame outputs, numbered when there are several."""
    if count == 1:
        return {plane: [f"{stem}_{plane}.{extension}"] for plane in PLANES}
    digits = max(4, len(str(count - 1)))
    return {plane: [f"{stem}_{plane}_{i:0{digits}d}.{extension}" for i in range(count)] for plane in PLANES}


def stack_names(stem: str, extension: str) -> dict[str, str]:
    return {plane: f"{stem}_{plane}.{extension}" for plane in PLANES}


def plane_shapes(height: int, width: int) -> dict[str, tuple[int, int]]:
    return {"bayer": (height, width), "ir": (height // 2, width // 2)}


class NpySink:
    """One .npy per plane: a 2-D array for one frame, a 3-D stack for several."""

    in_order = False

    def __init__(self, staging: Staging, out: Path, stem: str, count: int, shape: tuple[int, int], dtype: Any) -> None:
        # Each frame goes to its own offset after the header, from the
        # thread that made it. The file grows as frames arrive rather than
        # being sized first: ext4 writes into a file's holes at about half
        # the speed of writes at its end. One write at a time per file: the
        # kernel serialises them anyway, and threads that sleep on a lock
        # leave the processor to the others, where threads queued in the
        # kernel spin on it.
        self._files: dict[str, tuple[BinaryIO, int, int]] = {}
        for plane, name in stack_names(stem, "npy").items():
            frame_shape = plane_shapes(*shape)[plane]
            header = {
                "descr": np.lib.format.dtype_to_descr(np.dtype(dtype)),
                "fortran_order": False,
                "shape": frame_shape if count == 1 else (count, *frame_shape),
            }
            frame_bytes = frame_shape[0] * frame_shape[1] * np.dtype(dtype).itemsize
            path = staging.temporary(out / name)
            with named_errors(path):
                file = open(path, "wb")
                self._files[plane] = (file, 0, frame_bytes)
                np.lib.format.write_array_header_1_0(file, header)
                file.flush()
                self._files[plane] = (file, file.tell(), frame_bytes)
        self._locks = {plane: threading.Lock() for plane in PLANES}

    def write(self, index: int, bayer: npt.NDArray[Any], ir: npt.NDArray[Any]) -> None:
        for plane, data in (("bayer", bayer), ("ir", ir)):
            file, start, frame_bytes = self._files[plane]
            view = memoryview(np.ascontiguousarray(data)).cast("B")
            offset = start + index * frame_bytes
            with self._locks[plane], named_errors(file.name):
                while view:
                    written = os.pwrite(file.fileno(), view, offset)
                    view, offset = view[written:], offset + written

    def close(self) -> None:
        files, self._files = self._files, {}
        _close_all([(file.name, file.close) for file, _, _ in files.values()])


class TiffSink:
    """One multi-page TIFF per plane, a page per frame."""

    in_order = True

    def __init__(self, staging: Staging, out: Path, stem: str, count: int, shape: tuple[int, int], dtype: Any) -> None:
        import tifffile

        self._writers: dict[str, tifffile.TiffWriter] = {}
        self._paths: dict[str, Path] = {}
        for plane, name in stack_names(stem, "tiff").items():
            frame_shape = plane_shapes(*shape)[plane]
            data_bytes = count * frame_shape[0] * frame_shape[1] * np.dtype(dtype).itemsize
            # Classic TIFF offsets stop at 4 GiB; leave room for the page headers.
            bigtiff = data_bytes > 2**32 - 2**26
            path = self._paths[plane] = staging.temporary(out / name)
            with named_errors(path):
                self._writers[plane] = tifffile.TiffWriter(path, bigtiff=bigtiff)

    def write(self, index: int, bayer: npt.NDArray[Any], ir: npt.NDArray[Any]) -> None:
        for plane, data in (("bayer", bayer), ("ir", ir)):
            with named_errors(self._paths[plane]):
                self._writers[plane].write(data, photometric="minisblack", contiguous=True, metadata=None)

    def close(self) -> None:
        writers, self._writers = self._writers, {}
        _close_all([(self._paths[plane], writer.close) for plane, writer in writers.items()])


def _close_all(closers: list[tuple[str | os.PathLike[str], Any]]) -> None:
    """Calls every close, each of its file's errors named; raises the first."""
    failure: OSError | None = None
    for path, close in closers:
        try:
            with named_errors(path):
                close()
        except OSError as error:
            failure = failure or error
    if failure is not None:
        raise failure


def ascii_text(text: str) -> str:
    """Text as a TIFF ASCII tag may hold it, 7-bit and printable: the name's
    bytes (as the filesystem has them), every one outside printable ASCII,
    and % itself, written %XX as in a URL, so that the original bytes can be
    read back (urllib.parse.unquote_to_bytes)."""
    from urllib.parse import quote_from_bytes

    safe = "".join(chr(c) for c in range(0x20, 0x7F) if chr(c) != "%")
    return quote_from_bytes(os.fsencode(text), safe=safe)


def write_dng(path: Path, plane: npt.NDArray[Any], rendering: Rendering, origin: Origin, cfa: bool) -> None:
    """A DNG of one plane: the Bayer plane as a B G / G R CFA image, or the IR
    plane as a monochrome linear image."""
    with named_errors(path):
        _write_dng(path, plane, rendering, origin, cfa)
        _add_exif_ifd(path, origin)


def _write_dng(path: Path, plane: npt.NDArray[Any], rendering: Rendering, origin: Origin, cfa: bool) -> None:
    import tifffile

    tag, t = tifffile.TIFF.TAGS, tifffile.DATATYPE
    tags: list[tuple[int, Any, int, Any, bool]] = [
        (tag["DNGVersion"], t.BYTE, 4, (1, 4, 0, 0), True),
        (tag["DNGBackwardVersion"], t.BYTE, 4, (1, 1, 0, 0), True),
        (tag["UniqueCameraModel"], t.ASCII, 0, "RGB-IR sensor via rgbir-remosaic", True),
        (tag["OriginalRawFileName"], t.ASCII, 0, ascii_text(origin.name), True),
        (_EXIF_PLACEHOLDER, t.LONG, 1, (0,), True),  # made the ExifTag by _add_exif_ifd
        (tag["BlackLevel"], t.LONG, 1, (rendering.black_level,), True),
        (tag["WhiteLevel"], t.LONG, 1, (rendering.white_level,), True),
    ]
    if cfa:
        matrix = [v for row in _XYZ_TO_LINEAR_SRGB for x in row for v in (round(x * 10000), 10000)]
        tags += [
            (tag["CFARepeatPatternDim"], t.SHORT, 2, (2, 2), True),
            (tag["CFAPattern"], t.BYTE, 4, (2, 1, 1, 0), True),  # B G / G R (0 red, 1 green, 2 blue)
            (tag["CFAPlaneColor"], t.BYTE, 3, (0, 1, 2), True),
            (tag["CFALayout"], t.SHORT, 1, (1,), True),
            (tag["BlackLevelRepeatDim"], t.SHORT, 2, (1, 1), True),
            (tag["ColorMatrix1"], t.SRATIONAL, 9, matrix, True),
            (tag["CalibrationIlluminant1"], t.SHORT, 1, (_ILLUMINANT_D65,), True),
            (tag["AsShotNeutral"], t.RATIONAL, 3, (1, 1, 1, 1, 1, 1), True),
        ]
    tifffile.imwrite(
        path,
        plane,
        photometric=tifffile.PHOTOMETRIC.CFA if cfa else tifffile.PHOTOMETRIC.LINEAR_RAW,
        subfiletype=0,
        software=ascii_text(rendering.software),
        datetime=origin.timestamp,
        metadata=None,
        extratags=tags,
    )


def _add_exif_ifd(path: Path, origin: Origin) -> None:
    """Appends an Exif IFD with the capture time and points IFD0's ExifTag at
    it: raw developers sort by DateTimeOriginal, which belongs there, and read
    DateTime as the time the file was last changed."""
    import struct

    import tifffile

    with tifffile.TiffFile(path) as tiff:
        if tiff.byteorder != "<" or tiff.is_bigtiff:
            raise ValueError(f"{path}: expected a little-endian classic TIFF")
        entry = tiff.pages.first.tags[_EXIF_PLACEHOLDER].offset
    captured = origin.timestamp.encode("ascii") + b"\0"
    with open(path, "r+b") as file:
        end = file.seek(0, os.SEEK_END)
        ifd = end + end % 2  # IFDs start on a word boundary
        strings = ifd + 2 + 2 * 12 + 4
        entries = [
            struct.pack("<HHI4s", tifffile.TIFF.TAGS["ExifVersion"], tifffile.DATATYPE.UNDEFINED, 4, b"0231"),
            struct.pack("<HHII", tifffile.TIFF.TAGS["DateTimeOriginal"], tifffile.DATATYPE.ASCII, len(captured), strings),
        ]
        file.write(b"\0" * (ifd - end) + struct.pack("<H", len(entries)) + b"".join(entries) + struct.pack("<I", 0))
        file.write(captured)
        file.seek(entry)
        file.write(struct.pack("<HHII", tifffile.TIFF.TAGS["ExifTag"], tifffile.DATATYPE.LONG, 1, ifd))


def stretched_for_png(plane: npt.NDArray[Any], rendering: Rendering) -> npt.NDArray[Any]:
    """The plane stretched from the black level to the white level over the full
    range of 8 bits (for --bits 8 or fewer) or 16 bits, clipped outside it."""
    top = 255 if rendering.bits <= 8 else 65535
    span = rendering.white_level - rendering.black_level
    # At most 65535 * 65535 + 32767: uint32 holds every step.
    scaled = np.clip(plane, rendering.black_level, rendering.white_level).astype(np.uint32)
    scaled -= rendering.black_level
    scaled *= top
    scaled += span // 2
    scaled //= span
    result: npt.NDArray[Any] = scaled.astype(np.uint8 if top == 255 else np.uint16)
    return result


def write_png(path: Path, picture: npt.NDArray[Any], compress_level: int = 6) -> None:
    """A grey (2-D) or RGB (3-D) picture of 8- or 16-bit samples as a PNG."""
    from PIL import Image

    # Pillow infers the type from the name, which is a temporary one.
    with named_errors(path):
        Image.fromarray(picture).save(path, format="PNG", compress_level=compress_level)


class FrameFileSink:
    """A DNG or PNG file per frame and plane."""

    in_order = False

    def __init__(
        self, staging: Staging, out: Path, stem: str, count: int, extension: str, rendering: Rendering, origin: Origin
    ) -> None:
        self._staging = staging
        self._origin = origin
        self._paths = {plane: [out / name for name in names] for plane, names in frame_names(stem, extension, count).items()}
        self._extension = extension
        self._rendering = rendering

    def write(self, index: int, bayer: npt.NDArray[Any], ir: npt.NDArray[Any]) -> None:
        for plane, data in (("bayer", bayer), ("ir", ir)):
            path = self._staging.temporary(self._paths[plane][index])
            if self._extension == "dng":
                write_dng(path, data, self._rendering, self._origin, cfa=plane == "bayer")
            else:
                write_png(path, stretched_for_png(data, self._rendering), compress_level=1)

    def close(self) -> None:
        pass


def output_paths(kind: str, out: Path, stem: str, count: int) -> list[Path]:
    """Every file an output kind writes for one input."""
    if kind in ("npy", "tiff"):
        return [out / name for name in stack_names(stem, kind).values()]
    return [out / name for names in frame_names(stem, kind, count).values() for name in names]


def open_sink(
    kind: str, staging: Staging, out: Path, stem: str, count: int, shape: tuple[int, int], dtype: Any,
    rendering: Rendering, origin: Origin,
) -> Sink:
    if kind == "npy":
        return NpySink(staging, out, stem, count, shape, dtype)
    if kind == "tiff":
        return TiffSink(staging, out, stem, count, shape, dtype)
    return FrameFileSink(staging, out, stem, count, kind, rendering, origin)
