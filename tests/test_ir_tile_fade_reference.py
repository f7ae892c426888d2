"""The tile-fade highlight rule's NumPy reference (raw samples and Bayer
sites): where a sample's window holds no clipped sample it keeps today's plain
formula, the amount fades with the tiles' clipped share, a clipped sample never
drops below its corrected neighbours, a blown lamp that glows in the infrared
stays neutral, and the arithmetic is the documented integer one for both dtypes
(checked against a sample-by-sample statement of the definition with exact
fractions)."""

from fractions import Fraction

import numpy as np
import pytest
import tavimor_rgbir_remosaic as rr
from ir_correction_reference import (
    bayer_sites,
    corrected_raw,
    corrected_raw_tile_fade,
    raw_sites,
    subtract_ir_reference,
    subtract_ir_tile_fade_reference,
)

BGGI = rr.RGBIR_FORMAT.BGGI  # no shift: raw (0, 0) is B, I samples at odd rows and columns
ORDERS = list(rr.RGBIR_FORMAT.__members__.values())


def raw_frame(order, height, width, dtype, seed, clipped_share):
    """Random samples below saturation, some colour samples clipped, I samples random too."""
    rng = np.random.default_rng(seed)
    top = int(np.iinfo(dtype).max)
    frame = rng.integers(0, top, (height, width)).astype(dtype)
    frame[rng.random((height, width)) < clipped_share] = top
    return frame


def plain(frame, order, gains, black):
    """Today's rule on the frame with its colour samples lowered below saturation (I samples as
    they are): the plain formula everywhere."""
    top = int(np.iinfo(frame.dtype).max)
    colour = raw_sites(frame, order, gains)[3]
    return corrected_raw(np.where(colour, np.minimum(frame, top - 1), frame), order, gains, black_level=black)


