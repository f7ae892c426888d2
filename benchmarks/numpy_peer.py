"""The remosaic as a careful NumPy user would write it: vectorised, no Python
loop over pixels.

Two formulations of the same result:

- `numpy_remosaic`, the peer the benchmark times: it works in bands of rows
  so that everything a band touches stays in cache, and builds no bordered
  plane. Each band copies its Bayer rows straight from the raw frame (a
  slice, plus a few single rows and columns through the border's index maps),
  gathers the B and R cells that the interpolation reads into four small
  reused arrays of a wider integer type, one per phase of the tile, computes
  the interpolated sites from those with in-place ufuncs (`out=`) on
  contiguous rows, and takes its share of the IR plane while those raw rows
  are still in cache.
- `numpy_remosaic_simple`, the direct closed form: gather the whole bordered
  plane with one fancy index, widen it, and compute the interpolated sites on
  strided slices. Short and obviously right, and several times slower; the
  benchmark can time it too (--old-peer) to show what the careful version
  buys.

Frames must be at least 4 x 4: the peer takes every frame through the
border's index maps and does not model the cells that frames below the
kernel's minimum size (kernel/include/working_plane.h) read as 0.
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

# A band's raw rows take about this many bytes, so that they, the Bayer
# rows written from them and the per-phase cells stay in a core's L2 cache;
# smaller bands pay more in per-call overhead than they save.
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

    # Working cell (i, j) is raw[rows[i], cols[j]]. Inside the raw region
    # that is raw[i - top, j - left], a plain slice; only the few rows and
    # columns of the mirrored border need the index maps.
    top, left = 2 + row_shift, 2 + col_shift

    def gather(dst, i0, j0, step):
        """dst[a, c] := working cell (i0 + step * a, j0 + step * c)."""
        nr, nc = dst.shape
        a_lo = min(nr, max(0, -(-(top - i0) // step)))
        a_hi = min(nr, max(a_lo, -(-(top + height - i0) // step)))
        c_lo = min(nc, max(0, -(-(left - j0) // step)))
        c_hi = min(nc, max(c_lo, -(-(left + width - j0) // step)))
        r0, q0 = i0 + step * a_lo - top, j0 + step * c_lo - left
        inner_rows = slice(r0, r0 + step * (a_hi - a_lo), step)
        if c_lo < c_hi:
            dst[a_lo:a_hi, c_lo:c_hi] = raw[inner_rows, q0 : q0 + step * (c_hi - c_lo) : step]
        for c in (*range(c_lo), *range(c_hi, nc)):
            dst[a_lo:a_hi, c] = raw[inner_rows, cols[j0 + step * c]]
        for a in (*range(a_lo), *range(a_hi, nr)):
            dst[a] = raw[rows[i0 + step * a], cols[j0 : j0 + step * nc : step]]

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
        # Bayer rows y0 .. y1 - 1 are working rows y0 + 2 .. y1 + 1; their
        # neighbours reach working rows y0 .. y1 + 3.
        out = bayer[y0:y1]
        gather(out, y0 + 2, 2, 1)
        # One strided gather per neighbour phase, widened; every sum after
        # it reads contiguous rows.
        cells = {}
        for py, px in NEIGHBOUR_PHASES:
            shape = ((n + 7 - py) // 4, (width + 7 - px) // 4)
            cells[py, px] = scratch.cells[py, px][: shape[0], : shape[1]]
            gather(cells[py, px], y0 + py, px, 4)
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
