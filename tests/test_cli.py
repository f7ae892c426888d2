"""The rgbir-remosaic command: formats in, outputs out, bad arguments, failures."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from cli_support import listing, random_frames, run, write_raw
from conftest import require_test_dependency, skip_under_asan

tifffile = require_test_dependency("tifffile")
Image = require_test_dependency("PIL.Image")

from tavimor_rgbir_remosaic_cli import writers  # noqa: E402

FORMATS = ["u8", "u16le", "u16be", "raw10", "raw12", "raw14", "ipu3-10"]
# Bytes per row of 16 pixels (IPU3: one 32-byte block, partly used).
ROW_BYTES = {"u8": 16, "u16le": 32, "u16be": 32, "raw10": 20, "raw12": 24, "raw14": 28, "ipu3-10": 32}


def expected(frames, order):
    planes = [rr.rgbir_remosaic(np.ascontiguousarray(f), getattr(rr.RGBIR_FORMAT, order)) for f in frames]
    return np.stack([b for b, _ in planes]), np.stack([i for _, i in planes])


@pytest.mark.parametrize("padded", [False, True], ids=["dense", "padded"])
@pytest.mark.parametrize("count", [1, 25])
@pytest.mark.parametrize("fmt", FORMATS)
def test_every_format_converts_to_what_the_module_gives(fmt, count, padded, tmp_path, capsys, rng):
    height, width = 12, 16
    frames = random_frames(rng, count, height, width, fmt)
    stride = ROW_BYTES[fmt] + 7 if padded else None
    source = tmp_path / "capture.raw"
    write_raw(source, frames, fmt, stride)
    extra = ["--stride", stride] if padded else []
    status, out, err = run(
        capsys, source, "--width", width, "--height", height, "--order", "GBIG", "--format", fmt,
        "--to", "npy,tiff", "--out", tmp_path / "out", "--threads", 4, *extra,
    )
    assert status == 0, err
    bayer, ir = expected(frames, "GBIG")
    if count == 1:
        bayer, ir = bayer[0], ir[0]
    for plane, want in (("bayer", bayer), ("ir", ir)):
        got = np.load(tmp_path / "out" / f"capture_{plane}.npy")
        assert got.dtype == want.dtype and got.shape == want.shape
        np.testing.assert_array_equal(got, want)
        with tifffile.TiffFile(tmp_path / "out" / f"capture_{plane}.tiff") as tiff:
            assert len(tiff.pages) == count  # one page per frame, in frame order
            np.testing.assert_array_equal(tiff.asarray(), want)
    assert f"{count} frame" in out


# The IPU3 block: pixel 0 in bits 0..9, pixel 1 in 10..19 and so on; the
# unused pixels of a 4-pixel row and the 6 padding bits are set, to be ignored.
IPU3_BLOCK = [0xFF, 0xAB, 0x5A, 0x55, 0x00] + [0xEE] * 26 + [0xFF]


@pytest.mark.parametrize(
    "fmt, extra, row, pixels",
    [
        ("raw10", [], [0xFF, 0x00, 0xAA, 0x55, 0b01_10_01_11], [0x3FF, 0x001, 0x2AA, 0x155]),
        ("raw12", [], [0xAB, 0x12, 0x3C, 0x00, 0x80, 0xF1], [0xABC, 0x123, 0x001, 0x80F]),
        # Bytes 4-6: P0[5:0] | P1[1:0] << 6, P1[5:2] | P2[3:0] << 4, P2[5:4] | P3[5:0] << 2.
        ("raw14", [], [0x48, 0xFF, 0x00, 0xAA, 0xF4, 0x1F, 0xA8], [0x1234, 0x3FFF, 0x0001, 0x2AAA]),
        ("ipu3-10", [], IPU3_BLOCK, [0x3FF, 0x2AA, 0x155, 0x001]),
        # 10-bit samples in the high bits of little- and big-endian words;
        # whatever the low bits hold is dropped.
        ("u16le", ["--msb-aligned", "--bits", 10], [0xC0, 0xFF, 0x40, 0x00, 0x3F, 0x80, 0x00, 0x00], [0x3FF, 0x001, 0x200, 0]),
        ("u16be", ["--msb-aligned", "--bits", 12], [0xFF, 0xF0, 0x00, 0x1F, 0x80, 0x0A, 0x12, 0x34], [0xFFF, 0x001, 0x800, 0x123]),
    ],
)
def test_stored_bytes_follow_each_formats_bit_layout(fmt, extra, row, pixels, tmp_path, capsys):
    # Literal bytes, so that a packer and an unpacker wrong in the same way
    # cannot agree: one 4-pixel row, repeated four times.
    source = tmp_path / "f.raw"
    source.write_bytes(bytes(row) * 4)
    status, _, err = run(capsys, source, "--width", 4, "--height", 4, "--order", "BGGI", "--format", fmt, *extra,
                         "--out", tmp_path)
    assert status == 0, err
    frame = np.tile(np.array(pixels, dtype=np.uint16), (4, 1))
    np.testing.assert_array_equal(np.load(tmp_path / "f_bayer.npy"), rr.rgbir_remosaic(frame, rr.BGGI)[0])


@pytest.mark.parametrize("count, suffixes", [(1, [""]), (3, ["_0000", "_0001", "_0002"])])
def test_outputs_are_named_after_the_input_and_numbered_per_frame(count, suffixes, tmp_path, capsys, rng):
    source = tmp_path / "in" / "scene.v2.raw"
    source.parent.mkdir()
    write_raw(source, random_frames(rng, count, 8, 8, "u16le"), "u16le")
    status, _, err = run(capsys, source, "--width", 8, "--height", 8, "--order", "IGGB",
                         "--to", "png,npy,dng,tiff", "--out", tmp_path / "new" / "folder")
    assert status == 0, err
    names = {f"scene.v2_{plane}.{ext}" for plane in ("bayer", "ir") for ext in ("npy", "tiff")}
    names |= {f"scene.v2_{plane}{s}.{ext}" for plane in ("bayer", "ir") for s in suffixes for ext in ("png", "dng")}
    assert set(listing(tmp_path / "new" / "folder")) == names  # and no temporary file left
    assert np.load(tmp_path / "new" / "folder" / "scene.v2_bayer.npy").ndim == (2 if count == 1 else 3)


def test_dng_tags_declare_a_b_g_g_r_cfa_with_black_and_white_levels(tmp_path, capsys, rng):
    source = tmp_path / "f.raw"
    write_raw(source, random_frames(rng, 1, 8, 12, "raw12"), "raw12")
    args = [source, "--width", 12, "--height", 8, "--order", "GRIG", "--format", "raw12", "--to", "dng"]
    assert run(capsys, *args, "--out", tmp_path, "--bits", 11, "--black-level", 64)[0] == 0
    with tifffile.TiffFile(tmp_path / "f_bayer.dng") as dng:
        tags = {tag.name: tag.value for tag in dng.pages[0].tags}
    assert tags["PhotometricInterpretation"] == 32803
    assert tags["CFARepeatPatternDim"] == (2, 2)
    assert bytes(tags["CFAPattern"]) == bytes([2, 1, 1, 0])  # B G / G R
    assert tags["BlackLevel"] == 64 and tags["WhiteLevel"] == 2047
    assert bytes(tags["DNGVersion"]) == bytes([1, 4, 0, 0])


@pytest.mark.parametrize(
    "bits, black, samples, preview, dtype",
    [
        (8, 0, [0, 1, 128, 255], [0, 1, 128, 255], np.uint8),
        (10, 0, [0, 1, 512, 1023], [0, 64, 32800, 65535], np.uint16),
        (12, 256, [0, 256, 2176, 4095, 60000], [0, 0, 32776, 65535, 65535], np.uint16),
        (6, 3, [3, 33, 63, 64], [0, 128, 255, 255], np.uint8),
    ],
)
def test_png_preview_stretches_black_to_white_over_the_png_range(bits, black, samples, preview, dtype):
    plane = np.array([samples], dtype=np.uint16)
    got = writers.stretched_for_png(plane, writers.Rendering(bits, black, "test"))
    assert got.dtype == dtype
    assert got.tolist() == [preview]


def test_png_files_hold_the_preview(tmp_path, capsys, rng):
    frames = random_frames(rng, 1, 8, 8, "raw10")
    write_raw(tmp_path / "f.raw", frames, "raw10")
    assert run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "RGGI",
               "--format", "raw10", "--to", "png", "--out", tmp_path)[0] == 0
    bayer, ir = rr.rgbir_remosaic(frames[0], rr.RGGI)
    for plane, data in (("bayer", bayer), ("ir", ir)):
        png = np.asarray(Image.open(tmp_path / f"f_{plane}.png"))
        np.testing.assert_array_equal(png, writers.stretched_for_png(data, writers.Rendering(10, 0, "test")))


@pytest.mark.parametrize("count, bar", [(1, False), (3, True)])
def test_progress_bar_shows_for_several_frames(count, bar, tmp_path, capsys, rng):
    write_raw(tmp_path / "f.raw", random_frames(rng, count, 8, 8, "u8"), "u8")
    status, _, err = run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "BGGI",
                         "--format", "u8", "--out", tmp_path)
    assert status == 0
    assert ("3/3" in err) is bar and (err == "") is not bar


def test_existing_outputs_are_kept_unless_forced(tmp_path, capsys, rng):
    write_raw(tmp_path / "f.raw", random_frames(rng, 1, 8, 8, "u8"), "u8")
    args = [tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "BGGI", "--format", "u8",
            "--to", "npy,png", "--out", tmp_path]
    assert run(capsys, *args)[0] == 0
    (tmp_path / "f_ir.png").write_bytes(b"mine")
    before = (tmp_path / "f_bayer.npy").stat().st_mtime_ns
    status, out, err = run(capsys, *args)
    assert status == 2 and out == ""
    assert err == f"rgbir-remosaic: error: {tmp_path / 'f_bayer.npy'} exists; use --force to overwrite it\n"
    assert (tmp_path / "f_ir.png").read_bytes() == b"mine"
    assert (tmp_path / "f_bayer.npy").stat().st_mtime_ns == before
    assert run(capsys, *args, "--force")[0] == 0
    assert (tmp_path / "f_ir.png").read_bytes().startswith(b"\x89PNG")


def failing_dng(real, victim):
    def write_dng(path, *args, **kwargs):
        if victim in str(path):  # the temporary name stands for this file
            raise OSError(28, "No space left on device", str(path))
        real(path, *args, **kwargs)

    return write_dng


@pytest.mark.parametrize("out_exists", [False, True])
def test_a_failure_midway_leaves_no_partial_files(out_exists, tmp_path, capsys, rng, monkeypatch):
    write_raw(tmp_path / "f.raw", random_frames(rng, 6, 8, 8, "u16le"), "u16le")
    out = tmp_path / "out"
    if out_exists:
        out.mkdir()
        (out / "f_bayer.npy").write_bytes(b"earlier result")
    monkeypatch.setattr(writers, "write_dng", failing_dng(writers.write_dng, "f_bayer_0001.dng"))
    before = listing(tmp_path)
    status, _, err = run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "GIRG",
                         "--to", "npy,tiff,dng,png", "--out", out, "--force", "--threads", 2)
    assert status == 1
    message = err.rstrip("\n").split("\r")[-1]  # after the progress bar, cleared on failure
    assert message == f"rgbir-remosaic: error: {out / 'f_bayer_0001.dng'}: No space left on device"
    assert listing(tmp_path) == before  # the folder made for it is gone too
    if out_exists:
        assert (out / "f_bayer.npy").read_bytes() == b"earlier result"


def test_an_output_folder_that_cannot_be_made_is_named_with_its_own_error(tmp_path, capsys, rng, monkeypatch):
    write_raw(tmp_path / "f.raw", random_frames(rng, 1, 8, 8, "u8"), "u8")

    def refused(self, *args, **kwargs):
        raise PermissionError(13, "Permission denied", str(self))

    monkeypatch.setattr(Path, "mkdir", refused)
    status, _, err = run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "BGGI", "--format", "u8",
                         "--out", tmp_path / "out")
    assert status == 1
    assert err == f"rgbir-remosaic: error: {tmp_path / 'out'}: Permission denied\n"


def test_a_frame_that_fails_stops_the_conversion_with_its_own_error(tmp_path, capsys, rng, monkeypatch):
    # The stacked outputs take frames in order: frames waiting for their
    # turn must give up, not wait forever, and the first error is the one seen.
    write_raw(tmp_path / "f.raw", random_frames(rng, 40, 8, 8, "u8"), "u8")
    real = rr.rgbir_remosaic_into

    def remosaic(image, mode, *planes, **threads):
        if image[0, 0] == 255 and image[0, 1] == 255:
            raise RuntimeError("bad frame")
        return real(image, mode, *planes, **threads)

    frames = np.fromfile(tmp_path / "f.raw", np.uint8).reshape(40, 8, 8)
    frames[:, 0, 0] = 0
    frames[17, 0, :2] = 255
    frames.tofile(tmp_path / "f.raw")
    monkeypatch.setattr(rr, "rgbir_remosaic_into", remosaic)
    with pytest.raises(RuntimeError, match="bad frame"):
        run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "BGGI", "--format", "u8",
            "--to", "tiff,npy", "--out", tmp_path / "out", "--threads", 4)
    assert listing(tmp_path) == ["f.raw"]


def test_missing_extra_names_the_pip_command(tmp_path, capsys, monkeypatch):
    (tmp_path / "f.raw").write_bytes(bytes(128))
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm now fails
    status, out, err = run(capsys, tmp_path / "f.raw", "--width", 8, "--height", 8, "--order", "BGGI",
                           "--out", tmp_path / "out")
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and "pip install 'tavimor-rgbir-remosaic[convert]'" in err
    assert listing(tmp_path) == ["f.raw"]


BAD_ARGUMENTS = [
    # (arguments after INPUT, file content or None for no file, message)
    pytest.param(["--format", "u8"], None, "missing.raw: no such file", id="missing-file"),
    pytest.param(["--format", "u8"], "dir", "is a directory, not a raw file", id="directory"),
    pytest.param(["--format", "u8"], 0, "is empty", id="empty-file"),
    pytest.param([], 129, "holds 129 bytes, not a whole number of 8x8 u16le frames (128 bytes each)", id="size"),
    pytest.param(["--format", "raw10"], 80 + 30, "30 bytes left over, a truncated frame", id="truncated-raw10"),
    pytest.param(["--format", "raw12", "--stride", 14], 112 + 100, "8x8 raw12, stride 14 frames (112 bytes each)", id="truncated-raw12"),
    pytest.param(["--stride", 15], 128, "--stride 15 is less than the 16 bytes a row of 8 u16le pixels takes", id="stride"),
    pytest.param(["--stride", -2], 128, "--stride -2 is less than", id="negative-stride"),
    pytest.param(["--width", 1, "--height", 1], 2, "at least 4x4 pixels (one filter tile), not 1x1", id="1x1"),
    pytest.param(["--height", 3], 48, "at least 4x4 pixels (one filter tile), not 8x3", id="too-short"),
    pytest.param(["--width", 0], 128, "not 0x8", id="zero-width"),
    pytest.param(["--width", 70000, "--height", 70000], 128, "too large to remosaic", id="huge"),
    pytest.param(["--width", 6, "--format", "raw10"], 60, "raw10 packs 4 pixels in 5 bytes: --width must be a multiple of 4, not 6", id="raw10-width"),
    pytest.param(["--width", 5, "--format", "raw12"], 60, "--width must be a multiple of 2, not 5", id="raw12-width"),
    pytest.param(["--width", 6, "--format", "raw14"], 84, "raw14 packs 4 pixels in 7 bytes: --width must be a multiple of 4, not 6", id="raw14-width"),
    pytest.param(["--format", "ipu3-10"], 256 + 32, "holds 288 bytes, not a whole number of 8x8 ipu3-10 frames (256 bytes each)", id="truncated-ipu3"),
    pytest.param(["--format", "ipu3-10", "--stride", 31], 256, "--stride 31 is less than the 32 bytes a row of 8 ipu3-10 pixels takes", id="ipu3-stride"),
    pytest.param(["--msb-aligned"], 128, "--msb-aligned needs --bits N", id="msb-without-bits"),
    pytest.param(["--msb-aligned", "--bits", 10, "--format", "raw12"], 96, "--msb-aligned is for 16-bit words (u16le, u16be), not raw12", id="msb-packed"),
    pytest.param(["--msb-aligned", "--bits", 17], 128, "--bits must be 1 to 16 for u16le, not 17", id="msb-bits"),
    pytest.param(["--format", "u16be", "--msb-aligned", "--bits", 12], 127, "not a whole number of 8x8 u16be, 12-bit samples in the high bits frames", id="msb-size"),
    pytest.param(["--format", "u8", "--bits", 9], 64, "--bits must be 1 to 8 for u8, not 9", id="bits-above-depth"),
    pytest.param(["--format", "raw10", "--bits", 0], 80, "--bits must be 1 to 10 for raw10, not 0", id="bits-zero"),
    pytest.param(["--bits", 10, "--black-level", 1023], 128, "--black-level must be 0 to 1022 for 10-bit samples", id="black-at-white"),
    pytest.param(["--black-level", -1], 128, "--black-level must be 0 to", id="black-negative"),
    pytest.param(["--threads", 0], 128, "--threads must be at least 1, not 0", id="threads"),
    pytest.param(["--to", "npy,jpg"], 128, "argument --to: unknown output 'jpg'", id="unknown-output"),
    pytest.param(["--to", ","], 128, "argument --to: no output named", id="no-output"),
    pytest.param(["--order", "BGGR"], 128, "argument --order: invalid choice: 'BGGR'", id="order"),
    pytest.param(["--format", "f32"], 128, "argument --format: invalid choice: 'f32'", id="format"),
    pytest.param(["--width", "wide"], 128, "argument --width: invalid int value: 'wide'", id="width-not-a-number"),
    pytest.param(["--out", "{tmp}/f.raw"], 128, "is not a folder", id="out-is-a-file"),
    pytest.param(["{tmp}/sub/f.raw"], 128, "would both write", id="same-stem-twice"),
]


@pytest.mark.parametrize("args, content, message", BAD_ARGUMENTS)
def test_bad_arguments_get_one_line_and_exit_status_2_and_write_nothing(args, content, message, tmp_path, capsys):
    source = tmp_path / ("missing.raw" if content is None else "f.raw")
    if content == "dir":
        source.mkdir()
    elif content is not None:
        source.write_bytes(bytes(range(256)) * (content // 256) + bytes(content % 256))
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "f.raw").write_bytes(bytes(128))
    before = listing(tmp_path)
    argv = [source, "--width", 8, "--height", 8, "--order", "GRIG", "--out", tmp_path / "out"]
    argv += [str(a).format(tmp=tmp_path) for a in args]
    status, out, err = run(capsys, *argv)
    assert status == 2
    assert out == "" and err.count("\n") == 1 and err.startswith("rgbir-remosaic: error: ")
    assert message in err
    assert listing(tmp_path) == before


@pytest.mark.parametrize(
    "options, message",
    [
        (["--inspect", "--ir-gains", "1,1,1"], "--inspect looks for the order and converts nothing; it takes no --ir-gains"),
        (["--inspect", "--ir-gains", "1,1,1", "--order", "GIBG"], "it takes no --ir-gains"),
        (["--inspect", "--calibrate"], "--inspect and --calibrate are separate modes"),
        (["--inspect", "--calibrate", "--order", "GIBG"], "--inspect and --calibrate are separate modes"),
        (["--calib", "--insp", "--order", "GIBG"], "--inspect and --calibrate are separate modes"),
        (["--inspect", "--json"], "--json goes with --calibrate"),
    ],
)
def test_conflicting_modes_get_one_line_and_exit_status_2(options, message, tmp_path, capsys):
    source = tmp_path / "f.raw"
    source.write_bytes(bytes(128))
    status, out, err = run(capsys, source, "--width", 8, "--height", 8, "--out", tmp_path / "out", *options)
    assert status == 2 and out == ""
    assert err.startswith("rgbir-remosaic: error: ") and err.count("\n") == 1 and message in err
    assert listing(tmp_path) == ["f.raw"]


@pytest.mark.parametrize(
    "argv, missing",
    [([], "--width, --height, --order"), (["f.raw", "--width", 8], "--height, --order"),
     (["--width", 8, "--height", 8, "--order", "BGGI"], "INPUT")],
)
def test_missing_arguments_are_named(argv, missing, capsys):
    status, _, err = run(capsys, *argv)
    prefix = "rgbir-remosaic: error: the following arguments are required: "
    assert status == 2 and err.startswith(prefix) and err.endswith("\n") and err.count("\n") == 1
    named = err[len(prefix) : -1].split(", ")
    # Python 3.13.0 leaves a missing INPUT out while options are missing too;
    # later 3.13 releases name it first.
    if not any(not str(a).startswith("-") for a in argv) and "INPUT" not in missing:
        named = [name for name in named if name != "INPUT"]
    assert named == missing.split(", ")


def test_installed_console_script_converts_and_refuses(tmp_path, rng):
    script = Path(sys.executable).with_name("rgbir-remosaic")
    assert script.is_file(), "the console script is not installed beside the interpreter"
    frames = random_frames(rng, 2, 8, 12, "raw12")
    write_raw(tmp_path / "f.raw", frames, "raw12")
    command = [script, "f.raw", "--width", "12", "--height", "8", "--order", "GIBG", "--format", "raw12", "--out", "out"]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(np.load(tmp_path / "out" / "f_bayer.npy"), expected(frames, "GIBG")[0])
    again = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True)
    assert again.returncode == 2 and again.stderr.count("\n") == 1 and "exists; use --force" in again.stderr


def test_runs_as_a_module_and_tells_its_version():
    from importlib.metadata import version

    done = subprocess.run([sys.executable, "-m", "tavimor_rgbir_remosaic_cli", "--version"], capture_output=True, text=True)
    assert done.returncode == 0
    assert done.stdout == f"rgbir-remosaic {version('tavimor-rgbir-remosaic')}\n"


MEMORY_PROBE = """
from tavimor_rgbir_remosaic_cli import main
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
argv = ["--width", "1024", "--height", "1024", "--order", "IGGB", "--to", "npy,tiff,dng", "--threads", "2", "--force"]
assert main(["small.raw", "--out", "small", *argv]) == 0  # every import and first-call cost paid
baseline = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
assert main(["large.raw", "--out", "large", *argv]) == 0
print(status("VmHWM") - baseline)
"""


@skip_under_asan
def test_memory_stays_bounded_by_a_few_frames_whatever_the_file_size(tmp_path):
    frame = np.random.default_rng(1).integers(0, 4096, size=(1024, 1024), dtype=np.uint16)
    frame.tofile(tmp_path / "small.raw")
    with open(tmp_path / "large.raw", "wb") as file:
        for _ in range(64):
            file.write(frame.tobytes())  # 128 MiB
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "PYTHONUNBUFFERED": "1"})
    assert done.returncode == 0, done.stderr
    growth = int(done.stdout.split()[-1])
    # Two threads, each frame's workspace 2 MiB in and 2.5 MiB out, and the
    # writers' own buffers.
    assert growth < 48 * 2**20, f"peak memory grew by {growth / 2**20:.0f} MiB"
