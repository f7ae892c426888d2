"""estimate_order: the infrared sites and the candidate orders from a frame's
own statistics, on photographs seen through a simulated RGB-IR sensor."""

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from conftest import ORDERS, require_test_dependency
import examples_path  # noqa: F401
from rgbir_sensor import filter_layout, frame_tile, simulate_raw

skimage_data = require_test_dependency("skimage.data")
skimage_filters = require_test_dependency("skimage.filters")

BLACK = 64
CROPS = [(0, 0), (1, 0), (0, 1), (1, 1), (2, 0), (0, 2), (2, 2), (2, 1)]


def soft_infrared(rgb):
    """An infrared scene: the photograph's brightness, blurred as infrared
    scenes usually are, with more of the red channel in it."""
    mix = 0.5 * rgb[..., 0] + 0.3 * rgb[..., 1] + 0.2 * rgb[..., 2]
    return skimage_filters.gaussian(mix, 2, preserve_range=True)


@pytest.fixture(scope="module", params=["astronaut", "chelsea", "coffee"])
def scene(request):
    rgb = getattr(skimage_data, request.param)().astype(np.float64)
    return rgb, soft_infrared(rgb)


def sensor_frame(rng, rgb, ir, order, *, colour_gain=3.0, ir_gain=3.0, noise=4.0, dtype=np.uint16):
    """A 10-bit capture above a black level of 64, with read noise."""
    raw = simulate_raw(colour_gain * rgb, ir_gain * ir, order) + BLACK + rng.normal(0, noise, ir.shape)
    return np.clip(np.rint(raw), 0, np.iinfo(dtype).max).astype(dtype)


def true_corner(order, rows_cropped, cols_cropped):
    rows = frame_tile(order, rows_cropped, cols_cropped)
    return rows[0][:2] + rows[1][:2]


def expect_truth(estimate, corner):
    i_site = corner.index("I")
    assert (estimate.ir_row, estimate.ir_col) == divmod(i_site, 2)
    assert estimate.clarity >= 5
    if i_site == 0:
        # IGGB, or the I G / G R corner that no member names.
        assert estimate.unsupported_corner
        assert estimate.candidates == (rr.IGGB,)
        assert "first column (image[:, 1:]) to make it GIRG" in estimate.note
    else:
        assert not estimate.unsupported_corner
        true = rr.order_from_tile(corner)
        assert true in estimate.candidates and len(estimate.candidates) == 2
        # The other candidate differs from the truth only by red for blue.
        (other,) = [c for c in estimate.candidates if c is not true]
        assert other.name == corner.translate(str.maketrans("RB", "BR"))
        assert all(c.name in estimate.note for c in estimate.candidates)


@pytest.mark.parametrize("crop", CROPS, ids=lambda c: f"crop{c[0]}{c[1]}")
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_every_order_and_crop_gives_the_infrared_sites_and_the_true_order(scene, order, crop, rng):
    rgb, ir = scene
    raw = sensor_frame(rng, rgb, ir, order)
    estimate = rr.estimate_order(raw[crop[0] :, crop[1] :], black_level=BLACK)
    expect_truth(estimate, true_corner(order, *crop))


@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_under_infrared_illumination_the_brightest_sites_are_found_as_infrared(scene, order, rng):
    rgb, ir = scene
    raw = sensor_frame(rng, rgb, ir, order, colour_gain=0.6, ir_gain=3.5)
    estimate = rr.estimate_order(raw, black_level=BLACK)
    is_ir = filter_layout(order, 4, 4) == "I"
    assert estimate.means[is_ir].min() > 2 * estimate.means[~is_ir].max()  # a method "IR is darkest" fails here
    expect_truth(estimate, true_corner(order, 0, 0))


