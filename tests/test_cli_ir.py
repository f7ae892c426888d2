"""rgbir-remosaic's infrared options: --calibrate (and --json) measure the
gains from an infrared-only capture and write nothing; --ir-gains with
--saturation put the corrected Bayer plane in every output."""

import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from cli_support import listing, random_frames, run, write_raw
from conftest import skip_under_asan
import examples_path  # noqa: F401
from rgbir_sensor import Sensor, infrared_scene, ir_only_capture, scene
from tavimor_rgbir_remosaic_cli import calibrate as calibrate_mode

ORDER = "GIBG"


@pytest.fixture
def ir_only_file(tmp_path):
    """Two frames of an infrared-only capture of a 12-bit sensor of known gains, stored as u16le."""
    ir = infrared_scene(scene("astronaut")[:96, :128], blur_sigma=2.0)
    mode = getattr(rr.RGBIR_FORMAT, ORDER)
    frames = np.stack([ir_only_capture(ir, mode, Sensor(), seed) for seed in (1, 2)])
    path = tmp_path / "dark_room.raw"
    write_raw(path, frames, "u16le")
    return path


def calibrate(capsys, path, *extra):
    return run(capsys, path, "--width", 128, "--height", 96, "--order", ORDER, "--bits", 12,
               "--black-level", Sensor().black, "--out", path.parent / "out", "--calibrate", *extra)


def test_calibrate_json_prints_the_gains_and_writes_nothing(ir_only_file, capsys):
    status, out, err = calibrate(capsys, ir_only_file, "--json")
    assert status == 0, err
    gains = json.loads(out)
    assert set(gains) == {"r", "g", "b", "sites"}
    assert (gains["r"], gains["g"], gains["b"]) == pytest.approx(Sensor().gains, rel=0.02)
    assert gains["sites"] > 2 * 96 * 128 // 2
    assert listing(ir_only_file.parent) == [ir_only_file.name]


def test_calibrate_json_prints_each_gain_as_the_shortest_decimal_of_the_modules_value(ir_only_file, capsys):
    status, out, err = calibrate(capsys, ir_only_file, "--json")
    assert status == 0, err
    mode = getattr(rr.RGBIR_FORMAT, ORDER)
    frames = np.fromfile(ir_only_file, "<u2").reshape(-1, 96, 128)
    planes = [rr.rgbir_remosaic(frame, mode) for frame in frames]
    measured = rr.estimate_ir_gains(np.stack([b for b, _ in planes]), np.stack([i for _, i in planes]), mode,
                                    Sensor().black, 4095)
    printed = {key: re.search(rf'"{key}": ([^,}}]+)', out).group(1) for key in "rgb"}
    for key, text in printed.items():
        value = getattr(measured, key)
        assert np.float32(text) == np.float32(value)  # reads back as the module's value, in single precision
        assert len(text) <= len(np.format_float_positional(np.float32(value), unique=True, trim="-")), text


@pytest.mark.parametrize("gain, printed", [(float(np.float32(0.45)), "0.45"), (0.1, "0.1"), (0.25, "0.25"),
                                           (0.7499118149280548, "0.7499118"), (1843 / 4096, "0.44995117")])
def test_gains_print_as_the_shortest_decimal_that_reads_back_in_single_precision(gain, printed):
    assert repr(calibrate_mode.shortest_decimal(gain)) == printed


@pytest.mark.parametrize("bits, refused", [([], True), (["--bits", 12], False)], ids=["as-16-bit", "bits-12"])
def test_calibrate_of_12_bit_samples_needs_bits_and_says_so(bits, refused, tmp_path, capsys):
    # A dim infrared-only capture: its infrared stays below 1/32 of the
    # 16-bit range, the site threshold when the samples are taken as 16-bit.
    ir = infrared_scene(scene("astronaut")[:96, :128], blur_sigma=2.0)
    frame = ir_only_capture(0.5 * ir, getattr(rr.RGBIR_FORMAT, ORDER), Sensor(), seed=3)
    path = tmp_path / "dim.raw"
    write_raw(path, frame[None], "u16le")
    status, out, err = run(capsys, path, "--width", 128, "--height", 96, "--order", ORDER,
                           "--black-level", Sensor().black, "--calibrate", *bits)
    assert status == (2 if refused else 0), err
    assert out.startswith("infrared gains R,G,B = ") is not refused
    assert ("--calibrate: too few sites" in err and err.count("\n") == 1) is refused
    if refused:
        assert "10-, 12- and 14-bit samples in 16-bit words need --bits N, which sets the saturation to 2^N - 1" in err


def test_calibrate_says_how_to_use_the_gains(ir_only_file, capsys):
    status, out, _ = calibrate(capsys, ir_only_file)
    assert status == 0
    assert re.fullmatch(r"infrared gains R,G,B = (0\.(?:89|90)\d\d,0\.(?:59|60)\d\d,0\.7[45]\d\d) "
                        r"\(from \d+ sites of 2 frames\); convert with --ir-gains \1\n", out)


