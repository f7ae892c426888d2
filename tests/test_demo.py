"""The demo's command line: the built-in sample, raw files, bad arguments."""

import numpy as np
import pytest

import examples_path  # noqa: F401
import tavimor_rgbir_remosaic as rr

pytest.importorskip("cv2")
pytest.importorskip("skimage")

import demo  # noqa: E402


def run(capsys, *argv):
    try:
        status = demo.main([str(a) for a in argv])
    except SystemExit as stop:
        status = stop.code
    out, err = capsys.readouterr()
    return status, out, err


def test_sample_prints_psnr_per_order_and_writes_the_contact_sheet(tmp_path, capsys):
    status, out, _ = run(capsys, "--out", tmp_path)
    assert status == 0
    lines = [line for line in out.splitlines() if line.endswith(" dB ok")]
    assert [line.split()[0] for line in lines] == ["BGGI", "GIRG", "RGGI", "GRIG", "IGGB", "GBIG", "GIBG"]
    sheet = tmp_path / "contact_sheet_IGGB.png"
    assert sheet.read_bytes().startswith(b"\x89PNG")
    image = demo.cv2.imread(str(sheet))
    assert image.shape == (512 + 36, 5 * 512, 3)


@pytest.mark.parametrize("count", [1, 3])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_raw_file_is_converted_to_npy_and_png(count, dtype, tmp_path, capsys, rng):
    frames = rng.integers(0, np.iinfo(dtype).max, size=(count, 30, 44), dtype=dtype, endpoint=True)
    source = tmp_path / "capture.raw"
    frames.astype(np.dtype(dtype).newbyteorder("<")).tofile(source)
    out = tmp_path / "out"
    status, stdout, err = run(
        capsys, "--input", source, "--width", 44, "--height", 30, "--dtype", dtype.__name__, "--order", "GRIG", "--out", out
    )
    assert status == 0, err
    bayer = np.load(out / "capture_bayer.npy")
    ir = np.load(out / "capture_ir.npy")
    want = [rr.rgbir_remosaic(frame, rr.GRIG) for frame in frames]
    if count == 1:
        np.testing.assert_array_equal(bayer, want[0][0])
        np.testing.assert_array_equal(ir, want[0][1])
        pngs = ["capture_bayer.png", "capture_ir.png"]
    else:
        np.testing.assert_array_equal(bayer, np.stack([b for b, _ in want]))
        np.testing.assert_array_equal(ir, np.stack([i for _, i in want]))
        pngs = [f"capture_{kind}_{i:04d}.png" for kind in ("bayer", "ir") for i in range(count)]
        assert f"{count}/{count} frames" in err  # the progress bar
    for name in pngs:
        png = demo.cv2.imread(str(out / name), demo.cv2.IMREAD_UNCHANGED)
        assert png.dtype == dtype
    np.testing.assert_array_equal(demo.cv2.imread(str(out / pngs[0]), demo.cv2.IMREAD_UNCHANGED), want[0][0])


def test_nothing_is_overwritten_without_force(tmp_path, capsys, rng):
    source = tmp_path / "f.raw"
    rng.integers(0, 255, size=(8, 8), dtype=np.uint8).tofile(source)
    args = ["--input", source, "--width", 8, "--height", 8, "--dtype", "uint8", "--order", "BGGI", "--out", tmp_path]
    assert run(capsys, *args)[0] == 0
    written = tmp_path / "f_bayer.npy"
    written.write_bytes(b"mine")
    status, _, err = run(capsys, *args)
    assert status == 2 and "exists; use --force" in err
    assert written.read_bytes() == b"mine"
    assert run(capsys, *args, "--force")[0] == 0
    assert written.read_bytes() != b"mine"


@pytest.mark.parametrize(
    "args, message",
    [
        (["--input", "{tmp}/missing.raw", "--width", 8, "--height", 8, "--order", "GRIG"], "does not exist"),
        (["--input", "{tmp}/f.raw", "--width", 9, "--height", 8, "--dtype", "uint8", "--order", "GRIG"], "not a whole number of 9x8 uint8 frames"),
        (["--input", "{tmp}/f.raw", "--width", 8, "--height", 8, "--order", "GRIG"], "not a whole number"),
        (["--input", "{tmp}/f.raw", "--width", 0, "--height", 8, "--order", "GRIG"], "must be positive"),
        (["--input", "{tmp}/f.raw", "--width", 8, "--order", "GRIG"], "--input needs --width, --height and --order"),
        (["--input", "{tmp}/f.raw", "--width", 8, "--height", 8], "--input needs"),
        (["--width", 8], "--width and --height go with --input"),
        (["--order", "XXXX"], "invalid choice: 'XXXX'"),
        (["--dtype", "float32"], "invalid choice: 'float32'"),
        (["--width", "wide"], "invalid int value"),
    ],
)
def test_bad_arguments_get_a_message_and_exit_status_2(args, message, tmp_path, capsys):
    (tmp_path / "f.raw").write_bytes(bytes(64 * 3 + 1))
    status, _, err = run(capsys, *[str(a).format(tmp=tmp_path) for a in args])
    assert status == 2
    assert message in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.raw"]  # nothing written
