"""The remosaic as a careful NumPy user would write it: vectorised, no Python
loop over pixels.

Two formulations of the same result:

- `numpy_remosaic`, the peer the benchmark times: it works in bands of rows
  so that everything a band touches stays in cache. Each band gathers its
  bordered rows into a small reused scratch plane (slices for the interior,
  a handful of single rows and columns for the mirrored border), copies the
  window into the Bayer plane, computes the interpolated sites with strided
  views and in-place ufuncs (`out=`) in a wider integer type, and takes its
  share of the IR plane while those raw rows are still in cache.
- `numpy_remosaic_simple`, the direct closed form: gather the whole bordered
  plane with one fancy index, widen it, and compute the interpolated sites on
  strided slices. Short and obviously right, and several times slower; the
  benchmark can time it too (--old-peer) to show what the careful version
  buys.

Frames must be at least 4 x 4 (smaller frames have samples that depend on
border cells with no defined value).
"""

import sys

import numpy as np

# Filter order -> (col_shift, row_shift, ir_col, ir_row).
PATTERNS = {
    "BGGI": (0, 0, 1, 1),
    "GIRG": (0, 1, 1, 0),
    "RGGI": (0, 2, 1, 1),
    "GRIG": (1, 0, 0, 1),
    "IGGB": (1, 1, 0, 0),
    "GBIG": (1, 2, 0, 1),
    "GIBG": (2, 1, 1, 0),
}
# Raw index of the first working cells, before the mirrored run begins.
HEADS = {0: [2, 1], 1: [1, 0, 3], 2: [0, 1, 2, 1]}

# Interpolated sites: (row phase, column phase, neighbour offsets). Raw R
# sites become the mean of the four B cells two away; raw I sites become the
# mean of the two diagonal R cells.
_CROSS = ((0, -2), (0, 2), (2, 0), (-2, 0))
_RISING = ((1, -1), (-1, 1))
_FALLING = ((-1, -1), (1, 1))
SITES = (
    (0, 2, _CROSS),
    (2, 0, _CROSS),
    (1, 1, _RISING),
    (1, 3, _FALLING),
    (3, 1, _FALLING),
    (3, 3, _RISING),
)
# Working-plane phases (row, column modulo 4) that the sites read: B cells
# at (0, 0) and (2, 2), R cells at (0, 2) and (2, 0); Bayer (y, x) is working
# cell (y + 2, x + 2).
NEIGHBOUR_PHASES = ((0, 0), (2, 2), (0, 2), (2, 0))
# Sums of two or four samples fit in the next wider unsigned type.
_WIDE = {np.dtype(np.uint8): np.dtype(np.uint16), np.dtype(np.uint16): np.dtype(np.uint32)}

# A band's working rows take about this many bytes, so that they, the
# Bayer rows written from them and the per-phase cells stay in a core's L2
# cache; smaller bands pay more in per-call overhead than they save.
BAND_BYTES = 1 << 20