def test_calibrate_refuses_a_frame_without_infrared(tmp_path, capsys):
    path = tmp_path / "dark.raw"
    write_raw(path, np.full((1, 32, 32), 260, np.uint16), "u16le")
    status, out, err = run(capsys, path, "--width", 32, "--height", 32, "--order", ORDER, "--bits", 12,
                           "--black-level", 256, "--calibrate")
    assert status == 2 and out == ""
    assert "--calibrate: too few sites" in err


@pytest.mark.parametrize("saturation", [None, 3000])
def test_ir_gains_correct_the_raw_samples_of_every_output(saturation, tmp_path, capsys, rng):
    frames = random_frames(rng, 3, 12, 16, "raw12")
    source = tmp_path / "capture.raw"
    write_raw(source, frames, "raw12")
    extra = [] if saturation is None else ["--saturation", saturation]
    status, _, err = run(capsys, source, "--width", 16, "--height", 12, "--order", ORDER, "--format", "raw12",
                         "--black-level", 64, "--ir-gains", "0.9,0.6,0.75", "--to", "npy,png", "--out",
                         tmp_path / "out", *extra)
    assert status == 0, err
    mode = getattr(rr.RGBIR_FORMAT, ORDER)
    for index, frame in enumerate(frames):
        _, ir = rr.rgbir_remosaic(np.ascontiguousarray(frame), mode)
        corrected, _ = rr.rgbir_remosaic_corrected(np.ascontiguousarray(frame), mode, (0.9, 0.6, 0.75), 64,
                                                   4095 if saturation is None else saturation)
        np.testing.assert_array_equal(np.load(tmp_path / "out" / "capture_bayer.npy")[index], corrected)
        np.testing.assert_array_equal(np.load(tmp_path / "out" / "capture_ir.npy")[index], ir)
    assert len(list((tmp_path / "out").glob("capture_bayer_*.png"))) == 3


@pytest.mark.parametrize(
    "options, message",
    [
        (["--json"], "--json goes with --calibrate"),
        (["--calibrate", "--ir-gains", "1,1,1"], "takes no --ir-gains"),
        (["--saturation", "900"], "--saturation goes with --ir-gains or --calibrate"),
        (["--ir-gains", "1,1"], "expected three numbers R,G,B"),
        (["--ir-gains", "1,x,1"], "expected three numbers R,G,B"),
        (["--ir-gains", "1,nan,1"], "expected three numbers R,G,B"),
        (["--ir-gains", "1,-0.5,1"], "--ir-gains: gain k_g must be finite, at least 0"),
        (["--ir-gains", "9,1,1"], "--ir-gains: gain k_r"),
        (["--ir-gains", "1,1,1", "--saturation", "64"], "--saturation must lie above --black-level 64"),
        (["--ir-gains", "1,1,1", "--saturation", "5000"], "at most 4096 for 12-bit samples"),
    ],
)
def test_bad_infrared_options_write_nothing(options, message, tmp_path, capsys, rng):
    source = tmp_path / "capture.raw"
    write_raw(source, random_frames(rng, 1, 12, 16, "raw12"), "raw12")
    status, out, err = run(capsys, source, "--width", 16, "--height", 12, "--order", ORDER, "--format", "raw12",
                           "--black-level", 64, "--out", tmp_path / "out", *options)
    assert status == 2, err
    assert message in err
    assert listing(tmp_path) == ["capture.raw"]


CALIBRATE_MEMORY_PROBE = """
from tavimor_rgbir_remosaic_cli import main
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
argv = ["--width", "1024", "--height", "1024", "--order", "GIBG", "--bits", "12", "--black-level", "256",
        "--calibrate", "--json", "--threads", "2"]
assert main(["small.raw", *argv]) == 0  # every import and first-call cost paid
baseline = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
assert main(["large.raw", *argv]) == 0
print(status("VmHWM") - baseline)
"""


@skip_under_asan
def test_calibrate_memory_stays_bounded_by_a_few_frames_whatever_the_file_size(tmp_path):
    ir = infrared_scene(np.repeat(np.repeat(scene("astronaut"), 2, axis=0), 2, axis=1), blur_sigma=2.0)
    frame = ir_only_capture(ir, getattr(rr.RGBIR_FORMAT, ORDER), Sensor(), seed=1)
    frame.astype("<u2").tofile(tmp_path / "small.raw")
    with open(tmp_path / "large.raw", "wb") as file:
        for _ in range(64):
            file.write(frame.astype("<u2").tobytes())  # 128 MiB
    done = subprocess.run([sys.executable, "-c", CALIBRATE_MEMORY_PROBE], cwd=tmp_path, capture_output=True,
                          text=True, env={**os.environ, "PYTHONUNBUFFERED": "1"})
    assert done.returncode == 0, done.stderr
    growth = int(done.stdout.split()[-1])
    # One frame's samples and planes (2 + 2.5 MiB) and the meter's own tables,
    # where keeping every frame would take 64 times that.
    assert growth < 48 * 2**20, f"peak memory grew by {growth / 2**20:.0f} MiB"
