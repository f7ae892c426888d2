"""rgbir_remosaic_into: the same planes written into the caller's arrays, on
any number of threads, and every wrong output refused before anything is
written."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from conftest import ORDERS, random_frame, skip_under_asan
from layouts import LAYOUTS

SENTINEL = 0xA5


def outputs_for(image, fill=SENTINEL):
    height, width = image.shape
    return np.full((height, width), fill, image.dtype), np.full((height // 2, width // 2), fill, image.dtype)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("shape", [(1, 1), (2, 9), (3, 3), (5, 4), (7, 130), (33, 67), (480, 640), (1081, 1921)], ids=str)
def test_equals_rgbir_remosaic_on_every_thread_count(shape, dtype, rng):
    image = random_frame(rng, *shape, dtype)
    for order in ORDERS:
        want_bayer, want_ir = rr.rgbir_remosaic(image, order)
        # More threads than rows, and a thread count that does not divide them.
        for threads in (1, 2, 3, 8, 64):
            bayer, ir = outputs_for(image)
            got = rr.rgbir_remosaic_into(image, order, bayer, ir, threads=threads)
            assert got[0] is bayer and got[1] is ir
            np.testing.assert_array_equal(bayer, want_bayer, err_msg=f"{order} threads={threads}")
            np.testing.assert_array_equal(ir, want_ir, err_msg=f"{order} threads={threads}")


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_any_image_layout_and_keywords(layout, rng):
    values = random_frame(rng, 45, 62, np.uint16)
    image = LAYOUTS[layout](values)
    bayer, ir = outputs_for(values)
    rr.rgbir_remosaic_into(image=image, rgbir_mode=rr.GRIG, bayer=bayer, ir=ir, threads=4)
    want_bayer, want_ir = rr.rgbir_remosaic(values, rr.GRIG)
    np.testing.assert_array_equal(bayer, want_bayer)
    np.testing.assert_array_equal(ir, want_ir)


@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (5, 0), (1, 5)], ids=str)
def test_empty_planes_are_accepted(shape):
    image = np.zeros(shape, np.uint8)
    bayer, ir = outputs_for(image)
    got = rr.rgbir_remosaic_into(image, rr.BGGI, bayer, ir)
    assert got[0] is bayer and got[1] is ir


FRAME = np.arange(8 * 10, dtype=np.uint16).reshape(8, 10)
BIG = np.zeros(200, np.uint16)


def _bad_outputs():
    good_bayer, good_ir = np.zeros((8, 10), np.uint16), np.zeros((4, 5), np.uint16)
    read_only = np.zeros((8, 10), np.uint16)
    read_only.flags.writeable = False
    misaligned = np.zeros(161, np.uint8)[1:].view(np.uint16).reshape(8, 10)
    return [
        ("list", dict(bayer=[[0] * 10] * 8), TypeError, "bayer must be a numpy.ndarray, got list"),
        ("None", dict(ir=None), TypeError, "ir must be a numpy.ndarray, got NoneType"),
        ("dtype", dict(bayer=good_bayer.astype(np.uint8)), TypeError,
         "bayer must have the image's dtype uint16 in native byte order, got uint8"),
        ("byte order", dict(ir=good_ir.astype(good_ir.dtype.newbyteorder("S"))), TypeError,
         "ir must have the image's dtype uint16 in native byte order, got >u2"
         if sys.byteorder == "little" else "ir must have the image's dtype uint16 in native byte order, got <u2"),
        ("shape", dict(bayer=np.zeros((10, 8), np.uint16)), ValueError, "bayer must have shape (8, 10), got (10, 8)"),
        ("rank", dict(ir=np.zeros(20, np.uint16)), ValueError, "ir must have shape (4, 5), got (20,)"),
        ("fortran", dict(bayer=np.asfortranarray(good_bayer)), ValueError, "bayer must be C-contiguous"),
        ("stepped", dict(ir=np.zeros((4, 10), np.uint16)[:, ::2]), ValueError, "ir must be C-contiguous"),
        ("misaligned", dict(bayer=misaligned), ValueError, "bayer must be aligned to its uint16 samples"),
        ("read-only", dict(bayer=read_only), ValueError, "bayer must be writeable"),
        ("image itself", dict(bayer=FRAME), ValueError, "bayer must not share memory with the image"),
        ("inside the image", dict(ir=FRAME[:4].reshape(-1)[:20].reshape(4, 5)), ValueError,
         "ir must not share memory with the image"),
        ("each other", dict(bayer=BIG[:80].reshape(8, 10), ir=BIG[70:90].reshape(4, 5)), ValueError,
         "ir must not share memory with bayer"),
        ("threads 0", dict(threads=0), ValueError, "threads must be at least 1, got 0"),
        ("threads -3", dict(threads=-3), ValueError, "threads must be at least 1, got -3"),
        ("threads float", dict(threads=2.0), TypeError, "threads must be an int, got float"),
        ("threads str", dict(threads="4"), TypeError, "threads must be an int, got str"),
        ("threads bool", dict(threads=True), TypeError, "threads must be an int, got bool"),
    ]


@pytest.mark.parametrize("case, override, error, message", _bad_outputs(), ids=[c[0] for c in _bad_outputs()])
def test_wrong_outputs_are_refused_before_anything_is_written(case, override, error, message):
    image = FRAME.copy() if case not in ("image itself", "inside the image") else FRAME
    before = image.copy()
    arguments = dict(bayer=np.full((8, 10), 7, np.uint16), ir=np.full((4, 5), 7, np.uint16), threads=2)
    arguments.update(override)
    snapshots = {name: np.array(value, copy=True) for name, value in arguments.items() if isinstance(value, np.ndarray)}
    with pytest.raises(error) as caught:
        rr.rgbir_remosaic_into(image, rr.IGGB, **arguments)
    assert type(caught.value) is error and str(caught.value) == message
    np.testing.assert_array_equal(image, before)
    for name, snapshot in snapshots.items():
        np.testing.assert_array_equal(arguments[name], snapshot, err_msg=name)


def test_image_and_mode_errors():
    bayer, ir = np.zeros((4, 4), np.uint8), np.zeros((2, 2), np.uint8)
    with pytest.raises(TypeError, match="^image must be uint8 or uint16 in native byte order, got float32$"):
        rr.rgbir_remosaic_into(np.zeros((4, 4), np.float32), rr.BGGI, bayer, ir)
    with pytest.raises(ValueError, match="^image must be 2-D, got 3 dimensions$"):
        rr.rgbir_remosaic_into(np.zeros((4, 4, 1), np.uint8), rr.BGGI, bayer, ir)
    with pytest.raises(ValueError, match=r"^rgbir_mode RGBIR_FORMAT\(7\) names no filter order"):
        rr.rgbir_remosaic_into(np.zeros((4, 4), np.uint8), rr.RGBIR_FORMAT(7), bayer, ir)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        rr.rgbir_remosaic_into(np.zeros((4, 4), np.uint8), None, bayer, ir)


@skip_under_asan
def test_frames_beyond_the_kernel_sizes_are_refused_before_any_copy():
    image = np.broadcast_to(np.zeros(1, np.uint8), (70000, 70000))
    # Address space only: the call refuses the size before it writes.
    bayer, ir = np.empty((70000, 70000), np.uint8), np.empty((35000, 35000), np.uint8)
    with pytest.raises(ValueError, match="^image of 70000 x 70000 samples is too large"):
        rr.rgbir_remosaic_into(image, rr.BGGI, bayer, ir)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_threads_work_in_a_forked_child_after_use_in_the_parent(rng):
    code = (
        "import os, numpy as np, tavimor_rgbir_remosaic as rr\n"
        # Large enough for four bands, so that the workers really run.
        "image = np.random.default_rng(1).integers(0, 65535, (1025, 1031), dtype=np.uint16)\n"
        "want = rr.rgbir_remosaic(image, rr.GIBG)\n"
        "def run():\n"
        "    bayer, ir = np.empty_like(image), np.empty((512, 515), np.uint16)\n"
        "    rr.rgbir_remosaic_into(image, rr.GIBG, bayer, ir, threads=4)\n"
        "    return np.array_equal(bayer, want[0]) and np.array_equal(ir, want[1])\n"
        "assert run()\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    os._exit(0 if run() and run() else 1)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "assert os.waitstatus_to_exitcode(status) == 0, status\n"
        "assert run()\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)
