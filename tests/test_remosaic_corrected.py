"""rgbir_remosaic_corrected against rgbir_remosaic of the NumPy reference's
corrected frame, sample for sample: every order, both dtypes, odd and tiny
frames, clipped highlights, thread counts and out=; no gain gives
rgbir_remosaic's planes; and its refusals, which write nothing."""

import numpy as np
import pytest
import tavimor_rgbir_remosaic as rr
from ir_correction_reference import corrected_raw

ORDERS = list(rr.RGBIR_FORMAT.__members__.values())
DTYPES = [np.uint8, np.uint16]
SIZES = [(1, 1), (1, 2), (2, 1), (2, 2), (3, 3), (3, 5), (4, 4), (5, 7), (6, 6), (7, 9), (9, 4), (16, 33),
         (37, 70), (64, 131)]
GAINS = (0.9, 0.6, 0.75)


def frame_with_highlights(shape, dtype, seed, clipped=0.05):
    """Random samples, some at the dtype's maximum, and a patch where all clip."""
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max
    frame = rng.integers(0, top, size=shape, dtype=dtype, endpoint=True)
    frame[rng.random(shape) < clipped] = top
    height, width = shape
    frame[height // 3 : height // 3 + 4, width // 2 : width // 2 + 5] = top
    return frame


def level_cases(dtype):
    """(black_level, saturation): none, a black level with the maximum, a
    saturation inside the range, one above it (nothing clips)."""
    top = int(np.iinfo(dtype).max)
    return [(0, None), (top // 16, None), (top // 16, top - top // 8), (top // 2, top + 7)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("shape", SIZES)
def test_equals_remosaic_of_corrected_frame(shape, order, dtype):
    raw = frame_with_highlights(shape, dtype, seed=shape[0] * 100 + shape[1] + int(order))
    plain_ir = rr.rgbir_remosaic(raw, order)[1]
    for black, saturation in level_cases(dtype):
        expected = rr.rgbir_remosaic(corrected_raw(raw, order, GAINS, black, saturation), order)
        bayer, ir = rr.rgbir_remosaic_corrected(raw, order, GAINS, black, saturation)
        assert bayer.dtype == dtype and ir.dtype == dtype
        np.testing.assert_array_equal(bayer, expected[0], err_msg=f"black {black} saturation {saturation}")
        np.testing.assert_array_equal(ir, expected[1])
        np.testing.assert_array_equal(ir, plain_ir)


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("bits", [10, 12, 14])
def test_sensor_bit_depths_in_uint16(bits, order):
    """10- to 14-bit samples in uint16, as sensors give them, clipping at
    their own top, with a few hot samples far above it: rows of every kind
    (with and without clipped samples nearby, all samples below 2^14 and
    not) in one frame."""
    top = 2**bits - 1
    for shape in [(37, 70), (64, 131), (120, 256)]:
        rng = np.random.default_rng(bits * 10 + int(order))
        raw = rng.integers(0, top, size=shape, dtype=np.uint16, endpoint=True)
        raw[rng.random(shape) < 0.01] = top
        raw[rng.random(shape) < 0.002] = 65535
        raw[: shape[0] // 3] = np.minimum(raw[: shape[0] // 3], top - 1)  # a band with nothing clipped
        for black in (0, 64, top // 2):
            expected = rr.rgbir_remosaic(corrected_raw(raw, order, GAINS, black, top), order)
            bayer, ir = rr.rgbir_remosaic_corrected(raw, order, GAINS, black, top)
            np.testing.assert_array_equal(bayer, expected[0], err_msg=f"{shape} black {black}")
            np.testing.assert_array_equal(ir, expected[1])


@pytest.mark.parametrize("dtype", DTYPES)
def test_threads_and_out_give_the_same_planes(dtype):
    shape = (181, 243)
    order = rr.RGBIR_FORMAT.GIBG
    raw = frame_with_highlights(shape, dtype, seed=7, clipped=0.02)
    top = int(np.iinfo(dtype).max)
    expected = rr.rgbir_remosaic(corrected_raw(raw, order, GAINS, top // 16), order)
    for threads in (1, 2, 3, 8):
        bayer = np.empty(shape, dtype)
        ir = np.empty((shape[0] // 2, shape[1] // 2), dtype)
        result = rr.rgbir_remosaic_corrected(raw, order, GAINS, top // 16, out=(bayer, ir), threads=threads)
        assert result[0] is bayer and result[1] is ir
        np.testing.assert_array_equal(bayer, expected[0], err_msg=f"{threads} threads")
        np.testing.assert_array_equal(ir, expected[1])


def test_layouts_and_gain_forms():
    """A strided view of the frame reads as its copy; an IrGains as its r, g, b."""
    order = rr.RGBIR_FORMAT.RGGI
    big = frame_with_highlights((60, 90), np.uint16, seed=3)
    view = big[1::2, ::3]
    gains = rr.IrGains(0.5, 0.25, 1.5, 100)
    expected = rr.rgbir_remosaic(corrected_raw(np.ascontiguousarray(view), order, (0.5, 0.25, 1.5), 100), order)
    bayer, ir = rr.rgbir_remosaic_corrected(view, order, gains, 100)
    np.testing.assert_array_equal(bayer, expected[0])
    np.testing.assert_array_equal(ir, expected[1])


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDERS)
def test_no_gain_is_the_plain_remosaic(order, dtype):
    raw = frame_with_highlights((45, 67), dtype, seed=int(order), clipped=0.3)
    plain = rr.rgbir_remosaic(raw, order)
    bayer, ir = rr.rgbir_remosaic_corrected(raw, order, (0, 0, 0))
    np.testing.assert_array_equal(bayer, plain[0])
    np.testing.assert_array_equal(ir, plain[1])


def test_empty_frames_give_empty_planes():
    for shape in [(0, 0), (0, 5), (5, 0)]:
        bayer, ir = rr.rgbir_remosaic_corrected(np.zeros(shape, np.uint8), rr.RGBIR_FORMAT.BGGI, GAINS)
        assert bayer.shape == shape and ir.shape == (shape[0] // 2, shape[1] // 2)


SHAPE = (8, 10)


def planes(dtype=np.uint16, shape=SHAPE):
    return np.full(shape, 77, dtype), np.full((shape[0] // 2, shape[1] // 2), 77, dtype)


def bad_arguments():
    """(what is wrong, call arguments as a function of the frame and its planes, error)."""
    image = frame_with_highlights(SHAPE, np.uint16, seed=1)
    order = rr.RGBIR_FORMAT.BGGI
    shared = np.zeros(SHAPE[0] * SHAPE[1] * 2, np.uint16)
    return [
        ("float image", (image.astype(np.float32), order, GAINS), {}, TypeError),
        ("big-endian image", (image.astype(">u2"), order, GAINS), {}, TypeError),
        ("3-D image", (image[None], order, GAINS), {}, ValueError),
        ("int order", (image, 0, GAINS), {}, TypeError),
        ("two gains", (image, order, (0.5, 0.5)), {}, TypeError),
        ("text gain", (image, order, (0.5, "a", 0.5)), {}, TypeError),
        ("negative gain", (image, order, (0.5, -0.1, 0.5)), {}, ValueError),
        ("gain too large", (image, order, (4.0, 0.5, 0.5)), {}, ValueError),
        ("negative black", (image, order, GAINS, -1), {}, ValueError),
        ("float black", (image, order, GAINS, 1.5), {}, TypeError),
        ("black at saturation", (image, order, GAINS, 500, 500), {}, ValueError),
        ("text saturation", (image, order, GAINS, 0, "max"), {}, TypeError),
        ("zero threads", (image, order, GAINS), {"threads": 0}, ValueError),
        ("text threads", (image, order, GAINS), {"threads": "2"}, TypeError),
        ("out an array", (image, order, GAINS), {"out": np.zeros(SHAPE, np.uint16)}, TypeError),
        ("out of three", (image, order, GAINS), {"out": planes() + (np.zeros(1),)}, ValueError),
        ("bayer of the wrong shape", (image, order, GAINS), {"out": (np.zeros((8, 9), np.uint16), planes()[1])},
         ValueError),
        ("ir of the wrong dtype", (image, order, GAINS), {"out": (planes()[0], np.zeros((4, 5), np.uint8))},
         TypeError),
        ("bayer on the image", (image, order, GAINS), {"out": (image, planes()[1])}, ValueError),
        ("ir inside bayer", (image, order, GAINS),
         {"out": (shared[: SHAPE[0] * SHAPE[1]].reshape(SHAPE), shared[40:60].reshape(4, 5))}, ValueError),
    ]


@pytest.mark.parametrize("what, args, kwargs, error", bad_arguments(), ids=[case[0] for case in bad_arguments()])
def test_refusals_write_nothing(what, args, kwargs, error):
    bayer, ir = planes()
    if "out" not in kwargs:
        kwargs = dict(kwargs, out=(bayer, ir))
    before = [np.array(a, copy=True) for a in kwargs["out"] if isinstance(a, np.ndarray)] if isinstance(
        kwargs["out"], tuple) else []
    with pytest.raises(error):
        rr.rgbir_remosaic_corrected(*args, **kwargs)
    if isinstance(kwargs["out"], tuple):
        for original, array in zip(before, [a for a in kwargs["out"] if isinstance(a, np.ndarray)]):
            np.testing.assert_array_equal(array, original, err_msg=what)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", [rr.BGGI, rr.RGGI, rr.GRIG, rr.GBIG])  # no I sample in the first row
def test_a_frame_without_infrared_samples_is_floored_at_black(order, dtype):
    """One row of an order whose I samples lie in the second: no infrared to
    estimate, so every amount is 0 and the rule leaves max(black, C): the
    planes of gains (0, 0, 0), which floor every frame's colour samples at
    black alike. subtract_ir floors the Bayer plane it is given the same way."""
    black = 40
    raw = np.arange(10, 10 + 2 * 12, 2, dtype=dtype)[None]  # samples on both sides of black
    bayer, ir = rr.rgbir_remosaic_corrected(raw, order, GAINS, black)
    np.testing.assert_array_equal(bayer, rr.rgbir_remosaic(np.maximum(raw, dtype(black)), order)[0])
    np.testing.assert_array_equal(bayer, rr.rgbir_remosaic_corrected(raw, order, (0, 0, 0), black)[0])
    assert ir.shape == (0, 6)
    plain = rr.rgbir_remosaic(raw, order)
    np.testing.assert_array_equal(rr.subtract_ir(*plain, order, GAINS, black), np.maximum(plain[0], dtype(black)))


class LookAlike(tuple):
    """A named tuple of IrGains' fields that is not the module's IrGains."""

    r, g, b, sites = (property(lambda self, i=i: self[i]) for i in range(4))


def gains_forms():
    """(what, gains, the planes of these gains (or None), error, message)."""
    import collections
    import fractions

    rgb = collections.namedtuple("RGB", "r g b")
    refused = "gains must be three numbers"
    return [
        ("tuple", (0.5, 0.25, 1.5), (0.5, 0.25, 1.5), None, None),
        ("list of ints", [1, 0, 2], (1.0, 0.0, 2.0), None, None),
        ("1-D array", np.array([0.5, 0.25, 1.5]), (0.5, 0.25, 1.5), None, None),
        ("NumPy scalars and a Fraction", (np.float32(0.5), np.int64(1), fractions.Fraction(3, 2)),
         (0.5, 1.0, 1.5), None, None),
        ("IrGains", rr.IrGains(0.5, 0.25, 1.5, 100), (0.5, 0.25, 1.5), None, None),
        ("a named tuple of three", rgb(0.5, 0.25, 1.5), (0.5, 0.25, 1.5), None, None),
        ("a look-alike IrGains", LookAlike((0.5, 0.25, 1.5, 100)), None, TypeError, f"{refused}.* of 4 items"),
        ("bytes", b"\x00\x01\x02", None, TypeError, f"{refused}.*, got bytes"),
        ("bytearray", bytearray(3), None, TypeError, f"{refused}.*, got bytearray"),
        ("text", "0.5", None, TypeError, f"{refused}.*, got str"),
        ("2-D array", np.zeros((3, 3)), None, TypeError, rf"{refused}.*2-D numpy.ndarray of shape \(3, 3\)"),
        ("array of four", np.zeros(4), None, TypeError, rf"{refused}.*shape \(4,\)"),
        ("a bool", (True, 0.5, 0.5), None, TypeError, f"gain k_r must be a number, got bool .*{refused}"),
        ("a 0-d array", (0.5, np.array(0.5), 0.5), None, TypeError, "gain k_g must be a number, got ndarray"),
        ("a complex", (0.5, 0.5, 1j), None, TypeError, "gain k_b must be a number, got complex"),
        ("a generator", (k for k in GAINS), None, TypeError, f"{refused}.*, got generator"),
    ]


@pytest.mark.parametrize("what, gains, same_as, error, message", gains_forms(), ids=[c[0] for c in gains_forms()])
@pytest.mark.parametrize("call", ["rgbir_remosaic_corrected", "subtract_ir"])
def test_one_rule_for_gains(call, what, gains, same_as, error, message):
    raw = frame_with_highlights((8, 12), np.uint16, seed=5)
    planes = rr.rgbir_remosaic(raw, rr.GIBG)

    def corrected(gains):
        if call == "subtract_ir":
            return (rr.subtract_ir(*planes, rr.GIBG, gains, 100),)
        return rr.rgbir_remosaic_corrected(raw, rr.GIBG, gains, 100)

    if error is not None:
        with pytest.raises(error, match=message):
            corrected(gains)
        return
    for got, want in zip(corrected(gains), corrected(same_as)):
        np.testing.assert_array_equal(got, want)


HUGE = 10**5000  # more digits than the interpreter prints


@pytest.mark.parametrize("call, kwargs, message", [
    ("rgbir_remosaic_corrected", {"black_level": HUGE}, "black_level must be from 0 to 65535, got an int of 5001 digits"),
    ("rgbir_remosaic_corrected", {"saturation": -HUGE}, "saturation a negative int of 5001 digits"),
    ("rgbir_remosaic_corrected", {"threads": -HUGE}, "threads must be at least 1, got a negative int of 5001 digits"),
    ("subtract_ir", {"black_level": -HUGE}, "black_level must be from 0 to 65535, got a negative int of 5001 digits"),
    ("subtract_ir", {"threads": -10 * HUGE}, "threads .* of 5002 digits"),
    ("estimate_order", {"saturation": HUGE}, "saturation .* an int of 5001 digits"),
    ("unpack_samples", {"shift": HUGE - 1}, "shift must be 0 to 15, got an int of 5000 digits"),
])
def test_ints_too_long_to_print_are_named_by_their_argument(call, kwargs, message):
    raw = np.zeros((8, 12), np.uint16)
    args = {"rgbir_remosaic_corrected": (raw, rr.GIBG, GAINS), "subtract_ir": (*rr.rgbir_remosaic(raw, rr.GIBG),
            rr.GIBG, GAINS), "estimate_order": (raw,), "unpack_samples": (np.zeros((2, 8), np.uint8), "u16le",
            np.zeros((2, 4), np.uint16))}[call]
    with pytest.raises(ValueError, match=message):
        getattr(rr, call)(*args, **kwargs)
