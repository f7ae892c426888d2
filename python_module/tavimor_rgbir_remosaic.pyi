"""Type stubs for the tavimor_rgbir_remosaic extension module."""

from collections.abc import Sequence
from typing import Any, ClassVar, NamedTuple, overload, type_check_only

import numpy as np
import numpy.typing as npt

__version__: str

# pybind11 creates its classes with a metaclass of its own; no module
# exports it, so it is described here without a runtime counterpart.
@type_check_only
class _Pybind11Type(type): ...

class RGBIR_FORMAT(metaclass=_Pybind11Type):
    """The 2x2 filter order at a raw frame's top-left corner."""

    BGGI: ClassVar[RGBIR_FORMAT]
    GIRG: ClassVar[RGBIR_FORMAT]
    RGGI: ClassVar[RGBIR_FORMAT]
    GRIG: ClassVar[RGBIR_FORMAT]
    IGGB: ClassVar[RGBIR_FORMAT]
    GBIG: ClassVar[RGBIR_FORMAT]
    GIBG: ClassVar[RGBIR_FORMAT]
    __members__: ClassVar[dict[str, RGBIR_FORMAT]]

    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

BGGI: RGBIR_FORMAT
GIRG: RGBIR_FORMAT
RGGI: RGBIR_FORMAT
GRIG: RGBIR_FORMAT
IGGB: RGBIR_FORMAT
GBIG: RGBIR_FORMAT
GIBG: RGBIR_FORMAT

