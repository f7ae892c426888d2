"""rgbir-remosaic --inspect, and the tile spellings of --order."""

import sys
from pathlib import Path

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from cli_support import listing, run
from conftest import require_test_dependency
import examples_path  # noqa: F401
from rgbir_sensor import simulate_raw

skimage_data = require_test_dependency("skimage.data")
skimage_filters = require_test_dependency("skimage.filters")
Image = require_test_dependency("PIL.Image")

BLACK = 64
SIDE = 256


@pytest.fixture(scope="module")
def photograph():
    rgb = skimage_data.astronaut()[::2, ::2].astype(np.float64)
    ir = skimage_filters.gaussian(rgb.mean(axis=2), 2, preserve_range=True)
    return rgb, ir


def capture(photograph, order, rng):
    """A 10-bit frame of the photograph, as 16-bit little-endian words."""
    rgb, ir = photograph
    raw = simulate_raw(3 * rgb, 3 * ir, order) + BLACK + rng.normal(0, 3, ir.shape)
    return np.clip(np.rint(raw), 0, 1023).astype("<u2")


def closeness(picture, rgb):
    """Correlation of a preview with the photograph, over all three channels."""
    small = np.asarray(picture, np.float64)
    factor = rgb.shape[0] // small.shape[0]
    reference = rgb[: small.shape[0] * factor : factor, : small.shape[1] * factor : factor]
    return np.corrcoef(small.ravel(), reference[: small.shape[0], : small.shape[1]].ravel())[0, 1]


def inspect(capsys, path, width, out, *extra):
    return run(capsys, path, "--width", width, "--height", SIDE, "--inspect", "--bits", 10,
               "--black-level", BLACK, "--out", out, *extra)


@pytest.mark.parametrize("without_opencv", [False, True], ids=["opencv", "numpy-demosaic"])
@pytest.mark.parametrize("order", [rr.BGGI, rr.GBIG, rr.GIRG], ids=lambda o: o.name)
def test_inspect_prints_the_table_and_writes_a_preview_per_candidate(
        photograph, order, without_opencv, rng, tmp_path, capsys, monkeypatch):
    if without_opencv:
        monkeypatch.setitem(sys.modules, "cv2", None)
    source = tmp_path / "cam.raw"
    capture(photograph, order, rng).tofile(source)
    status, out, err = inspect(capsys, source, SIDE, tmp_path / "out")
    assert status == 0, err
    estimate = rr.estimate_order(np.fromfile(source, "<u2").reshape(SIDE, SIDE), black_level=BLACK,
                                 saturation=1023)
    names = [c.name for c in estimate.candidates]
    assert order.name in names
    assert f"candidate orders: {', '.join(names)}" in out
    assert f"infrared sites: row {estimate.ir_row}, column {estimate.ir_col}" in out
    assert f"{estimate.means[1, 1]:.1f} ({estimate.spreads[1, 1]:.1f})" in out
    assert listing(tmp_path / "out") == sorted(f"cam_order_{name}.png" for name in names)
    previews = {name: Image.open(tmp_path / "out" / f"cam_order_{name}.png") for name in names}
    assert all(p.mode == "RGB" and max(p.size) <= 640 for p in previews.values())
    # Red things red: the true order's preview is the one like the photograph.
    score = {name: closeness(p, photograph[0]) for name, p in previews.items()}
    assert max(score, key=score.get) == order.name


def test_the_unsupported_corner_gets_a_preview_of_the_crop_that_fixes_it(photograph, rng, tmp_path, capsys):
    # GIBG without its first column starts I G / G R.
    frame = np.ascontiguousarray(capture(photograph, rr.GIBG, rng)[:, 1:])
    source = tmp_path / "cam.raw"
    frame.tofile(source)
    status, out, err = inspect(capsys, source, SIDE - 1, tmp_path)
    assert status == 0, err
    assert "candidate orders: IGGB, IGGR" in out
    assert "first column (image[:, 1:]) to make it GIRG" in out
    assert listing(tmp_path) == ["cam.raw", "cam_order_IGGB.png", "cam_order_IGGR.png"]
    score = {name: closeness(Image.open(tmp_path / f"cam_order_{name}.png"), photograph[0])
             for name in ("IGGB", "IGGR")}
    assert score["IGGR"] > score["IGGB"]


def test_a_frame_that_cannot_decide_says_why_and_writes_nothing(tmp_path, capsys):
    source = tmp_path / "flat.raw"
    np.full((SIDE, SIDE), 300, "<u2").tofile(source)
    status, out, err = inspect(capsys, source, SIDE, tmp_path / "out")
    assert status == 1 and out == ""
    assert err.startswith(f"rgbir-remosaic: {source}: cannot find the filter order: image is flat")
    assert listing(tmp_path) == ["flat.raw"]


