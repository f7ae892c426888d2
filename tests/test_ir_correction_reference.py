"""The NumPy reference of the infrared correction on frames small enough to
work out by hand: the plain formula where nothing is clipped, the fade with
the clip count, a lone highlight, a blown lamp, and frames too small or odd
for the IR plane."""

import numpy as np
import pytest
import tavimor_rgbir_remosaic as rr
from ir_correction_reference import corrected_raw_3x3 as corrected_raw
from ir_correction_reference import subtract_ir_3x3_reference as subtract_ir_reference

BGGI = rr.RGBIR_FORMAT.BGGI  # no shift: raw (0, 0) is B, IR sites at odd rows and columns
IGGB = rr.RGBIR_FORMAT.IGGB  # IR sites at even rows and columns
UNIT_GAINS = (1.0, 1.0, 1.0)  # K = 4096: amount = round(IRi - black)


def flat_raw(order, height, width, colour, ir, dtype=np.uint16):
    g = rr.order_geometry(order)
    frame = np.full((height, width), colour, dtype)
    frame[g.ir_row :: 2, g.ir_col :: 2] = ir
    return frame, g


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("order", list(rr.RGBIR_FORMAT.__members__.values()), ids=lambda o: o.name)
def test_unclipped_frame_takes_the_plain_formula(order, dtype):
    rng = np.random.default_rng(int(order))
    top = int(np.iinfo(dtype).max)
    frame, g = flat_raw(order, 13, 18, 0, top // 4, dtype)
    colour = np.ones(frame.shape, bool)
    colour[g.ir_row :: 2, g.ir_col :: 2] = False
    frame[colour] = rng.integers(0, top, colour.sum())  # all below saturation
    black = top // 32
    k = (0.75, 0.5, 0.25)  # whole 4096ths: IRi - black times k, rounded half up
    got = corrected_raw(frame, order, k, black_level=black)
    layout_gain = np.zeros(frame.shape)
    bayer_rows = (np.arange(13)[:, None] + g.row_shift) % 4
    bayer_cols = (np.arange(18)[None, :] + g.col_shift) % 4
    # G where the row and column parities differ; B where the tile positions agree, R elsewhere.
    layout_gain[:] = np.where((bayer_rows + bayer_cols) % 2 == 1, k[1], np.where(bayer_rows == bayer_cols, k[2], k[0]))
    expected = np.maximum(black, frame - np.floor(layout_gain * (top // 4 - black) + 0.5))
    np.testing.assert_array_equal(got[colour], expected[colour])
    np.testing.assert_array_equal(got[~colour], frame[~colour])
    assert got.dtype == dtype
    np.testing.assert_array_equal(corrected_raw(frame, order, (0, 0, 0)), frame)


def test_fade_follows_the_clip_count_of_the_window():
    # G at (4, 5) of BGGI: its window holds 7 colour sites; clip its neighbours one by one.
    neighbours = [(4, 4), (4, 6), (3, 4), (3, 6), (5, 4), (5, 6)]
    full = 400  # unit gain, IRi = 400
    for clipped, expected_amount in zip(range(7), [full, full, 300, 200, 100, 0, 0]):
        frame, _ = flat_raw(BGGI, 10, 12, 1000, 400)
        for y, x in neighbours[:clipped]:
            frame[y, x] = 65535
        assert corrected_raw(frame, BGGI, UNIT_GAINS)[4, 5] == 1000 - expected_amount, clipped


def test_lone_highlight_is_corrected_from_the_saturation_level():
    frame, _ = flat_raw(BGGI, 8, 8, 100, 40, np.uint8)
    frame[4, 2] = 255  # one R sample clipped
    got = corrected_raw(frame, BGGI, UNIT_GAINS)
    assert got[4, 2] == 255 - 30  # 3/4 of the 40, the most a clipped sample takes
    expected, _ = flat_raw(BGGI, 8, 8, 60, 40, np.uint8)
    expected[4, 2] = 225
    np.testing.assert_array_equal(got, expected)


def test_red_and_blue_clipped_keep_most_of_their_correction():
    frame, _ = flat_raw(BGGI, 12, 12, 3000, 500)
    frame[0::4, 0::2] = frame[2::4, 0::2] = 4095  # every B and R (rows 0 and 2 of the tile, even columns)
    got = corrected_raw(frame, BGGI, (0.5, 0.5, 0.5), saturation=4095)
    # B and R see one clipped sample, themselves, and being clipped take 3/4 of the 250;
    # G sees two: 3/4 of it too.
    expected, _ = flat_raw(BGGI, 12, 12, 3000 - 188, 500)
    expected[0::4, 0::2] = expected[2::4, 0::2] = 4095 - 188
    np.testing.assert_array_equal(got[1:-1, 1:-1], expected[1:-1, 1:-1])
    # Clamped windows count their edge row or column twice: at the top-left corner B sees
    # itself 4 times (a quarter), along the top edge B sees itself twice (3/4); the last
    # column's G sees one clipped column (all of it).
    assert got[0, 0] == 4095 - 63 and got[0, 2] == 4095 - 188 and got[2, 11] == 3000 - 250


def test_blown_lamp_keeps_its_values_and_stays_white():
    frame, _ = flat_raw(BGGI, 24, 24, 800, 300)
    frame[6:18, 6:18] = 4095  # colour and infrared clipped alike
    got = corrected_raw(frame, BGGI, (0.9, 0.6, 0.75), black_level=64, saturation=4095)
    np.testing.assert_array_equal(got[7:17, 7:17], 4095)
    bayer, _ = rr.rgbir_remosaic(got, BGGI)
    np.testing.assert_array_equal(bayer[9:15, 9:15], 4095)  # every channel, after the means
    assert got[0, 0] == 800 - 177  # away from it, B as the plain formula has it: 0.75 x (300 - 64)


def test_odd_frame_reads_the_ir_row_and_column_the_ir_plane_leaves_out():
    frame = np.full((3, 3), 1000, np.uint16)
    frame[0::2, 0::2] = [[100, 200], [300, 400]]  # IGGB: IR at even rows and columns
    got = corrected_raw(frame, IGGB, UNIT_GAINS)
    assert got[1, 1] == 1000 - 250  # B between all four: (100 + 200 + 300 + 400) / 4
    assert got[1, 0] == 1000 - 200  # G between IR (0, 0) and (2, 0)
    assert got[0, 1] == 1000 - 150
    assert got[2, 1] == 1000 - 350
    np.testing.assert_array_equal(got[0::2, 0::2], frame[0::2, 0::2])


@pytest.mark.parametrize("shape", [(1, 1), (1, 2), (2, 1), (1, 7), (5, 1)])
@pytest.mark.parametrize("order", list(rr.RGBIR_FORMAT.__members__.values()), ids=lambda o: o.name)
def test_tiny_frames(order, shape):
    # A line or a single sample: IR from whatever lattice points it has, none at all in some.
    frame = np.full(shape, 90, np.uint8)
    g = rr.order_geometry(order)
    frame[g.ir_row :: 2, g.ir_col :: 2] = 50
    has_ir = (frame == 50).any()
    got = corrected_raw(frame, order, UNIT_GAINS, black_level=20)
    colour = frame == 90
    np.testing.assert_array_equal(got[~colour], 50)
    np.testing.assert_array_equal(got[colour], 60 if has_ir else 90)


def bayer_of(value, ir_value, height=10, width=12, dtype=np.uint16):
    return np.full((height, width), value, dtype), np.full((height // 2, width // 2), ir_value, dtype)


def test_bayer_fade_follows_the_clip_count_of_the_window():
    window = [(y, x) for y in (3, 4, 5) for x in (4, 5, 6) if (y, x) != (4, 5)]
    for clipped in range(9):
        bayer, ir = bayer_of(1000, 400)
        for y, x in window[:clipped]:
            bayer[y, x] = 65535
        w4 = min(4, max(0, 8 - clipped))
        assert subtract_ir_reference(bayer, ir, BGGI, UNIT_GAINS)[4, 5] == 1000 - (400 * w4 + 2) // 4, clipped


def test_bayer_plane_cases():
    bayer, ir = bayer_of(3000, 500)
    bayer[0::2, 0::2] = bayer[1::2, 1::2] = 4095  # all B and R
    got = subtract_ir_reference(bayer, ir, BGGI, UNIT_GAINS, saturation=4095)
    expected = np.where(bayer == 4095, 4095 - 375, 3000 - 500)  # 5 clipped around B and R: 3/4; 4 around G
    np.testing.assert_array_equal(got[1:-1, 1:-1], expected[1:-1, 1:-1])

    lamp, ir = bayer_of(4095, 4095)
    lamp[:, :2] = 2000
    got = subtract_ir_reference(lamp, ir, BGGI, UNIT_GAINS, black_level=95, saturation=4095)
    np.testing.assert_array_equal(got[:, 3:], 4095)
    np.testing.assert_array_equal(got[:, :2], 95)
    np.testing.assert_array_equal(got[:, 2], 4095 - 4000 // 2)  # its edge: 6 of 9 clipped, half

    lone, ir = bayer_of(1000, 400)
    lone[4, 5] = 65535
    got = subtract_ir_reference(lone, ir, BGGI, UNIT_GAINS)
    assert got[4, 5] == 65535 - 300  # clipped: at most 3/4 of its amount
    np.testing.assert_array_equal(np.delete(got.ravel(), 4 * 12 + 5), 600)  # one clipped nearby: all of it

    plain, ir = bayer_of(2000, 100)
    np.testing.assert_array_equal(subtract_ir_reference(plain, ir, BGGI, rr.IrGains(1.0, 0.5, 0.25, 64)),
                                  np.where(np.indices(plain.shape).sum(0) % 2 == 1, 1950,
                                           np.where(np.arange(10)[:, None] % 2 == 1, 1900, 1975)))
    one, no_ir = bayer_of(7, 0, 1, 5, np.uint8)
    np.testing.assert_array_equal(subtract_ir_reference(one, no_ir, BGGI, UNIT_GAINS, black_level=9), 9)
