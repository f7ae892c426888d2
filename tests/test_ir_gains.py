"""estimate_ir_gains on planes made with known gains: which sites it counts,
stacks of frames pooled, and its refusals."""

import numpy as np
import pytest
import tavimor_rgbir_remosaic as rr
from ir_correction_reference import lattice_around
from layouts import LAYOUTS

ORDERS = list(rr.RGBIR_FORMAT.__members__.values())


def ir_only_planes(rng, order, height, width, gains, black, dtype, frames=None):
    """A Bayer plane whose every site holds black + k_c (IRi - black) of its
    own estimate: the planes of a scene lit by infrared only."""
    g = rr.order_geometry(order)
    top = np.iinfo(dtype).max
    shape = (height // 2, width // 2) if frames is None else (frames, height // 2, width // 2)
    ir = rng.integers(black + top // 8, top // 2, shape, endpoint=True).astype(dtype)
    up, down = lattice_around(height, g.row_shift + g.ir_row, height // 2)
    left, right = lattice_around(width, g.col_shift + g.ir_col, width // 2)
    i = ir.astype(np.float64)
    iri = (i[..., up, :][..., left] + i[..., up, :][..., right] + i[..., down, :][..., left]
           + i[..., down, :][..., right]) / 4
    k_r, k_g, k_b = gains
    gain = np.empty((height, width))
    gain[0::2, 0::2], gain[0::2, 1::2], gain[1::2, 0::2], gain[1::2, 1::2] = k_b, k_g, k_g, k_r
    bayer = np.rint(black + gain * (iri - black)).astype(dtype)
    return bayer, ir


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_measures_the_gains_the_planes_were_made_with(order, dtype):
    rng = np.random.default_rng(int(order))
    black = int(np.iinfo(dtype).max) // 16
    bayer, ir = ir_only_planes(rng, order, 40, 58, (1.1, 0.45, 0.8), black, dtype)
    gains = rr.estimate_ir_gains(bayer, ir, order, black_level=black)
    assert isinstance(gains, rr.IrGains)
    tolerance = 0.02 if dtype == np.uint8 else 0.001
    assert gains.r == pytest.approx(1.1, abs=tolerance)
    assert gains.g == pytest.approx(0.45, abs=tolerance)
    assert gains.b == pytest.approx(0.8, abs=tolerance)
    assert gains.sites == 40 * 58
    # The gains go straight into subtract_ir, which then leaves black behind,
    # but for rounding and the gains' fixed point (1/8192 of up to 32767 counts).
    corrected = rr.subtract_ir(bayer, ir, order, gains, black_level=black)
    assert np.abs(corrected.astype(int) - black).max() <= (2 if dtype == np.uint8 else 5)


def test_a_stack_pools_its_frames():
    rng = np.random.default_rng(9)
    order = rr.RGBIR_FORMAT.GIBG
    bayer, ir = ir_only_planes(rng, order, 20, 24, (0.7, 0.5, 0.3), 100, np.uint16, frames=3)
    gains = rr.estimate_ir_gains(bayer, ir, order, black_level=100)
    assert gains.sites == 3 * 20 * 24
    assert gains[:3] == pytest.approx((0.7, 0.5, 0.3), abs=0.001)


def test_saturated_and_dim_sites_do_not_count():
    rng = np.random.default_rng(2)
    order = rr.RGBIR_FORMAT.BGGI
    bayer, ir = ir_only_planes(rng, order, 32, 32, (1.0, 0.5, 0.5), 0, np.uint16)
    full = rr.estimate_ir_gains(bayer, ir, order).sites
    clipped = bayer.copy()
    clipped[:4] = 60000  # the first four rows saturated at a level of 60000
    assert rr.estimate_ir_gains(clipped, ir, order, saturation=60000).sites == full - 4 * 32
    dim = ir.copy()
    dim[:, :4] = 100  # within 1/32 of the range from black: infrared too weak to measure
    assert rr.estimate_ir_gains(bayer, dim, order).sites < full - 6 * 32


def test_refuses_when_too_few_sites_qualify():
    order = rr.RGBIR_FORMAT.GRIG
    dark = np.full((64, 64), 20, np.uint16)
    with pytest.raises(ValueError, match=r"too few sites .* R 0, G 0, B 0 qualify, and each channel needs 64"):
        rr.estimate_ir_gains(dark, np.full((32, 32), 20, np.uint16), order, black_level=16)
    small_bayer, small_ir = ir_only_planes(np.random.default_rng(1), order, 12, 12, (1, 1, 1), 0, np.uint8)
    with pytest.raises(ValueError, match="too few sites"):
        rr.estimate_ir_gains(small_bayer, small_ir, order)


@pytest.mark.parametrize(
    "bayer, ir, kwargs, error, message",
    [
        (np.zeros((8, 8), np.uint16), np.zeros((4, 3), np.uint16), {}, ValueError, r"of shape \(4, 4\)"),
        (np.zeros((2, 8, 8), np.uint16), np.zeros((3, 4, 4), np.uint16), {}, ValueError, r"of shape \(2, 4, 4\)"),
        (np.zeros((8, 8), np.uint16), np.zeros((4, 4), np.uint8), {}, TypeError, "dtype of bayer"),
        (np.zeros((1, 1, 8, 8), np.uint16), np.zeros((1, 1, 4, 4), np.uint16), {}, ValueError, "2-D or 3-D"),
        (np.zeros((8, 8), np.uint8), np.zeros((4, 4), np.uint8), {"black_level": 255}, ValueError, "below saturation"),
        (np.zeros((8, 8), np.uint8), np.zeros((4, 4), np.uint8), {"saturation": 0}, ValueError, "below saturation"),
    ],
)
def test_bad_arguments(bayer, ir, kwargs, error, message):
    with pytest.raises(error, match=message):
        rr.estimate_ir_gains(bayer, ir, rr.RGBIR_FORMAT.BGGI, **kwargs)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_every_layout_gives_the_gains_of_the_dense_planes(layout):
    # Misaligned 16-bit planes are copied before the kernel reads them.
    rng = np.random.default_rng(5)
    order = rr.RGBIR_FORMAT.RGGI
    bayer, ir = ir_only_planes(rng, order, 24, 32, (0.9, 0.4, 0.6), 64, np.uint16)
    expected = rr.estimate_ir_gains(bayer, ir, order, black_level=64)
    laid_out = rr.estimate_ir_gains(LAYOUTS[layout](bayer), LAYOUTS[layout](ir), order, black_level=64)
    assert laid_out == expected


def test_too_few_sites_in_uint16_names_the_saturation_of_fewer_bits():
    # A correct 12-bit capture: its infrared never reaches 1/32 of 65535 above black.
    rng = np.random.default_rng(3)
    order = rr.RGBIR_FORMAT.BGGI
    bayer, ir = ir_only_planes(rng, order, 32, 32, (0.9, 0.4, 0.6), 0, np.uint8)
    bayer, ir = bayer.astype(np.uint16) * 8, ir.astype(np.uint16) * 8
    with pytest.raises(ValueError, match=r"10-, 12- and 14-bit data in uint16 needs saturation=2\*\*bits - 1"):
        rr.estimate_ir_gains(bayer, ir, order)
    assert rr.estimate_ir_gains(bayer, ir, order, saturation=4095).sites == 32 * 32


def test_the_median_is_that_of_the_ratios_to_a_step_of_1_4096():
    # Ratios spread over a range: the histogram's median lies within half a
    # step of the exact one (the gains' own fixed-point resolution).
    rng = np.random.default_rng(11)
    order = rr.RGBIR_FORMAT.BGGI
    g = rr.order_geometry(order)
    ir = rng.integers(20000, 30000, (16, 16)).astype(np.uint16)
    up, down = lattice_around(32, g.row_shift + g.ir_row, 16)
    left, right = lattice_around(32, g.col_shift + g.ir_col, 16)
    i = ir.astype(np.float64)
    iri = (i[up][:, left] + i[up][:, right] + i[down][:, left] + i[down][:, right]) / 4
    bayer = np.rint(iri * rng.uniform(0.2, 1.4, iri.shape)).astype(np.uint16)
    gains = rr.estimate_ir_gains(bayer, ir, order)
    ratio = bayer / iri
    for value, sites in ((gains.b, ratio[0::2, 0::2]), (gains.r, ratio[1::2, 1::2]),
                         (gains.g, np.concatenate([ratio[0::2, 1::2].ravel(), ratio[1::2, 0::2].ravel()]))):
        assert abs(value - np.median(sites)) <= 0.5 / 4096 + 1e-12


def test_a_meter_fed_frame_by_frame_equals_one_call_over_the_stack():
    rng = np.random.default_rng(4)
    order = rr.RGBIR_FORMAT.GBIG
    bayer, ir = ir_only_planes(rng, order, 20, 28, (0.7, 0.5, 0.3), 50, np.uint16, frames=4)
    meter = rr.IrGainMeter(order, black_level=50)
    meter.add(bayer[0], ir[0])
    meter.add(bayer[1:3], ir[1:3])
    meter.add(bayer[3], ir[3])
    assert meter.gains() == rr.estimate_ir_gains(bayer, ir, order, black_level=50)
    assert meter.gains().sites == 4 * 20 * 28


@pytest.mark.parametrize(
    "frames, error, message",
    [
        ([], ValueError, "too few sites to measure the gains: no frame has been added"),
        ([np.zeros((8, 8), np.uint16)], ValueError, "too few sites"),
        ([np.zeros((8, 8), np.uint16), np.zeros((8, 8), np.uint8)], TypeError,
         "bayer must have the dtype of the frames added before, uint16, got uint8"),
        ([np.zeros((8, 8), np.uint16), np.zeros((8, 10), np.uint16)], ValueError,
         r"bayer's frames must have the shape of those added before, \(8, 8\), got \(8, 10\)"),
        ([np.zeros((8, 8), np.float32)], TypeError, "bayer must be a uint8 or uint16 array"),
    ],
)
def test_a_meter_refuses_what_estimate_ir_gains_refuses(frames, error, message):
    meter = rr.IrGainMeter(rr.RGBIR_FORMAT.BGGI)
    with pytest.raises(error, match=message):
        for bayer in frames:
            meter.add(bayer, np.zeros((bayer.shape[0] // 2, bayer.shape[1] // 2), bayer.dtype))
        meter.gains()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"black_level": 1.5}, TypeError, "black_level must be an int, got float"),
        ({"saturation": "4095"}, TypeError, "saturation must be an int or None, got str"),
        ({"rgbir_mode": rr.RGBIR_FORMAT(9)}, ValueError, "names no filter order"),
    ],
)
def test_a_meter_checks_its_arguments_when_made(kwargs, error, message):
    with pytest.raises(error, match=message):
        rr.IrGainMeter(**{"rgbir_mode": rr.RGBIR_FORMAT.BGGI, **kwargs})
