"""subtract_ir against its NumPy reference (the highlight rule of
ir_correction_reference.py), sample for sample: every order, both dtypes,
odd and tiny frames, planes clipped at random and in patches, every thread
count, into `out` and in place; and its refusals, which leave `out`
untouched."""

import numpy as np
import pytest
import tavimor_rgbir_remosaic as rr
from ir_correction_reference import subtract_ir_reference as subtract_reference

ORDERS = list(rr.RGBIR_FORMAT.__members__.values())
DTYPES = [np.uint8, np.uint16]


def planes(rng, height, width, dtype):
    top = np.iinfo(dtype).max
    bayer = rng.integers(0, top, (height, width), dtype=dtype, endpoint=True)
    ir = rng.integers(0, top, (height // 2, width // 2), dtype=dtype, endpoint=True)
    return bayer, ir


def level_cases(dtype):
    top = int(np.iinfo(dtype).max)
    return [
        ((0.0, 0.0, 0.0), 0, None),
        ((0.9, 0.6, 0.75), top // 16, None),
        ((3.9998, 3.9998, 3.9998), 0, top + 1),
        ((0.0003, 1.5, 2.25), top // 2, top // 2 + 1),
        ((1.0, 1.0, 1.0), 3, top - top // 8),
    ]


SIZES = [(1, 1), (1, 2), (2, 1), (2, 2), (2, 3), (3, 5), (5, 3), (4, 4), (7, 9), (33, 47), (64, 130), (31, 200)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_matches_reference(order, dtype):
    rng = np.random.default_rng(int(order) * 7 + dtype().itemsize)
    for height, width in SIZES:
        bayer, ir = planes(rng, height, width, dtype)
        for gains, black, saturation in level_cases(dtype):
            got = rr.subtract_ir(bayer, ir, order, gains, black_level=black, saturation=saturation)
            expected = subtract_reference(bayer, ir, order, gains, black, saturation)
            assert got.dtype == dtype and got.shape == bayer.shape
            np.testing.assert_array_equal(got, expected, err_msg=f"{height}x{width} {gains} {black} {saturation}")


def patchy_planes(rng, height, width, dtype):
    """Mostly unclipped planes with a blown patch, a stripe of clipped R and B
    and a few lone clipped samples, so that rows with and without a clipped
    window meet in every band."""
    top = int(np.iinfo(dtype).max)
    bayer, ir = planes(rng, height, width, dtype)
    bayer = (bayer // 2).astype(dtype)
    bayer[height // 3 : height // 3 + 9, width // 4 : width // 2] = top
    stripe = bayer[2 * height // 3 : 2 * height // 3 + 4]
    stripe[0::2, 0::2] = stripe[1::2, 1::2] = top
    bayer.flat[rng.integers(0, bayer.size, bayer.size // 500)] = top
    return bayer, ir


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_clipped_patches_match_reference(order, dtype):
    rng = np.random.default_rng(int(order) + 40)
    bayer, ir = patchy_planes(rng, 97, 203, dtype)
    gains, black = (0.9, 0.6, 0.75), int(np.iinfo(dtype).max) // 16
    expected = subtract_reference(bayer, ir, order, gains, black)
    for threads in [1, 3, 8]:
        np.testing.assert_array_equal(rr.subtract_ir(bayer, ir, order, gains, black, threads=threads), expected)
    in_place = bayer.copy()
    rr.subtract_ir(in_place, ir, order, gains, black, out=in_place, threads=5)
    np.testing.assert_array_equal(in_place, expected, err_msg="in place")


@pytest.mark.parametrize("dtype", DTYPES)
def test_gains_of_whole_4096ths_give_the_exact_product_rounded(dtype):
    # With k = K / 4096 the fixed point is exact: C' = max(black, C - round_half_up(k (IRi - black))).
    rng = np.random.default_rng(5)
    bayer, ir = planes(rng, 40, 60, dtype)
    order = rr.RGBIR_FORMAT.BGGI  # no shift: R sites of the Bayer plane lie on I sites
    black = 10
    got = rr.subtract_ir(bayer, ir, order, (1229 / 4096, 0.5, 2.0), black_level=black, saturation=np.iinfo(dtype).max + 1)
    c = bayer[1::2, 1::2].astype(np.float64)
    iri = ir.astype(np.float64)
    expected = np.maximum(black, c - np.floor(1229 / 4096 * np.maximum(iri - black, 0) + 0.5))
    np.testing.assert_array_equal(got[1::2, 1::2], expected)


def test_every_thread_count_gives_the_same_plane():
    rng = np.random.default_rng(11)
    bayer, ir = planes(rng, 1201, 1802, np.uint16)
    order = rr.RGBIR_FORMAT.GBIG
    expected = subtract_reference(bayer, ir, order, (0.9, 0.6, 0.75), 64, 4000)
    for threads in [1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 300, 2**40]:
        got = rr.subtract_ir(bayer, ir, order, (0.9, 0.6, 0.75), 64, 4000, threads=threads)
        np.testing.assert_array_equal(got, expected, err_msg=f"threads={threads}")


@pytest.mark.parametrize("dtype", DTYPES)
def test_out_and_in_place(dtype):
    rng = np.random.default_rng(3)
    bayer, ir = planes(rng, 37, 51, dtype)
    order = rr.RGBIR_FORMAT.GIRG
    expected = subtract_reference(bayer, ir, order, (0.5, 0.25, 1.0), 7)
    out = np.empty_like(bayer)
    assert rr.subtract_ir(bayer, ir, order, (0.5, 0.25, 1.0), 7, out=out) is out
    np.testing.assert_array_equal(out, expected)
    in_place = bayer.copy()
    assert rr.subtract_ir(in_place, ir, order, (0.5, 0.25, 1.0), 7, out=in_place, threads=4) is in_place
    np.testing.assert_array_equal(in_place, expected)
    # Nothing clipped: corrected in place without a copy of the input.
    unclipped = (bayer // 2).astype(dtype)
    expected = subtract_reference(unclipped, ir, order, (0.5, 0.25, 1.0), 7)
    rr.subtract_ir(unclipped, ir, order, (0.5, 0.25, 1.0), 7, out=unclipped, threads=4)
    np.testing.assert_array_equal(unclipped, expected)


def test_inputs_of_any_layout_and_gains_as_irgains():
    rng = np.random.default_rng(4)
    bayer, ir = planes(rng, 30, 44, np.uint16)
    order = rr.RGBIR_FORMAT.IGGB
    expected = subtract_reference(bayer, ir, order, (0.8, 0.4, 0.6))
    strided = np.zeros((30, 88), np.uint16)[:, ::2]
    strided[...] = bayer
    fortran_ir = np.asfortranarray(ir)
    gains = rr.IrGains(r=0.8, g=0.4, b=0.6, sites=100)
    np.testing.assert_array_equal(rr.subtract_ir(strided, fortran_ir, order, gains), expected)
    np.testing.assert_array_equal(rr.subtract_ir(bayer, ir, order, np.array([0.8, 0.4, 0.6])), expected)
    assert rr.subtract_ir(np.empty((0, 5), np.uint8), np.empty((0, 2), np.uint8), order, (1, 1, 1)).shape == (0, 5)


def _bad_calls():
    bayer = np.full((8, 10), 100, np.uint16)
    ir = np.full((4, 5), 50, np.uint16)
    order = rr.RGBIR_FORMAT.BGGI
    g = (0.5, 0.5, 0.5)
    return [
        ("ir shape", (bayer, ir[:3], order, g), {}, ValueError, r"ir must be the IR plane .* \(4, 5\)"),
        ("ir dtype", (bayer, ir.astype(np.uint8), order, g), {}, TypeError, "ir must have the dtype of bayer"),
        ("bayer dtype", (bayer.astype(np.float32), ir, order, g), {}, TypeError, "uint8 or uint16"),
        ("swapped bytes", (bayer.astype(">u2"), ir, order, g), {}, TypeError, "native byte order"),
        ("bayer rank", (bayer[None], ir[None], order, g), {}, ValueError, "2-D"),
        ("negative gain", (bayer, ir, order, (0.5, -0.1, 0.5)), {}, ValueError, "gain k_g must be finite, at least 0"),
        ("nan gain", (bayer, ir, order, (float("nan"), 0.5, 0.5)), {}, ValueError, "gain k_r"),
        ("infinite gain", (bayer, ir, order, (0.5, 0.5, float("inf"))), {}, ValueError, "gain k_b"),
        ("gain of 4", (bayer, ir, order, (4.0, 0.5, 0.5)), {}, ValueError, "below 3.99"),
        # Too large for a float: a bad value like the others, not an OverflowError.
        ("gain of 10**400", (bayer, ir, order, (0.5, 10**400, 0.5)), {}, ValueError, r"gain k_g .*, got 1000000000"),
        ("gain of 10**5000", (bayer, ir, order, (0.5, 0.5, 10**5000)), {}, ValueError, r"gain k_b .*, got \(int too long"),
        ("gain of -10**400", (bayer, ir, order, (-10**400, 0.5, 0.5)), {}, ValueError, "gain k_r must be finite"),
        ("two gains", (bayer, ir, order, (0.5, 0.5)), {}, TypeError, "three numbers"),
        ("gains as text", (bayer, ir, order, "0.5"), {}, TypeError, "three numbers"),
        ("gain as text", (bayer, ir, order, (0.5, "a", 0.5)), {}, TypeError, "gain k_g must be a number"),
        ("black at saturation", (bayer, ir, order, g), {"black_level": 500, "saturation": 500}, ValueError, "below saturation"),
        ("black at dtype maximum", (bayer, ir, order, g), {"black_level": 65535}, ValueError, "below saturation"),
        ("negative black", (bayer, ir, order, g), {"black_level": -1}, ValueError, "black_level must be from 0"),
        ("black above range", (bayer[:, :8].astype(np.uint8), ir[:, :4].astype(np.uint8), order, g),
         {"black_level": 256}, ValueError, "from 0 to 255"),
        ("float black", (bayer, ir, order, g), {"black_level": 1.5}, TypeError, "black_level must be an int"),
        ("float saturation", (bayer, ir, order, g), {"saturation": 1.5}, TypeError, "saturation must be an int or None"),
        ("threads 0", (bayer, ir, order, g), {"threads": 0}, ValueError, "threads must be at least 1"),
        ("threads bool", (bayer, ir, order, g), {"threads": True}, TypeError, "threads must be an int"),
        ("bad order", (bayer, ir, rr.RGBIR_FORMAT(7), g), {}, ValueError, "names no filter order"),
    ]


@pytest.mark.parametrize("case", _bad_calls(), ids=lambda c: c[0])
def test_refusals_write_nothing(case):
    _, args, kwargs, error, message = case
    bayer = args[0]
    out = np.full(bayer.shape if bayer.ndim == 2 else (8, 10), 7, bayer.dtype if bayer.dtype.kind == "u" else np.uint16)
    before = out.copy()
    with pytest.raises(error, match=message):
        rr.subtract_ir(*args, **kwargs, out=out if out.dtype == bayer.dtype and bayer.ndim == 2 else None)
    np.testing.assert_array_equal(out, before)


def _bad_outs():
    bayer = np.full((8, 10), 100, np.uint16)
    ir = np.full((4, 5), 50, np.uint16)
    shared = np.zeros(200, np.uint16)
    overlapping_bayer = shared[:80].reshape(8, 10)
    overlapping_bayer[...] = 100
    return [
        ("not an array", bayer, ir, [[0] * 10] * 8, TypeError, "out must be a numpy.ndarray"),
        ("dtype", bayer, ir, np.zeros((8, 10), np.uint8), TypeError, "out must have the image's dtype uint16"),
        ("shape", bayer, ir, np.zeros((8, 9), np.uint16), ValueError, r"out must have shape \(8, 10\)"),
        ("strided", bayer, ir, np.zeros((8, 20), np.uint16)[:, ::2], ValueError, "C-contiguous"),
        ("read-only", bayer, ir, np.zeros((8, 10), np.uint16).view(), ValueError, "writeable"),
        ("part of bayer", overlapping_bayer, ir, shared[10:90].reshape(8, 10), ValueError,
         "out must be bayer itself .* or share no memory with it"),
        ("ir's memory", bayer, np.zeros((4, 5), np.uint16), None, ValueError, "out must not share memory with ir"),
    ]


@pytest.mark.parametrize("case", _bad_outs(), ids=lambda c: c[0])
def test_bad_out_is_refused(case):
    name, bayer, ir, out, error, message = case
    if name == "read-only":
        out.flags.writeable = False
    if name == "ir's memory":
        buffer = np.zeros(80, np.uint16)
        out, ir = buffer.reshape(8, 10), buffer[:20].reshape(4, 5)
    with pytest.raises(error, match=message):
        rr.subtract_ir(bayer, ir, rr.RGBIR_FORMAT.BGGI, (0.5, 0.5, 0.5), out=out)