@overload
def rgbir_remosaic(
    image: npt.NDArray[np.uint8], rgbir_mode: RGBIR_FORMAT
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
@overload
def rgbir_remosaic(
    image: npt.NDArray[np.uint16], rgbir_mode: RGBIR_FORMAT
) -> tuple[npt.NDArray[np.uint16], npt.NDArray[np.uint16]]: ...
@overload
def rgbir_remosaic(
    image: np.ndarray[Any, np.dtype[Any]], rgbir_mode: RGBIR_FORMAT
) -> tuple[np.ndarray[Any, np.dtype[Any]], np.ndarray[Any, np.dtype[Any]]]: ...

@overload
def rgbir_remosaic_into(
    image: npt.NDArray[np.uint8],
    rgbir_mode: RGBIR_FORMAT,
    bayer: npt.NDArray[np.uint8],
    ir: npt.NDArray[np.uint8],
    threads: int = 1,
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
@overload
def rgbir_remosaic_into(
    image: npt.NDArray[np.uint16],
    rgbir_mode: RGBIR_FORMAT,
    bayer: npt.NDArray[np.uint16],
    ir: npt.NDArray[np.uint16],
    threads: int = 1,
) -> tuple[npt.NDArray[np.uint16], npt.NDArray[np.uint16]]: ...
@overload
def rgbir_remosaic_into(
    image: np.ndarray[Any, np.dtype[Any]],
    rgbir_mode: RGBIR_FORMAT,
    bayer: np.ndarray[Any, np.dtype[Any]],
    ir: np.ndarray[Any, np.dtype[Any]],
    threads: int = 1,
) -> tuple[np.ndarray[Any, np.dtype[Any]], np.ndarray[Any, np.dtype[Any]]]: ...

class OrderGeometry(NamedTuple):
    """Where a filter order puts the two planes."""

    row_shift: int
    col_shift: int
    ir_row: int
    ir_col: int

def order_geometry(rgbir_mode: RGBIR_FORMAT) -> OrderGeometry: ...
def simd_path() -> str: ...
def simd_paths() -> tuple[str, ...]: ...

# Taking the infrared out of R, G and B.

class IrGains(NamedTuple):
    """Per-channel infrared gains, r, g, b, measured over `sites` sites."""

    r: float
    g: float
    b: float
    sites: int

# An IrGains, or three real numbers (k_r, k_g, k_b) in a sequence or a 1-D
# array; text and bytes are refused at run time.
_Gains = IrGains | Sequence[float] | npt.NDArray[Any]

@overload
def subtract_ir(
    bayer: npt.NDArray[np.uint8],
    ir: npt.NDArray[np.uint8],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    out: npt.NDArray[np.uint8] | None = None,
    threads: int = 1,
) -> npt.NDArray[np.uint8]: ...
@overload
def subtract_ir(
    bayer: npt.NDArray[np.uint16],
    ir: npt.NDArray[np.uint16],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    out: npt.NDArray[np.uint16] | None = None,
    threads: int = 1,
) -> npt.NDArray[np.uint16]: ...
@overload
def subtract_ir(
    bayer: np.ndarray[Any, np.dtype[Any]],
    ir: np.ndarray[Any, np.dtype[Any]],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    out: np.ndarray[Any, np.dtype[Any]] | None = None,
    threads: int = 1,
) -> np.ndarray[Any, np.dtype[Any]]: ...
def estimate_ir_gains(
    bayer: np.ndarray[Any, np.dtype[np.uint8 | np.uint16]],
    ir: np.ndarray[Any, np.dtype[np.uint8 | np.uint16]],
    rgbir_mode: RGBIR_FORMAT,
    black_level: int = 0,
    saturation: int | None = None,
) -> IrGains: ...

class IrGainMeter(metaclass=_Pybind11Type):
    """The IrGains of frames added one at a time, in constant memory."""

    def __init__(self, rgbir_mode: RGBIR_FORMAT, black_level: int = 0, saturation: int | None = None) -> None: ...
    def add(
        self,
        bayer: np.ndarray[Any, np.dtype[np.uint8 | np.uint16]],
        ir: np.ndarray[Any, np.dtype[np.uint8 | np.uint16]],
    ) -> None: ...
    def gains(self) -> IrGains: ...

@overload
def rgbir_remosaic_corrected(
    image: npt.NDArray[np.uint8],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    *,
    out: tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]] | None = None,
    threads: int = 1,
) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]: ...
@overload
def rgbir_remosaic_corrected(
    image: npt.NDArray[np.uint16],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    *,
    out: tuple[npt.NDArray[np.uint16], npt.NDArray[np.uint16]] | None = None,
    threads: int = 1,
) -> tuple[npt.NDArray[np.uint16], npt.NDArray[np.uint16]]: ...
@overload
def rgbir_remosaic_corrected(
    image: np.ndarray[Any, np.dtype[Any]],
    rgbir_mode: RGBIR_FORMAT,
    gains: _Gains,
    black_level: int = 0,
    saturation: int | None = None,
    *,
    out: tuple[np.ndarray[Any, np.dtype[Any]], np.ndarray[Any, np.dtype[Any]]] | None = None,
    threads: int = 1,
) -> tuple[np.ndarray[Any, np.dtype[Any]], np.ndarray[Any, np.dtype[Any]]]: ...

def order_from_tile(text: str) -> RGBIR_FORMAT: ...
def order_tile(rgbir_mode: RGBIR_FORMAT) -> str: ...

class OrderEstimate(NamedTuple):
    """What a raw frame's own statistics say about its filter order."""

    ir_row: int
    ir_col: int
    candidates: tuple[RGBIR_FORMAT, ...]
    unsupported_corner: bool
    note: str
    means: npt.NDArray[np.float64]
    spreads: npt.NDArray[np.float64]
    clarity: float

def estimate_order(
    image: npt.NDArray[np.uint8] | npt.NDArray[np.uint16],
    black_level: int = 0,
    saturation: int | None = None,
) -> OrderEstimate: ...

def unpack_samples(
    packed: npt.NDArray[np.uint8], packing: str, out: npt.NDArray[np.uint16], shift: int = 0
) -> npt.NDArray[np.uint16]: ...

class Packing(NamedTuple):
    """How a packing stores its samples."""

    bits: int
    pixels: int
    bytes: int
    partial_groups: bool

def packings() -> dict[str, Packing]: ...