def far_from_clipping(clipped):
    """Positions whose tiles within 2 tile rows and columns hold no clipped sample:
    outside every window that a clipped sample's tiles belong to."""
    rows, cols = -(-clipped.shape[0] // 4), -(-clipped.shape[1] // 4)
    padded = np.zeros((rows * 4, cols * 4), bool)
    padded[: clipped.shape[0], : clipped.shape[1]] = clipped
    tiles = padded.reshape(rows, 4, cols, 4).any(axis=(1, 3))
    near = np.zeros_like(tiles)
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            near[max(dy, 0) : rows + min(dy, 0), max(dx, 0) : cols + min(dx, 0)] |= \
                tiles[max(-dy, 0) : rows + min(-dy, 0), max(-dx, 0) : cols + min(-dx, 0)]
    return ~np.repeat(np.repeat(near, 4, axis=0), 4, axis=1)[: clipped.shape[0], : clipped.shape[1]]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_where_the_window_holds_no_clipped_sample_the_plain_formula_holds(order, dtype):
    gains, top = (0.9, 0.6, 0.75), int(np.iinfo(dtype).max)
    black = top // 32
    frame = raw_frame(order, 30, 44, dtype, int(order), 0.0)
    np.testing.assert_array_equal(corrected_raw_tile_fade(frame, order, gains, black),
                                  corrected_raw(frame, order, gains, black))
    frame[2:6, 3:9] = top  # a blown patch near the top-left corner, I samples too
    frame[25, 40] = top  # and one clipped sample: sparse clipping leaves its neighbours alone
    got = corrected_raw_tile_fade(frame, order, gains, black)
    expected = plain(frame, order, gains, black)
    colour = raw_sites(frame, order, gains)[3]
    far = far_from_clipping(colour & (frame[:, :] >= top) & (np.arange(30)[:, None] < 10))
    assert far.sum() > 500
    np.testing.assert_array_equal(got[far & (frame < top)], expected[far & (frame < top)])
    bayer, ir = rr.rgbir_remosaic(frame, order)
    got = subtract_ir_tile_fade_reference(bayer, ir, order, gains, black)
    expected = subtract_ir_reference(np.minimum(bayer, top - 1), ir, order, gains, black)
    far = far_from_clipping((bayer >= top) & (np.arange(30)[:, None] < 12))
    np.testing.assert_array_equal(got[far & (bayer < top)], expected[far & (bayer < top)])
    assert got.dtype == dtype


# Every 4 x 4 tile of a flat BGGI frame (colour 1000, IR 400) with the same m of
# its 12 colour samples clipped: every tile's neighbourhood counts N = 9 m of 108.
# The neutral fade runs from n0 = 37 to n1 = 108, w = floor((64 (108 - N) + 35) / 71);
# the excess fade from 10 to 64, e = floor((64 (64 - N) + 27) / 54), at most w.
# With gains (1, 0.5, 0.5) an R sample's full amount is 400 and the neutral one
# 200: R takes round(200 (w + e) / 64), G and B round(200 w / 64).
CLIPPED_IN_TILE = [(0, 2), (2, 0), (0, 0), (2, 2), (0, 1), (0, 3), (1, 0), (1, 2), (2, 1), (2, 3), (3, 0), (3, 2)]


@pytest.mark.parametrize("clipped_per_tile, r_amount, g_amount", [
    (1, 400, 200),  # N = 9: below both fades, every sample its own full amount
    (3, 338, 200),  # N = 27: w = 64, e = 44: 3.125 x 108 = 337.5, a half rounded up
    (5, 250, 178),  # N = 45: w = 57, e = 23: 250; 178.125
    (8, 100, 100),  # N = 72: w = 32, e = 0: the neutral amount, faded
    (10, 50, 50),  # N = 90: w = 16
    (12, 0, 0),  # N = 108: nothing taken, the samples keep their values
])
def test_amount_fades_with_the_clipped_share_of_the_tiles(clipped_per_tile, r_amount, g_amount):
    frame = np.full((16, 20), 1000, np.uint16)
    frame[1::2, 1::2] = 400
    for y, x in CLIPPED_IN_TILE[:clipped_per_tile]:
        frame[y::4, x::4] = 4095
    got = corrected_raw_tile_fade(frame, BGGI, (1.0, 0.5, 0.5), saturation=4095)
    assert set(np.unique(got[0::4, 2::4])) == {4095 - r_amount}  # R, clipped for every m
    unclipped_g = got[3::4, 2::4] if clipped_per_tile < 12 else None  # the G at (3, 2), clipped only at m = 12
    if unclipped_g is not None:
        assert set(np.unique(unclipped_g)) == {1000 - g_amount}
    np.testing.assert_array_equal(got[1::2, 1::2], frame[1::2, 1::2])  # I samples as they are


@pytest.mark.parametrize("where", ["raw", "bayer"])
def test_clipped_sample_never_falls_below_its_corrected_neighbours(where):
    # R leaks most: all of its amount (2700) taken from the saturation level would put it
    # 1805 below the corrected G beside it (3200): a cyan dot.
    gains = (0.9, 0.1, 0.1)
    frame = np.full((16, 16), 3500, np.uint16)
    frame[1::2, 1::2] = 3000
    frame[4, 6] = 4095  # an R sample of BGGI
    if where == "raw":
        got = corrected_raw_tile_fade(frame, BGGI, gains, saturation=4095)
        assert got[4, 6] == 3500 - 300 and got[4, 5] == 3500 - 300
    else:
        bayer, ir = rr.rgbir_remosaic(frame, BGGI)
        bayer[5, 5] = 4095  # an R site of the Bayer plane
        got = subtract_ir_tile_fade_reference(bayer, ir, BGGI, gains, saturation=4095)
        assert got[5, 5] == int(got[4:7, 4:7][np.arange(9).reshape(3, 3) != 4].max())
        assert got[5, 5] > 4095 - 2700


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("order", [rr.RGBIR_FORMAT.GIBG, rr.RGBIR_FORMAT.IGGB], ids=lambda o: o.name)
def test_blown_lamp_glowing_in_the_infrared_stays_neutral(order, dtype):
    cv2 = pytest.importorskip("cv2")
    top = int(np.iinfo(dtype).max)
    black = top // 16
    height, width = 64, 72
    g = rr.order_geometry(order)
    y, x = np.ogrid[:height, :width]
    r2 = (y - 32) ** 2 + (x - 36) ** 2
    frame = np.full((height, width), top // 3, dtype)
    ir = np.clip(top * 1.5 * np.exp(-r2 / 400.0), 0, top).astype(dtype)  # the halo clips the I samples too
    frame[g.ir_row :: 2, g.ir_col :: 2] = ir[g.ir_row :: 2, g.ir_col :: 2]
    frame[r2 <= 20**2] = top
    gains = (0.5, 0.3, 0.4)
    bayer, ir_plane = rr.rgbir_remosaic(frame, order)
    # The lamp's inner disc (8 samples in from its rim) on the Bayer plane, which holds the
    # frame moved by the order's shifts.
    by, bx = np.ogrid[:height, :width]
    inner = (by - g.row_shift - 32) ** 2 + (bx - g.col_shift - 36) ** 2 <= 12**2
    for plane in (rr.rgbir_remosaic(corrected_raw_tile_fade(frame, order, gains, black), order)[0],
                  subtract_ir_tile_fade_reference(bayer, ir_plane, order, gains, black)):
        rgb = cv2.cvtColor(plane, cv2.COLOR_BayerBGGR2RGB).astype(np.float64)[inner] - black
        assert float(np.max((rgb.max(axis=-1) - rgb.min(axis=-1)) / rgb.max(axis=-1))) <= 0.03
    # Its middle, whose tiles are all clipped, keeps its values.
    middle = r2 <= 4**2
    np.testing.assert_array_equal(corrected_raw_tile_fade(frame, order, gains, black)[middle], frame[middle])


def half_up(value: Fraction) -> int:
    return int((value + Fraction(1, 2)).__floor__())


def by_definition(c, ir4, gain, neutral_gain, colour, sat, black, per_tile):
    """The documented rule sample by sample, in exact fractions."""
    height, width = c.shape
    rows, cols = -(-height // 4), -(-width // 4)
    clipped = [[bool(colour[y, x] and c[y, x] >= sat) for x in range(width)] for y in range(height)]
    in_tile = [[sum(clipped[y][x] for y in range(4 * a, min(4 * a + 4, height))
                    for x in range(4 * b, min(4 * b + 4, width))) for b in range(cols)] for a in range(rows)]
    def tile_weight(a, b, start, end):  # the fade from start to end per cent of the 9 tiles' colour positions
        n0, n1 = 9 * per_tile * start // 100, 9 * per_tile * end // 100
        n = sum(in_tile[min(max(a + i, 0), rows - 1)][min(max(b + j, 0), cols - 1)]
                for i in (-1, 0, 1) for j in (-1, 0, 1))
        return min(max(Fraction(64 * (n1 - n) + (n1 - n0) // 2, n1 - n0).__floor__(), 0), 64)

    def bilinear(p, tiles):
        own, pos = p // 4, p % 4
        other = min(max(own - 1 if pos < 2 else own + 1, 0), tiles - 1)
        share = Fraction((5, 7, 7, 5)[pos], 8)
        return ((own, share), (other, 1 - share))

    def full(y, x, k=None):
        k = int(gain[y, x]) if k is None else k
        return half_up(Fraction(k * max(int(ir4[y, x]) - 4 * black, 0), 1 << 14))

    def faded(y, x):
        neutral, excess = (sum(sy * sx * tile_weight(a, b, *fade) for a, sy in bilinear(y, rows)
                               for b, sx in bilinear(x, cols)) / 64 for fade in ((35, 100), (10, 60)))
        own, grey = full(y, x), full(y, x, neutral_gain)
        return half_up(grey * neutral + (own - grey) * min(neutral, excess))

    def unclipped(y, x):
        return max(black, int(c[y, x]) - faded(y, x))

    out = c.copy()
    for y in range(height):
        for x in range(width):
            if not colour[y, x]:
                continue
            if not clipped[y][x]:
                out[y, x] = unclipped(y, x)
                continue
            amount = faded(y, x)
            if amount == 0:
                continue
            around = [unclipped(yy, xx) for yy, xx in
                      ((min(max(y + i, 0), height - 1), min(max(x + j, 0), width - 1))
                       for i in (-1, 0, 1) for j in (-1, 0, 1) if (i, j) != (0, 0))
                      if colour[yy, xx] and not clipped[yy][xx]]
            out[y, x] = max(black, sat - amount, *around)
    return out


@pytest.mark.parametrize("dtype, seed, gains", [
    (np.uint8, 1, (0.9, 0.6, 0.75)),
    (np.uint8, 2, (3.99, 0.001, 2.5)),  # the largest gain: 16343 / 4096
    (np.uint16, 3, (0.5, 0.3, 0.4)),
    (np.uint16, 4, (3.99, 3.99, 3.99)),  # IR up to 65535 times the largest gain
])
@pytest.mark.parametrize("where", ["raw", "bayer"])
def test_integer_arithmetic_is_the_documented_one(where, dtype, seed, gains):
    top = int(np.iinfo(dtype).max)
    frame = raw_frame(rr.RGBIR_FORMAT.GRIG, 13, 18, dtype, seed, 0.3)
    black = top // 20
    if where == "raw":
        got = corrected_raw_tile_fade(frame, rr.RGBIR_FORMAT.GRIG, gains, black)
        c, ir4, gain, colour, sat = raw_sites(frame, rr.RGBIR_FORMAT.GRIG, gains, black)
        per_tile = 12
    else:
        bayer, ir = rr.rgbir_remosaic(frame, rr.RGBIR_FORMAT.GRIG)
        got = subtract_ir_tile_fade_reference(bayer, ir, rr.RGBIR_FORMAT.GRIG, gains, black)
        c, ir4, gain, sat = bayer_sites(bayer, ir, rr.RGBIR_FORMAT.GRIG, gains, black)
        colour, per_tile = np.ones(c.shape, bool), 16
    assert got.dtype == dtype
    neutral_gain = min(int(np.floor(k * 4096 + 0.5)) for k in gains)
    np.testing.assert_array_equal(got, by_definition(c, ir4, gain, neutral_gain, colour, sat, black, per_tile))
