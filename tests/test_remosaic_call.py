"""One call of rgbir_remosaic: result arrays, ownership, errors and layouts."""

import gc
import sys

import numpy as np
import pytest

import numpy_reference
import tavimor_rgbir_remosaic as rr
from conftest import DTYPES, ORDERS, random_frame

FORMAT_ERROR = "Incompatible format: expected a uint8_t or uint16_t array, got "
DIMENSION_ERROR = "Incompatible buffer dimension: expected 2 dimension, got "


@pytest.mark.parametrize(
    "shape, dtype, bayer_strides, ir_shape, ir_strides",
    [
        ((480, 640), np.uint8, (640, 1), (240, 320), (320, 1)),
        ((480, 640), np.uint16, (1280, 2), (240, 320), (640, 2)),
        ((481, 641), np.uint8, (641, 1), (240, 320), (320, 1)),
        ((1, 7), np.uint16, (14, 2), (0, 3), (6, 2)),
    ],
)
def test_result_shapes_strides_and_flags(shape, dtype, bayer_strides, ir_shape, ir_strides):
    image = np.zeros(shape, dtype)
    result = rr.rgbir_remosaic(image, rr.GBIG)
    assert type(result) is tuple and len(result) == 2
    bayer, ir = result
    assert (bayer.shape, bayer.strides, bayer.dtype) == (shape, bayer_strides, dtype)
    assert (ir.shape, ir.strides, ir.dtype) == (ir_shape, ir_strides, dtype)
    for plane in result:
        assert type(plane) is np.ndarray
        assert plane.flags.writeable and plane.flags.c_contiguous and not plane.flags.owndata
        assert type(plane.base).__name__ == "PyCapsule"
    assert bayer.base is not ir.base


def test_results_are_independent_of_the_input(rng):
    image = random_frame(rng, 16, 16, np.uint16)
    before = image.copy()
    image.flags.writeable = False  # read-only input is accepted
    bayer, ir = rr.rgbir_remosaic(image, rr.IGGB)
    bayer[:] = 7
    ir[:] = 9
    np.testing.assert_array_equal(image, before)
    again, _ = rr.rgbir_remosaic(image, rr.IGGB)
    assert not np.array_equal(again, bayer)


def test_slice_outlives_its_array(rng):
    image = random_frame(rng, 64, 48, np.uint16)
    expected_bayer, expected_ir = numpy_reference.remosaic(image, 5)
    bayer, ir = rr.rgbir_remosaic(image, rr.GBIG)
    bayer_view, ir_view = bayer[10:20, 3:], ir[::2]
    del bayer, ir, image
    gc.collect()
    # Reuse freed memory: a plane released too early would now hold this.
    clutter = [np.full(4096, 0xAB, np.uint16) for _ in range(64)]
    np.testing.assert_array_equal(bayer_view, expected_bayer[10:20, 3:])
    np.testing.assert_array_equal(ir_view, expected_ir[::2])
    del clutter


@pytest.mark.parametrize(
    "image, message",
    [
        (np.zeros((4, 4), np.float32), FORMAT_ERROR + "f"),
        (np.zeros((4, 4), np.int16), FORMAT_ERROR + "h"),
        (np.zeros((4, 4), np.int8), FORMAT_ERROR + "b"),
        (np.zeros((4, 4), ">u2" if sys.byteorder == "little" else "<u2"), FORMAT_ERROR + "H"),
        (np.zeros((2, 2, 2)), FORMAT_ERROR + "d"),  # format is checked before rank
        (np.zeros((2, 2, 2), np.uint8), DIMENSION_ERROR + "3"),
        (np.zeros((), np.uint16), DIMENSION_ERROR + "0"),
        (np.zeros(5, np.uint16), DIMENSION_ERROR + "1"),
    ],
)
def test_format_and_dimension_errors(image, message):
    with pytest.raises(RuntimeError) as caught:
        rr.rgbir_remosaic(image, rr.BGGI)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "image, mode",
    [
        ([[1, 2], [3, 4]], rr.BGGI),
        (np.zeros((4, 4), np.uint8), 2),
        (np.zeros((4, 4), np.uint8), "RGGI"),
    ],
)
def test_wrong_argument_types_are_refused_by_matching(image, mode):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        rr.rgbir_remosaic(image, mode)


