"""Every wrong kind of argument, with the exact exception and message it gets."""

import datetime
import pickle
import sys

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr

F = rr.RGBIR_FORMAT
GOOD = np.zeros((4, 4), np.uint8)
SIGNATURE_ERROR = (
    "rgbir_remosaic(): incompatible function arguments. The following argument types are supported:\n"
    "    1. (image: numpy.ndarray, rgbir_mode: tavimor_rgbir_remosaic.RGBIR_FORMAT) -> object\n\n"
    "Invoked with: "
)
FORMAT_ERROR = "Incompatible format: expected a uint8_t or uint16_t array, got "
DIMENSION_ERROR = "Incompatible buffer dimension: expected 2 dimension, got "
FOREIGN_ORDER = ">" if sys.byteorder == "little" else "<"


@pytest.mark.parametrize(
    "image",
    [
        [[1, 2], [3, 4]],
        ((1, 2), (3, 4)),
        None,
        "frame",
        b"\x00\x01\x02\x03",
        bytearray(4),
        memoryview(GOOD),
        7,
        7.5,
        1 + 2j,
        np.uint16(7),
        datetime.date(2026, 1, 1),
    ],
    ids=repr,
)
def test_image_that_is_no_ndarray_fails_argument_matching(image):
    with pytest.raises(TypeError) as caught:
        rr.rgbir_remosaic(image, rr.BGGI)
    assert str(caught.value) == SIGNATURE_ERROR + f"{image!r}, {rr.BGGI!r}"


@pytest.mark.parametrize("mode", [2, 2.0, "RGGI", np.int32(2), True, F], ids=repr)
def test_mode_that_is_no_member_fails_argument_matching(mode):
    with pytest.raises(TypeError) as caught:
        rr.rgbir_remosaic(GOOD, mode)
    assert str(caught.value) == SIGNATURE_ERROR + f"{GOOD!r}, {mode!r}"


def test_keyword_mismatch_names_the_keywords():
    with pytest.raises(TypeError) as caught:
        rr.rgbir_remosaic(image=GOOD, mode=rr.BGGI)
    assert str(caught.value).startswith(SIGNATURE_ERROR + "kwargs: ")


def test_none_as_mode():
    with pytest.raises(RuntimeError) as caught:
        rr.rgbir_remosaic(GOOD, None)
    assert type(caught.value) is RuntimeError and str(caught.value) == ""


@pytest.mark.parametrize(
    "dtype, char",
    [
        (np.bool_, "?"),
        (np.int8, "b"),
        (np.int16, "h"),
        (np.int32, "i"),
        (np.int64, "l"),
        (np.uint32, "I"),
        (np.uint64, "L"),
        (np.float16, "e"),
        (np.float32, "f"),
        (np.float64, "d"),
        (np.complex64, "F"),
        (np.complex128, "D"),
        (object, "O"),
        ([("r", np.uint8), ("g", np.uint8)], "V"),
        ("S4", "S"),
        ("U4", "U"),
        ("datetime64[s]", "M"),
        ("timedelta64[s]", "m"),
        (FOREIGN_ORDER + "u2", "H"),
    ],
    ids=str,
)
def test_wrong_element_type_is_a_format_error(dtype, char):
    for shape in [(4, 4), (2, 2, 2), ()]:  # the element type is checked before the rank
        with pytest.raises(RuntimeError) as caught:
            rr.rgbir_remosaic(np.zeros(shape, dtype), rr.BGGI)
        assert str(caught.value) == FORMAT_ERROR + char


NATIVE = "<" if sys.byteorder == "little" else ">"


@pytest.mark.parametrize(
    "dtype",
    [
        np.dtype(np.uint8, metadata={"sensor": "x"}),
        np.dtype(np.uint16, metadata={"sensor": "x"}),
        pickle.loads(pickle.dumps(np.dtype(np.uint16))),
        pickle.loads(pickle.dumps(np.dtype(np.uint8))),
        np.dtype(NATIVE + "u2"),
        np.dtype("=u2"),
        np.dtype(np.uint16).newbyteorder("="),
        np.dtype("u1"),
    ],
    ids=["u8 metadata", "u16 metadata", "u16 unpickled", "u8 unpickled", "explicit native", "=u2", "newbyteorder(=)", "u1"],
)
def test_descriptors_equal_to_native_uint8_or_uint16_are_accepted(dtype, rng):
    plain = rng.integers(0, np.iinfo(dtype).max, size=(9, 14), dtype=dtype.type, endpoint=True)
    image = plain.astype(dtype)
    for order in (rr.BGGI, rr.GIBG):
        bayer, ir = rr.rgbir_remosaic(image, order)
        want_bayer, want_ir = rr.rgbir_remosaic(plain, order)
        assert bayer.dtype == dtype.type and ir.dtype == dtype.type
        np.testing.assert_array_equal(bayer, want_bayer)
        np.testing.assert_array_equal(ir, want_ir)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("shape", [(), (5,), (2, 2, 2), (1, 1, 1, 1)], ids=str)
def test_wrong_rank_is_a_dimension_error(shape, dtype):
    with pytest.raises(RuntimeError) as caught:
        rr.rgbir_remosaic(np.zeros(shape, dtype), rr.BGGI)
    assert str(caught.value) == DIMENSION_ERROR + str(len(shape))


@pytest.mark.parametrize("value", [7, 8, 100, -1, -7, 2**31 - 1, -(2**31)])
def test_order_without_a_table_row_is_a_value_error(value):
    with pytest.raises(ValueError) as caught:
        rr.rgbir_remosaic(GOOD, F(value))
    assert str(caught.value) == (
        f"rgbir_mode RGBIR_FORMAT({value}) names no filter order: "
        "expected one of BGGI, GIRG, RGGI, GRIG, IGGB, GBIG, GIBG (values 0 to 6)"
    )


class TaggedFrame(np.ndarray):
    """An ndarray subclass with state of its own."""

    def __array_finalize__(self, obj):
        self.sensor = getattr(obj, "sensor", "unknown")


@pytest.mark.filterwarnings("ignore:the matrix subclass:PendingDeprecationWarning")
@pytest.mark.parametrize(
    "make",
    [
        lambda a: np.ma.masked_array(a, mask=a > 100),
        lambda a: np.ma.masked_array(a, mask=True),
        lambda a: a.view(TaggedFrame),
        lambda a: np.asmatrix(a),
    ],
    ids=["masked", "fully masked", "subclass", "matrix"],
)
def test_ndarray_subclasses_are_accepted_and_their_state_ignored(make, rng):
    plain = rng.integers(0, 256, size=(12, 10), dtype=np.uint8)
    image = make(plain.copy())
    for order in (rr.BGGI, rr.GIBG):
        bayer, ir = rr.rgbir_remosaic(image, order)
        expected_bayer, expected_ir = rr.rgbir_remosaic(plain, order)
        assert type(bayer) is np.ndarray and type(ir) is np.ndarray
        np.testing.assert_array_equal(bayer, expected_bayer)
        np.testing.assert_array_equal(ir, expected_ir)