def test_existing_previews_are_kept_unless_forced(photograph, rng, tmp_path, capsys):
    source = tmp_path / "cam.raw"
    capture(photograph, rr.RGGI, rng).tofile(source)
    (tmp_path / "cam_order_BGGI.png").write_bytes(b"mine")
    status, _, err = inspect(capsys, source, SIDE, tmp_path)
    assert status == 2 and "cam_order_BGGI.png exists; use --force" in err
    assert (tmp_path / "cam_order_BGGI.png").read_bytes() == b"mine"
    assert not (tmp_path / "cam_order_RGGI.png").exists()
    assert inspect(capsys, source, SIDE, tmp_path, "--force")[0] == 0
    assert Image.open(tmp_path / "cam_order_BGGI.png").mode == "RGB"


def test_inspect_may_be_abbreviated_as_argparse_allows(photograph, rng, tmp_path, capsys):
    source = tmp_path / "cam.raw"
    capture(photograph, rr.GBIG, rng).tofile(source)
    status, out, err = run(capsys, source, "--width", SIDE, "--height", SIDE, "--insp", "--bits", 10,
                           "--black-level", BLACK, "--out", tmp_path / "out")
    assert status == 0, err
    assert "candidate orders: " in out and "GBIG" in out
    assert "cam_order_GBIG.png" in listing(tmp_path / "out")


def test_previews_that_cannot_be_written_are_not_reported_and_the_error_names_the_file(
        photograph, rng, tmp_path, capsys, monkeypatch):
    source = tmp_path / "cam.raw"
    capture(photograph, rr.BGGI, rng).tofile(source)
    out_dir = tmp_path / "out"

    def refused(self, fp, *args, **kwargs):
        raise PermissionError(13, "Permission denied", str(fp))  # as open() in a read-only folder

    monkeypatch.setattr(Image.Image, "save", refused)
    status, out, err = inspect(capsys, source, SIDE, out_dir)
    assert status == 1
    assert "candidate orders: " in out  # what was found still holds
    assert "preview as" not in out
    message = err.rstrip("\n").split("\n")
    assert len(message) == 1 and message[0].endswith(": Permission denied")
    named = Path(message[0].removeprefix("rgbir-remosaic: error: ").removesuffix(": Permission denied"))
    assert named.parent == out_dir and named.name.startswith("cam_order_") and named.suffix == ".png"
    assert not out_dir.exists()  # the folder made for the previews is gone, and no temporary file left


def test_two_inputs_of_one_stem_would_write_the_same_previews(photograph, rng, tmp_path, capsys):
    frame = capture(photograph, rr.RGGI, rng)
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        frame.tofile(tmp_path / folder / "cam.raw")
    before = listing(tmp_path)
    status, out, err = run(capsys, tmp_path / "a" / "cam.raw", tmp_path / "b" / "cam.raw", "--width", SIDE,
                           "--height", SIDE, "--inspect", "--bits", 10, "--black-level", BLACK, "--out", tmp_path)
    assert status == 2 and out == "" and err.count("\n") == 1
    assert f"{tmp_path / 'a' / 'cam.raw'} and {tmp_path / 'b' / 'cam.raw'} would both write" in err
    assert listing(tmp_path) == before


@pytest.mark.parametrize("spelling", ["GIGI_RGBG_GIGI_BGRG", "gigi rgbg gigi bgrg", "GIGI/RGBG/GIGI/BGRG", "girg"])
def test_order_takes_every_tile_spelling(spelling, rng, tmp_path, capsys):
    frame = rng.integers(0, 1024, size=(8, 12), dtype="<u2")
    source = tmp_path / "f.raw"
    frame.tofile(source)
    assert run(capsys, source, "--width", 12, "--height", 8, "--order", spelling, "--out", tmp_path)[0] == 0
    bayer, ir = rr.rgbir_remosaic(frame.astype(np.uint16), rr.GIRG)
    np.testing.assert_array_equal(np.load(tmp_path / "f_bayer.npy"), bayer)
    np.testing.assert_array_equal(np.load(tmp_path / "f_ir.npy"), ir)


@pytest.mark.parametrize(
    "spelling, message",
    [("IGGR", "to make it GIRG, or its first row (image[1:]) to make it GRIG"),
     ("BGGR", "invalid choice: 'BGGR' (tile 'BGGR' is not a corner"),
     ("GIGI_RGBG", "expected 4 rows of 4 filters")],
)
def test_order_that_names_no_member_is_a_usage_error(spelling, message, tmp_path, capsys):
    source = tmp_path / "f.raw"
    source.write_bytes(bytes(128))
    status, out, err = run(capsys, source, "--width", 8, "--height", 8, "--order", spelling, "--out", tmp_path)
    assert status == 2 and out == "" and err.count("\n") == 1
    assert err.startswith("rgbir-remosaic: error: argument --order: ") and message in err
    assert listing(tmp_path) == ["f.raw"]