def band_rows(width, itemsize):
    """Bayer rows per band: a multiple of 4, so every band starts on the
    same phase of the tile."""
    return max(16, BAND_BYTES // (width * itemsize) // 4 * 4)


def border_index(length, shift):
    """Raw index of working cells 0 .. length + 3 along one axis."""
    t = np.arange(length + 4) - 2 - shift
    t = np.abs(t)
    t = np.where(t > length - 1, 2 * (length - 1) - t, t)
    head = HEADS[shift]
    t[: len(head)] = head
    return t


def numpy_remosaic_simple(raw, order):
    col_shift, row_shift, ir_col, ir_row = PATTERNS[order]
    height, width = raw.shape
    plane = raw[np.ix_(border_index(height, row_shift), border_index(width, col_shift))]
    wide = plane.astype(np.uint32)
    bayer = plane[2:-2, 2:-2].copy()

    def cells(dy, dx, y0, x0):
        return wide[2 + y0 + dy : height + 2 + dy : 4, 2 + x0 + dx : width + 2 + dx : 4]

    def fill(y0, x0, offsets):
        target = bayer[y0::4, x0::4]
        total = sum(cells(dy, dx, y0, x0)[: target.shape[0], : target.shape[1]] for dy, dx in offsets)
        target[...] = total >> (2 if len(offsets) == 4 else 1)

    for y0, x0, offsets in SITES:
        fill(y0, x0, offsets)
    ir = raw[ir_row::2, ir_col::2][: height // 2, : width // 2].copy()
    return bayer, ir


class _Scratch:
    """Reused per-band buffers for one (dtype, width, band height)."""

    def __init__(self, dtype, width, band):
        wide = _WIDE[np.dtype(dtype)]
        # Working rows of one band: its Bayer rows plus two above and below.
        self.plane = np.empty((band + 4, width + 4), dtype)
        # The band's B and R cells, one contiguous widened array per phase.
        shape = ((band + 7) // 4, (width + 7) // 4)
        self.cells = {phase: np.empty(shape, wide) for phase in NEIGHBOUR_PHASES}
        # Sums for one site class of a full band.
        self.sums = np.empty(((band + 3) // 4) * ((width + 3) // 4), wide)


# A few scratch sets, kept between calls as a stream of frames would; the
# oldest goes when a new shape arrives. Not shared safely between threads.
_SCRATCH = {}
_SCRATCH_LIMIT = 4


def _scratch(dtype, width, band):
    key = (np.dtype(dtype), width, band)
    found = _SCRATCH.get(key)
    if found is None:
        if len(_SCRATCH) >= _SCRATCH_LIMIT:
            del _SCRATCH[next(iter(_SCRATCH))]
        found = _SCRATCH[key] = _Scratch(dtype, width, band)
    return found


def numpy_remosaic(raw, order, band=None, out=None):
    """Returns (bayer, ir); with `out`, writes into that pair of C-contiguous
    arrays of the frame's dtype, shaped (H, W) and (H // 2, W // 2)."""
    if raw.ndim != 2 or raw.dtype not in _WIDE:
        raise ValueError("expected a 2-D uint8 or uint16 frame")
    if band is None:
        band = band_rows(raw.shape[1], raw.itemsize)
    if band % 4 or band <= 0:
        raise ValueError("band must be a positive multiple of 4")
    col_shift, row_shift, ir_col, ir_row = PATTERNS[order]
    height, width = raw.shape
    rows = border_index(height, row_shift)
    cols = border_index(width, col_shift)
    wide = _WIDE[raw.dtype]
    band = min(band, (height + 3) // 4 * 4)
    scratch = _scratch(raw.dtype, width, band)
    if out is None:
        bayer = np.empty((height, width), raw.dtype)
        ir = np.empty((height // 2, width // 2), raw.dtype)
    else:
        bayer, ir = out
        for plane, shape in ((bayer, (height, width)), (ir, (height // 2, width // 2))):
            if plane.shape != shape or plane.dtype != raw.dtype or not plane.flags.c_contiguous:
                raise ValueError(f"out planes must be C-contiguous {raw.dtype} arrays of shape {shape}")

    # Working columns: the raw frame sits at 2 + col_shift; the few columns
    # before and after it are copies of working columns inside it.
    left = 2 + col_shift
    edge_cols = [(j, cols[j] + left) for j in range(left)]
    edge_cols += [(j, cols[j] + left) for j in range(left + width, width + 4)]
    # Working rows whose raw row is raw[i - top]; the others are mirrored.
    top = 2 + row_shift
    inner_lo, inner_hi = top, top + height

    # With an even width each pair of samples is one wider integer; on a
    # little-endian machine the IR sample is its low or high half, which a
    # contiguous cast (or shift) extracts faster than a strided copy.
    pairs = None
    if width % 2 == 0 and raw.flags.c_contiguous and sys.byteorder == "little":
        pairs = raw.view(wide)[ir_row::2]
        half_bits = 8 * raw.itemsize * ir_col
    ir_rows = raw[ir_row::2, ir_col::2]
    for y0 in range(0, height, band):
        y1 = min(y0 + band, height)
        n = y1 - y0
        plane = scratch.plane[: n + 4]
        # Working rows y0 .. y1 + 3 feed Bayer rows y0 .. y1 - 1.
        lo, hi = max(y0, inner_lo), min(y1 + 4, inner_hi)
        plane[lo - y0 : hi - y0, left : left + width] = raw[lo - top : hi - top]
        for i in (*range(y0, lo), *range(hi, y1 + 4)):
            plane[i - y0, left : left + width] = raw[rows[i]]
        for j, src in edge_cols:
            plane[:, j] = plane[:, src]

        out = bayer[y0:y1]
        np.copyto(out, plane[2 : n + 2, 2 : width + 2])
        # One strided pass per neighbour phase; every sum after it reads
        # contiguous rows.
        cells = {}
        for py, px in NEIGHBOUR_PHASES:
            src = plane[py::4, px::4]
            cells[py, px] = scratch.cells[py, px][: src.shape[0], : src.shape[1]]
            np.copyto(cells[py, px], src)
        for sy, sx, offsets in SITES:
            target = out[sy::4, sx::4]
            if target.size == 0:
                continue
            ra, rc = target.shape
            total = scratch.sums[: target.size].reshape(target.shape)
            views = []
            for dy, dx in offsets:
                qy, qx = sy + 2 + dy, sx + 2 + dx
                views.append(cells[qy % 4, qx % 4][qy // 4 : qy // 4 + ra, qx // 4 : qx // 4 + rc])
            np.add(views[0], views[1], out=total)
            for view in views[2:]:
                np.add(total, view, out=total)
            np.right_shift(total, len(offsets) // 2, out=target, casting="same_kind")

        # This band's IR rows, while its raw rows are in cache.
        a0, a1 = y0 // 2, min(y1 // 2, height // 2)
        if pairs is None:
            np.copyto(ir[a0:a1], ir_rows[a0:a1, : width // 2])
        else:
            np.right_shift(pairs[a0:a1], half_bits, out=ir[a0:a1], casting="unsafe")
    return bayer, ir
