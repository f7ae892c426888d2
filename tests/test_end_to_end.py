"""A real photograph through a simulated RGB-IR sensor, the module and
OpenCV's Bayer demosaic, for every filter order."""

from pathlib import Path

import numpy as np
import pytest

import examples_path  # noqa: F401
import tavimor_rgbir_remosaic as rr
from conftest import require_test_dependency

cv2 = require_test_dependency("cv2")
skimage_data = require_test_dependency("skimage.data")

from demo import BAYER_BG_GR_TO_RGB, PSNR_THRESHOLD_DB, photograph, remosaic_and_demosaic  # noqa: E402
from rgbir_sensor import ORDERS, aligned, ir_phase, psnr  # noqa: E402

OTHER_BAYER_CODES = [cv2.COLOR_BayerGB2RGB, cv2.COLOR_BayerGR2RGB, cv2.COLOR_BayerBG2RGB]


def test_the_photograph_ships_inside_scikit_image():
    bundled = Path(skimage_data.__file__).parent / "astronaut.png"
    assert bundled.is_file()
    assert photograph().shape == (512, 512, 3)


def test_opencv_code_is_the_one_for_b_g_over_g_r():
    mosaic = np.zeros((8, 8), np.uint8)
    mosaic[0::2, 0::2] = 30  # B
    mosaic[0::2, 1::2] = mosaic[1::2, 0::2] = 120  # G
    mosaic[1::2, 1::2] = 210  # R
    assert cv2.cvtColor(mosaic, BAYER_BG_GR_TO_RGB)[4, 4].tolist() == [210, 120, 30]


@pytest.fixture(scope="module")
def rgb():
    return photograph()


@pytest.mark.parametrize("order", ORDERS)
def test_colour_survives_every_order(rgb, order):
    result = remosaic_and_demosaic(rgb, order)
    good = psnr(*aligned(result["demosaiced"], rgb, order), peak=255)
    assert good >= PSNR_THRESHOLD_DB
    # A demosaic in any other Bayer phase is far off: the threshold tells
    # phases apart by a wide margin.
    for code in OTHER_BAYER_CODES:
        wrong = psnr(*aligned(cv2.cvtColor(result["bayer"], code), rgb, order), peak=255)
        assert wrong < PSNR_THRESHOLD_DB - 8


@pytest.mark.parametrize("order", ORDERS)
def test_ir_plane_is_the_simulated_infrared_at_the_i_sites(rgb, order):
    result = remosaic_and_demosaic(rgb, order)
    row, col = ir_phase(order)
    expected = result["infrared"][row::2, col::2]
    np.testing.assert_array_equal(result["ir"], expected[: rgb.shape[0] // 2, : rgb.shape[1] // 2])
    assert result["ir"].dtype == rr.rgbir_remosaic(result["raw"], getattr(rr, order))[1].dtype