def test_none_as_mode_is_an_empty_runtime_error():
    with pytest.raises(RuntimeError) as caught:
        rr.rgbir_remosaic(np.zeros((4, 4), np.uint8), None)
    assert str(caught.value) == ""


@pytest.mark.parametrize("value", [7, 9, -1, 2**31 - 1])
def test_mode_outside_the_table_is_a_value_error(value):
    with pytest.raises(ValueError) as caught:
        rr.rgbir_remosaic(np.zeros((4, 4), np.uint8), rr.RGBIR_FORMAT(value))
    message = str(caught.value)
    assert f"RGBIR_FORMAT({value})" in message
    for name in ("BGGI", "GIRG", "RGGI", "GRIG", "IGGB", "GBIG", "GIBG"):
        assert name in message


def test_keyword_call_alias_and_value_select_the_same_order(rng):
    image = random_frame(rng, 12, 10, np.uint8)
    results = [
        rr.rgbir_remosaic(image=image, rgbir_mode=rr.RGBIR_FORMAT.RGGI),
        rr.rgbir_remosaic(image, rr.RGGI),
        rr.rgbir_remosaic(rgbir_mode=rr.RGBIR_FORMAT(2), image=image),
    ]
    for bayer, ir in results[1:]:
        np.testing.assert_array_equal(bayer, results[0][0])
        np.testing.assert_array_equal(ir, results[0][1])


def _layouts(rng):
    base = random_frame(rng, 40, 30, np.uint16)
    misaligned = np.frombuffer(base.tobytes() + b"\0", dtype=np.uint8)[1:].view(np.uint16)
    return {
        "transposed": base.T,
        "fortran": np.asfortranarray(base),
        "stepped": base[::2, ::3],
        "negative": base[::-1, ::-1],
        "zero stride": np.broadcast_to(base[0], (9, 30)),
        "misaligned uint16": misaligned[: 36 * 33].reshape(36, 33),
        "uint8 column slice": random_frame(rng, 20, 20, np.uint8)[:, 3:17],
        "masked": np.ma.masked_array(base, mask=base > 30000),
    }


@pytest.mark.parametrize("name", list(_layouts(np.random.default_rng(1))))
def test_any_layout_equals_its_dense_copy(name):
    image = _layouts(np.random.default_rng(1))[name]
    before = np.array(image, copy=True)
    for order in ORDERS:
        bayer, ir = rr.rgbir_remosaic(image, order)
        dense_bayer, dense_ir = rr.rgbir_remosaic(np.ascontiguousarray(image), order)
        np.testing.assert_array_equal(bayer, dense_bayer)
        np.testing.assert_array_equal(ir, dense_ir)
    np.testing.assert_array_equal(np.asarray(image), before)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (5, 0), (1, 0)])
def test_empty_frames_give_empty_planes(shape, dtype):
    bayer, ir = rr.rgbir_remosaic(np.zeros(shape, dtype), rr.IGGB)
    assert (bayer.shape, bayer.dtype) == (shape, dtype)
    assert (ir.shape, ir.dtype) == ((shape[0] // 2, shape[1] // 2), dtype)


@pytest.mark.parametrize(
    "shape, order, working",
    [
        ((70000, 70000), rr.BGGI, "70004 x 70004"),
        ((1, 2**32), rr.BGGI, "5 x 4294967300"),
        ((2**32 - 4, 1), rr.BGGI, "4294967296 x 5"),
        # 65532 x 65532 fits without a border shift, not with one.
        ((65530, 65532), rr.IGGB, "65538 x 65540"),
        # One column more than the widest single row that fits: 5 x 858993460.
        ((1, (2**32 - 1) // 5 - 3), rr.BGGI, "5 x 858993460"),
    ],
)
def test_frames_beyond_the_kernel_sizes_are_refused_before_any_copy(shape, order, working):
    image = np.broadcast_to(np.uint8(3), shape)  # a copy of this would not fit in memory
    with pytest.raises(ValueError) as caught:
        rr.rgbir_remosaic(image, order)
    message = str(caught.value)
    assert "too large" in message and working in message and "4294967295" in message
