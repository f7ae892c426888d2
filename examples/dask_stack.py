"""Remosaic a stack of RGB-IR frames with dask.array, one frame per block.

`remosaic_stack` turns a 3-D stack (a NumPy array, a memory-mapped file or a
dask array) into two lazy dask arrays, the Bayer planes and the IR planes.
Both come from one remosaic task per frame, so computing them together runs
the kernel once per frame. The module releases the interpreter lock while it
works, so Dask's threaded scheduler runs frames on all cores; the same graph
runs unchanged on a dask.distributed cluster.

Run as a script, it remosaics a memory-mapped stack of frames into output
arrays, with a plain loop and with `dask.array.store` on one thread and on
all, checks that the results agree and prints the speed-up.
"""

from __future__ import annotations

import os
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import dask.array as da
import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr


# Blocks hold one frame each. The remosaic task's block is a one-element
# object array holding the (Bayer, IR) pair; each plane's block is a view of
# its plane with the frame axis put back.
def _remosaic_block(block: npt.NDArray[Any], order: rr.RGBIR_FORMAT) -> npt.NDArray[np.object_]:
    pair = np.empty(1, dtype=object)
    pair[0] = rr.rgbir_remosaic(block[0], order)
    return pair


def _plane(pair: npt.NDArray[np.object_], which: int) -> npt.NDArray[Any]:
    plane: npt.NDArray[Any] = pair[0][which][None]
    return plane


def remosaic_stack(stack: Any, order: rr.RGBIR_FORMAT) -> tuple[da.Array, da.Array]:
    """Lazy (Bayer planes, IR planes) of a (frames, height, width) stack."""
    frames = stack if isinstance(stack, da.Array) else da.from_array(stack, chunks=(1,) + stack.shape[1:])
    frames = frames.rechunk((1,) + frames.shape[1:])
    count_chunks = frames.chunks[0]
    height, width = frames.shape[1:]
    pairs = frames.map_blocks(
        _remosaic_block, order, dtype=object, drop_axis=[1, 2], meta=np.empty((0,), dtype=object)
    )
    bayer = pairs.map_blocks(
        _plane, 0, dtype=frames.dtype, new_axis=[1, 2], chunks=(count_chunks, (height,), (width,)),
        meta=np.empty((0, 0, 0), dtype=frames.dtype),
    )
    ir = pairs.map_blocks(
        _plane, 1, dtype=frames.dtype, new_axis=[1, 2], chunks=(count_chunks, (height // 2,), (width // 2,)),
        meta=np.empty((0, 0, 0), dtype=frames.dtype),
    )
    return bayer, ir


def main() -> int:
    count, height, width = 48, 1080, 1920
    order = rr.RGBIR_FORMAT.GRIG
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "frames.u16"
        stack = np.memmap(path, dtype=np.uint16, mode="w+", shape=(count, height, width))
        stack[:] = np.random.default_rng(0).integers(0, 4096, size=stack.shape, dtype=np.uint16)
        stack.flush()
        stack = np.memmap(path, dtype=np.uint16, mode="r", shape=(count, height, width))
        loop_bayer = np.empty((count, height, width), np.uint16)
        loop_ir = np.empty((count, height // 2, width // 2), np.uint16)

        start = time.perf_counter()
        for i, frame in enumerate(stack):
            loop_bayer[i], loop_ir[i] = rr.rgbir_remosaic(frame, order)
        loop_seconds = time.perf_counter() - start

        bayer, ir = remosaic_stack(stack, order)
        seconds = {}
        for workers in sorted({1, os.cpu_count() or 1}):
            out_bayer = np.empty_like(loop_bayer)
            out_ir = np.empty_like(loop_ir)
            start = time.perf_counter()
            da.store([bayer, ir], [out_bayer, out_ir], lock=False, scheduler="threads", num_workers=workers)
            seconds[workers] = time.perf_counter() - start
            assert np.array_equal(out_bayer, loop_bayer) and np.array_equal(out_ir, loop_ir)

    print(f"{count} frames of {width}x{height} uint16 from a memory-mapped file, order {order.name}")
    print(f"plain loop:        {loop_seconds:.3f} s")
    for workers, s in seconds.items():
        print(f"dask, {workers:2d} thread{'s' if workers > 1 else ' '}: {s:.3f} s  ({seconds[1] / s:.1f}x one thread)")
    print("the results equal the plain loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