def test_8_bit_frames_and_stacks_decide_and_a_stack_more_clearly(rng):
    rgb = skimage_data.astronaut().astype(np.float64)
    ir = soft_infrared(rgb)
    frames = np.stack([sensor_frame(rng, rgb / 4, ir / 4, rr.GBIG, noise=6, dtype=np.uint8)[100:164, 200:264]
                       for _ in range(6)])
    one = rr.estimate_order(frames[0], black_level=BLACK)
    stack = rr.estimate_order(frames, black_level=BLACK)
    for estimate in (one, stack):
        expect_truth(estimate, "GBIG")
    assert stack.clarity > one.clarity


def numpy_statistics(frames, black):
    above = np.maximum(frames.astype(np.float64) - black, 0)
    means = np.empty((4, 4))
    spreads = np.empty((4, 4))
    for r in range(4):
        for c in range(4):
            samples = above[..., r::4, c::4]
            means[r, c], spreads[r, c] = samples.mean(), samples.std()
    return means, spreads


def spread_columns(a):
    """`a` on every other column of an array twice as wide."""
    wide = np.zeros(a.shape[:-1] + (2 * a.shape[-1],), a.dtype)
    wide[..., ::2] = a
    return wide


LAYOUTS = [
    pytest.param(lambda a: a, id="dense"),
    pytest.param(lambda a: a[..., ::-1, :], id="rows-upwards"),
    pytest.param(lambda a: np.asfortranarray(a), id="column-major"),
    pytest.param(lambda a: spread_columns(a)[..., ::2], id="every-other-column"),
    pytest.param(lambda a: np.pad(a, [(0, 0)] * (a.ndim - 1) + [(0, 3)])[..., :-3], id="padded-rows"),
    pytest.param(lambda a: np.frombuffer(b"\0" + a.tobytes(), a.dtype, offset=1).reshape(a.shape)
                 if a.dtype.itemsize > 1 else a, id="misaligned"),
]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("shape", [(37, 50), (3, 21, 17)], ids=["frame", "stack"])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_means_and_spreads_are_those_of_every_position_above_black_in_any_layout(rng, dtype, shape, layout):
    top = np.iinfo(dtype).max
    # Each filter at its own level, random samples around it, some below black.
    level = {"B": 0.25, "G": 0.5, "R": 0.75, "I": 0.15}
    letters = filter_layout(rr.GIBG, *shape[-2:])
    centre = np.vectorize(level.get)(letters) * top
    raw = np.clip(centre + rng.uniform(-0.12 * top, 0.12 * top, size=shape), 0, top).astype(dtype)
    image = layout(raw)
    black = top // 10
    means, spreads = numpy_statistics(image, black)
    estimate = rr.estimate_order(image, black_level=black)
    np.testing.assert_allclose(estimate.means, means, rtol=1e-12)
    np.testing.assert_allclose(estimate.spreads, spreads, rtol=1e-9)


def test_the_statistics_table_is_returned_with_the_decision(rng):
    rgb = skimage_data.chelsea().astype(np.float64)
    raw = sensor_frame(rng, rgb, soft_infrared(rgb), rr.GIRG)
    estimate = rr.estimate_order(raw, black_level=BLACK)
    means, spreads = numpy_statistics(raw, BLACK)
    np.testing.assert_allclose(estimate.means, means, rtol=1e-12)
    np.testing.assert_allclose(estimate.spreads, spreads, rtol=1e-9)
    assert estimate.means.shape == estimate.spreads.shape == (4, 4)
    assert isinstance(estimate, rr.OrderEstimate) and estimate._fields[:2] == ("ir_row", "ir_col")


def grey_scene(rng):
    rgb = skimage_data.astronaut().astype(np.float64)
    grey = np.repeat(rgb.mean(axis=2, keepdims=True), 3, axis=2)
    return sensor_frame(rng, grey, soft_infrared(rgb), rr.BGGI)


def plain_bayer(rng):
    """A Bayer sensor's frame: no phase has two filters."""
    rgb = skimage_data.coffee().astype(np.float64)
    bayer = np.empty(rgb.shape[:2])
    bayer[0::2, 0::2], bayer[0::2, 1::2] = rgb[0::2, 0::2, 2], rgb[0::2, 1::2, 1]
    bayer[1::2, 0::2], bayer[1::2, 1::2] = rgb[1::2, 0::2, 1], rgb[1::2, 1::2, 0]
    return (bayer + rng.normal(0, 2, bayer.shape) + 64).astype(np.uint16)


