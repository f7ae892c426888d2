"""Other people's raw software on the command's output: LibRaw (through
rawpy) opens the DNG files, colour-demosaicing's Menon 2007 demosaic reads
the Bayer plane. A simulated capture of a real photograph goes in; the
colours that come out are compared with the photograph."""

import warnings

import numpy as np
import pytest

import examples_path  # noqa: F401
import tavimor_rgbir_remosaic as rr
from cli_support import run, write_raw
from conftest import require_test_dependency

rawpy = require_test_dependency("rawpy")
skimage_data = require_test_dependency("skimage.data")
require_test_dependency("tifffile")
with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # colour warns that matplotlib is absent
    colour_demosaicing = require_test_dependency("colour_demosaicing")

from rgbir_sensor import ORDERS, aligned, infrared_of, psnr, simulate_raw  # noqa: E402

BORDER = 8
RAWPY_PSNR_DB = 27.0
MENON_PSNR_DB = 28.5


@pytest.fixture(scope="module")
def rgb():
    return np.asarray(skimage_data.astronaut(), dtype=np.uint8)


def capture(rgb, order, black, white):
    """The photograph as an RGB-IR sensor with this black and white level records it."""

    def expose(image):
        return np.rint(black + image.astype(np.float64) * ((white - black) / 255)).astype(np.uint16)

    return simulate_raw(expose(rgb), expose(infrared_of(rgb)), order)


def convert_to_dng(tmp_path, capsys, raw, order, fmt, bits, black):
    height, width = raw.shape
    source = tmp_path / "capture.raw"
    write_raw(source, raw[None], fmt)
    status, _, err = run(capsys, source, "--width", width, "--height", height, "--order", order,
                         "--format", fmt, "--bits", bits, "--black-level", black, "--to", "dng,npy", "--out", tmp_path)
    assert status == 0, err
    return tmp_path / "capture_bayer.dng", tmp_path / "capture_ir.dng"


@pytest.mark.parametrize(
    "fmt, bits, black",
    [("u8", 8, 0), ("u16le", 12, 256), ("raw10", 10, 64), ("u16be", 16, 4096)],
)
def test_libraw_reads_the_bayer_plane_its_pattern_and_levels(fmt, bits, black, rgb, tmp_path, capsys):
    crop = rgb[:96, :128]
    raw = capture(crop, "GRIG", black, (1 << bits) - 1)
    if fmt == "u8":
        raw = raw.astype(np.uint8)
    bayer_dng, ir_dng = convert_to_dng(tmp_path, capsys, raw, "GRIG", fmt, bits, black)
    bayer, ir = rr.rgbir_remosaic(raw, rr.GRIG)
    with rawpy.imread(str(bayer_dng)) as image:
        np.testing.assert_array_equal(image.raw_image, bayer)
        colours = image.color_desc.decode()
        assert [[colours[i] for i in row] for row in image.raw_pattern] == [["B", "G"], ["G", "R"]]
        assert image.black_level_per_channel == [black] * 4
        assert image.white_level == (1 << bits) - 1
    # The IR plane goes out as a monochrome DNG.
    with rawpy.imread(str(ir_dng)) as image:
        np.testing.assert_array_equal(image.raw_image, ir)


@pytest.mark.parametrize("colour_space", ["raw", "sRGB"])
def test_libraw_linear_development_matches_the_photograph(colour_space, rgb, tmp_path, capsys):
    # The DNG declares its raw channels to be linear sRGB, so a development
    # to sRGB is close to the photograph as much as one in raw colours is.
    black, white = 256, 4095
    bayer_dng, _ = convert_to_dng(tmp_path, capsys, capture(rgb, "IGGB", black, white), "IGGB", "u16le", 12, black)
    with rawpy.imread(str(bayer_dng)) as image:
        developed = image.postprocess(
            gamma=(1, 1), no_auto_bright=True, output_bps=16, user_wb=[1.0, 1.0, 1.0, 1.0],
            output_color=getattr(rawpy.ColorSpace, colour_space), user_flip=0,
        )
    assert developed.shape == rgb.shape
    estimate = developed.astype(np.float64) * (255 / 65535)
    assert psnr(*aligned(estimate, rgb, "IGGB", margin=BORDER), peak=255) >= RAWPY_PSNR_DB


@pytest.mark.parametrize("order", ORDERS)
def test_menon_2007_demosaic_of_the_bayer_plane_matches_the_photograph(order, rgb):
    bayer, _ = rr.rgbir_remosaic(simulate_raw(rgb, infrared_of(rgb), order), getattr(rr.RGBIR_FORMAT, order))
    estimate = colour_demosaicing.demosaicing_CFA_Bayer_Menon2007(bayer.astype(np.float64), "BGGR")
    # The Bayer plane holds the frame moved down and right by the order's
    # shift: aligned() undoes it before comparing.
    assert psnr(*aligned(estimate, rgb, order, margin=BORDER), peak=255) >= MENON_PSNR_DB
