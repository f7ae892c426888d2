"""Stacks of frames with dask.array: equal to the per-frame loop, and run on
more than one thread at once."""

import threading

import numpy as np
import pytest

import examples_path  # noqa: F401
import tavimor_rgbir_remosaic as rr
from conftest import require_test_dependency

da = require_test_dependency("dask.array")

import dask_stack  # noqa: E402


def loop(stack, order):
    pairs = [rr.rgbir_remosaic(np.ascontiguousarray(frame), order) for frame in stack]
    return np.stack([b for b, _ in pairs]), np.stack([i for _, i in pairs])


@pytest.mark.parametrize("source", ["ndarray", "memmap", "dask"])
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_stack_equals_the_per_frame_loop(source, dtype, tmp_path, rng):
    frames = rng.integers(0, np.iinfo(dtype).max, size=(5, 37, 50), dtype=dtype, endpoint=True)
    if source == "memmap":
        path = tmp_path / "frames.raw"
        frames.tofile(path)
        stack = np.memmap(path, dtype=dtype, mode="r", shape=frames.shape)
    elif source == "dask":
        stack = da.from_array(frames, chunks=(2, 37, 50))  # rechunked to one frame per block
    else:
        stack = frames
    bayer, ir = dask_stack.remosaic_stack(stack, rr.GIBG)
    assert bayer.chunks[0] == (1,) * 5 and ir.shape == (5, 18, 25)
    got_bayer, got_ir = da.compute(bayer, ir, scheduler="threads")
    want_bayer, want_ir = loop(frames, rr.GIBG)
    np.testing.assert_array_equal(got_bayer, want_bayer)
    np.testing.assert_array_equal(got_ir, want_ir)


def test_threaded_scheduler_runs_frames_at_the_same_time(monkeypatch, rng):
    active = 0
    most = 0
    lock = threading.Lock()
    real = rr.rgbir_remosaic

    def counting(image, mode):
        nonlocal active, most
        with lock:
            active += 1
            most = max(most, active)
        try:
            return real(image, mode)
        finally:
            with lock:
                active -= 1

    monkeypatch.setattr(dask_stack.rr, "rgbir_remosaic", counting)
    frames = rng.integers(0, 4096, size=(16, 1080, 1920), dtype=np.uint16)
    bayer, ir = dask_stack.remosaic_stack(frames, rr.IGGB)
    out_bayer = np.empty_like(frames)
    out_ir = np.empty((16, 540, 960), np.uint16)
    da.store([bayer, ir], [out_bayer, out_ir], lock=False, scheduler="threads", num_workers=4)
    assert most > 1, "no two frames were remosaicked at the same time"
    assert np.array_equal(out_bayer[3], real(frames[3], rr.IGGB)[0])
