"""The GStreamer element end to end: gst-launch-1.0 pipelines from raw files
through rgbirremosaic into files, which must hold the module's planes; and
the pipelines of docs/gstreamer.md, run as written. The plugin is the one
scripts/test_gstreamer.sh builds into build/gstreamer."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from conftest import REQUIRE_TEST_DEPENDENCIES_VARIABLE, require_test_dependency

ROOT = Path(__file__).resolve().parent.parent
PLUGIN_DIR = ROOT / "build" / "gstreamer"
DOC = ROOT / "docs" / "gstreamer.md"


@pytest.fixture(scope="module")
def gst_env():
    """The environment for gst-launch-1.0 with the built plugin, or a skip
    (a failure under the test command) when it is not there."""
    launch = shutil.which("gst-launch-1.0")
    if launch is None or not (PLUGIN_DIR / "libgstrgbirremosaic.so").is_file():
        why = (
            "gst-launch-1.0 is not installed"
            if launch is None
            else f"the plugin is not built in {PLUGIN_DIR} (bash scripts/test_gstreamer.sh builds it)"
        )
        if os.environ.get(REQUIRE_TEST_DEPENDENCIES_VARIABLE):
            pytest.fail(f"{why}, and {REQUIRE_TEST_DEPENDENCIES_VARIABLE} is set", pytrace=False)
        pytest.skip(why)
    # gst-launch is no Python process: the sanitizer runtimes that the test
    # command preloads into Python stay out of it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONPATH", "ASAN_OPTIONS")}
    env.update(GST_PLUGIN_PATH=str(PLUGIN_DIR), GST_REGISTRY=str(PLUGIN_DIR / "registry-pytest.bin"))
    return env


def launch(env, cwd, description, timeout=120):
    done = subprocess.run(
        ["gst-launch-1.0", "-q", *description.split()], cwd=cwd, env=env, capture_output=True, text=True,
        timeout=timeout,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def read_planes(path, count, height, width, dtype):
    return np.fromfile(path, dtype=np.dtype(dtype).newbyteorder("<")).reshape(count, height, width)


CORRECTION = {"gains": (0.35, 0.5, 0.8), "black_level": 40}


@pytest.mark.parametrize(
    ("bits", "order", "correct"),
    [(8, "BGGI", False), (10, "GIRG", False), (10, "GIRG", True), (12, "GRIG", True), (16, "IGGB", True)],
)
def test_pipeline_planes_equal_module(gst_env, tmp_path, rng, bits, order, correct):
    height, width, count = 48, 64, 3
    dtype = np.uint8 if bits == 8 else np.uint16
    frames = rng.integers(0, 1 << bits, size=(count, height, width), dtype=dtype)
    frames.astype(np.dtype(dtype).newbyteorder("<")).tofile(tmp_path / "in.raw")
    sink_format = "rggb" if bits == 8 else f"gbrg{bits}le"
    # threads=0: one per processor; the planes are the same for every count.
    properties = f"order={order.lower()} threads={0 if bits == 16 else 2}"
    if correct:
        k_r, k_g, k_b = CORRECTION["gains"]
        properties += f" correct-ir=true gain-r={k_r} gain-g={k_g} gain-b={k_b} black-level={CORRECTION['black_level']}"
    launch(
        gst_env,
        tmp_path,
        f"filesrc location=in.raw blocksize={frames[0].nbytes} "
        f"! video/x-bayer,format={sink_format},width={width},height={height},framerate=25/1 "
        f"! rgbirremosaic name=r {properties} "
        "r.src ! queue ! filesink location=bayer.raw r.ir ! queue ! filesink location=ir.raw",
    )
    bayer = read_planes(tmp_path / "bayer.raw", count, height, width, dtype)
    ir = read_planes(tmp_path / "ir.raw", count, height // 2, width // 2, dtype)
    member = rr.RGBIR_FORMAT.__members__[order]
    for i, frame in enumerate(frames):
        if correct:
            want = rr.rgbir_remosaic_corrected(
                frame, member, CORRECTION["gains"], CORRECTION["black_level"], (1 << bits) - 1
            )
        else:
            want = rr.rgbir_remosaic(frame, member)
        np.testing.assert_array_equal(bayer[i], want[0], err_msg=f"frame {i}, bayer")
        np.testing.assert_array_equal(ir[i], want[1], err_msg=f"frame {i}, ir")


# ---- The pipelines of docs/gstreamer.md, as written: every sh block there
# that reads frames.raw, run in a folder holding such a file.

DOC_SIZE = (1080, 1920)
DOC_ORDER = rr.GIRG
DOC_BITS = 10
DOC_FRAMES = 2


def doc_pipelines():
    blocks = re.findall(r"^```sh\n(.*?)^```", DOC.read_text(), flags=re.S | re.M)
    return [b for b in blocks if "location=frames.raw" in b]


def doc_frames():
    """Frames of a photograph through a 10-bit RGB-IR sensor of order GIRG."""
    from examples_path import EXAMPLES  # noqa: F401  (puts examples/ on the path)
    from rgbir_sensor import Sensor, capture, infrared_scene, scene

    cv2 = require_test_dependency("cv2")
    height, width = DOC_SIZE
    rgb = cv2.resize(scene("astronaut"), (width, height), interpolation=cv2.INTER_LINEAR)
    ir = infrared_scene(rgb, blur_sigma=0)
    sensor = Sensor(bits=DOC_BITS, black=64, scale=(1023 - 64) / 2.0)
    return np.stack([capture(rgb, ir, "GIRG", sensor, seed) for seed in range(DOC_FRAMES)])


def test_the_page_has_the_pipelines():
    # Both planes, PNG, IR alone, corrected, auto.
    assert len(doc_pipelines()) == 5


def test_doc_pipelines_run_as_written(gst_env, tmp_path):
    require_test_dependency("skimage")
    frames = doc_frames()
    frames.astype("<u2").tofile(tmp_path / "frames.raw")
    for block in doc_pipelines():
        done = subprocess.run(
            ["bash", "-euo", "pipefail", "-c", block], cwd=tmp_path, env=gst_env, capture_output=True, text=True,
            timeout=300,
        )
        assert done.returncode == 0, f"{block}\n{done.stdout}{done.stderr}"
        if "order=auto" in block:
            assert "order=(string)GIRG" in done.stdout, done.stdout
    height, width = DOC_SIZE

    def planes(name, h, w):
        return read_planes(tmp_path / name, DOC_FRAMES, h, w, np.uint16)

    bayer, ir = planes("bayer.raw", height, width), planes("ir.raw", height // 2, width // 2)
    for i, frame in enumerate(frames):
        want_bayer, want_ir = rr.rgbir_remosaic(frame, DOC_ORDER)
        np.testing.assert_array_equal(bayer[i], want_bayer)
        np.testing.assert_array_equal(ir[i], want_ir)
        np.testing.assert_array_equal(planes("ir-only.raw", height // 2, width // 2)[i], want_ir)
        np.testing.assert_array_equal(planes("auto-bayer.raw", height, width)[i], want_bayer)
        corrected, _ = rr.rgbir_remosaic_corrected(frame, DOC_ORDER, (0.9, 0.6, 0.75), 64, 1023)
        np.testing.assert_array_equal(planes("corrected.raw", height, width)[i], corrected)
    # bayer2rgb's demosaic of the first frame's Bayer plane (its top 8 bits
    # where bayer2rgb takes only 8-bit Bayer, else at a depth of its
    # choosing) against OpenCV's of the same plane: the photograph in its
    # colours. Each is taken relative to its own 99th percentile.
    cv2 = require_test_dependency("cv2")
    png = cv2.imread(str(tmp_path / "frame.png"), cv2.IMREAD_UNCHANGED)
    assert png is not None and png.shape[:2] == (height, width)
    rgb = cv2.cvtColor(png, cv2.COLOR_BGRA2RGB if png.shape[2] == 4 else cv2.COLOR_BGR2RGB).astype(np.float64)
    expected = cv2.cvtColor(bayer[0], cv2.COLOR_BayerBGGR2RGB).astype(np.float64)
    ours, theirs = rgb / np.percentile(rgb, 99), expected / np.percentile(expected, 99)
    # Two demosaics of one plane: alike but at edges, where their
    # interpolations differ most; red and blue swapped would differ by far more.
    assert np.mean(np.abs(ours - theirs)) < 0.01
    assert np.mean(np.abs(ours - theirs[..., ::-1])) > 0.05