REFUSED = [
    pytest.param(lambda rng: np.full((480, 640), 700, np.uint16), "image is flat", id="flat"),
    pytest.param(lambda rng: (700 + rng.normal(0, 20, (480, 640))).astype(np.uint16), "image is flat", id="flat-noisy"),
    pytest.param(lambda rng: np.zeros((4, 3, 640), np.uint8), "image is too small", id="low-frames"),
    pytest.param(lambda rng: np.zeros((0, 64, 64), np.uint8), "got 0 frame(s)", id="empty-stack"),
    pytest.param(lambda rng: np.full((64, 64), 65535, np.uint16), "image is saturated: 100% of the samples",
                 id="saturated"),
    pytest.param(grey_scene, "does not decide the filter order", id="red-equals-blue"),
    pytest.param(plain_bayer, "does not decide the filter order", id="plain-bayer"),
]


@pytest.mark.parametrize("make, message", REFUSED)
def test_frames_that_cannot_decide_are_refused_not_guessed(make, message, rng):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        rr.estimate_order(make(rng), black_level=BLACK)


def test_a_saturation_level_below_the_dtype_maximum_counts_as_saturated(rng):
    rgb = skimage_data.astronaut().astype(np.float64)
    raw = sensor_frame(rng, rgb, soft_infrared(rgb), rr.IGGB)
    expect_truth(rr.estimate_order(raw, black_level=BLACK, saturation=1023), "IGGB")
    with pytest.raises(ValueError, match="at or above the saturation level 100"):
        rr.estimate_order(raw, black_level=BLACK, saturation=100)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ([[1, 2]], {}, TypeError, "image must be a numpy.ndarray, got list"),
        ([np.zeros((8, 8), np.float32)], {}, TypeError, "image must be uint8 or uint16 in native byte order, got float32"),
        ([np.zeros((8, 8), ">u2")], {}, TypeError, "got >u2"),
        ([np.zeros(64, np.uint8)], {}, ValueError, "image must be 2-D (a frame) or 3-D (a stack of frames), got 1-D"),
        ([np.zeros((1, 1, 8, 8), np.uint8)], {}, ValueError, "got 4-D"),
        ([np.zeros((8, 8), np.uint8)], {"black_level": 1.5}, TypeError, "black_level must be an int, got float"),
        ([np.zeros((8, 8), np.uint8)], {"black_level": True}, TypeError, "black_level must be an int, got bool"),
        ([np.zeros((8, 8), np.uint8)], {"black_level": -1}, ValueError, "black_level must be at least 0 and below the saturation level 255, got -1"),
        ([np.zeros((8, 8), np.uint8)], {"black_level": 255}, ValueError, "below the saturation level 255, got 255"),
        ([np.zeros((8, 8), np.uint16)], {"black_level": 1023, "saturation": 1023}, ValueError, "below the saturation level 1023"),
        ([np.zeros((8, 8), np.uint8)], {"saturation": 256}, ValueError, "saturation must be 1 to 255 for uint8 samples, got 256"),
        ([np.zeros((8, 8), np.uint16)], {"saturation": 0}, ValueError, "saturation must be 1 to 65535 for uint16 samples, got 0"),
        ([np.zeros((8, 8), np.uint16)], {"saturation": "1023"}, TypeError, "saturation must be an int, got str"),
        # The value given, not the nearest 64-bit one.
        ([np.zeros((8, 8), np.uint16)], {"black_level": 2**64}, ValueError, "got 18446744073709551616"),
        ([np.zeros((8, 8), np.uint16)], {"saturation": -2**70}, ValueError, "got -1180591620717411303424"),
    ],
)
def test_bad_arguments_name_the_argument_and_what_it_must_be(args, kwargs, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        rr.estimate_order(*args, **kwargs)
