"""The module against the NumPy transcription of the rules, on random frames."""

import numpy as np
import pytest

import numpy_reference
import tavimor_rgbir_remosaic as rr
from conftest import DTYPES, ORDERS, random_frame


def assert_same_as_reference(image, order):
    bayer, ir = rr.rgbir_remosaic(image, order)
    expected_bayer, expected_ir = numpy_reference.remosaic(image, int(order))
    np.testing.assert_array_equal(bayer, expected_bayer)
    np.testing.assert_array_equal(ir, expected_ir)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDERS, ids=str)
def test_every_size_up_to_24(order, dtype, rng):
    for height in range(1, 25):
        for width in range(1, 25):
            assert_same_as_reference(random_frame(rng, height, width, dtype), order)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(480, 640), (1080, 1920), (3, 4097), (1001, 5)])
def test_camera_sizes(shape, dtype, rng):
    image = random_frame(rng, *shape, dtype)
    for order in ORDERS:
        assert_same_as_reference(image, order)


def test_worked_example_bggi():
    raw = (10 * np.arange(8)[:, None] + np.arange(8)).astype(np.uint16)
    bayer, ir = rr.rgbir_remosaic(raw, rr.BGGI)
    assert bayer[0].tolist() == [0, 1, 12, 3, 4, 5, 15, 7]
    assert bayer[6].tolist() == [56, 61, 62, 63, 59, 65, 66, 67]
    assert ir.tolist() == [[11, 13, 15, 17], [31, 33, 35, 37], [51, 53, 55, 57], [71, 73, 75, 77]]
