"""Resident memory over many calls, and result buffers outliving everything."""

import gc

import numpy as np
import pytest

import numpy_reference
import tavimor_rgbir_remosaic as rr
from conftest import ORDERS, random_frame, skip_under_asan


def resident_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import resource

    return pages * resource.getpagesize()


pytestmark = pytest.mark.skipif(
    not __import__("os").path.exists("/proc/self/statm"), reason="needs /proc"
)

MIXED_SHAPES = [(1, 1), (3, 5), (17, 9), (64, 64), (480, 640), (1, 4097), (721, 1283), (2160, 3840)]


@skip_under_asan
def test_resident_memory_stays_flat_over_thousands_of_calls(rng):
    frames = [random_frame(rng, *shape, dtype) for shape in MIXED_SHAPES for dtype in (np.uint8, np.uint16)]

    def run(calls):
        for i in range(calls):
            image = frames[i % len(frames)]
            bayer, ir = rr.rgbir_remosaic(image, ORDERS[i % 7])
            del bayer, ir

    run(len(frames) * 7)  # warm up the allocator
    gc.collect()
    before = resident_bytes()
    run(3000)
    gc.collect()
    growth = resident_bytes() - before
    assert growth < 32 * 2**20, f"resident memory grew by {growth / 2**20:.1f} MiB"


def give_back_free_heap():
    """Returns the heap's free memory to the system (glibc), so that memory
    freed by earlier tests does not hide new allocations from the count."""
    import ctypes

    trim = getattr(ctypes.CDLL(None), "malloc_trim", None)
    if trim is not None:
        trim(0)


# scripts/test_wheel_aarch64.sh runs the tests under qemu-user and says so.
# There /proc/self/statm is the emulator's process, the guest's memory and
# the emulator's own together, and the emulated process does not give back
# what the module's tests gave back natively: after test_subtract_ir.py's
# thread counts, 267 MiB stay resident after malloc_trim (76 MiB natively),
# and a sixth of each new pair of planes lands in them, so the count misses
# live results. The calls' memory itself is checked natively.
skip_under_emulation = pytest.mark.skipif(
    bool(__import__("os").environ.get("REMOSAIC_UNDER_EMULATION")),
    reason="under qemu-user /proc/self/statm counts the emulator's process, which keeps memory the tests freed "
    "resident (267 MiB after test_subtract_ir.py, 76 MiB natively) and hides new planes in it",
)


@skip_under_asan
@skip_under_emulation
def test_dropped_results_are_freed_for_reuse(rng):
    image = random_frame(rng, 3072, 4096, np.uint16)  # planes of 24 and 6 MiB
    plane_bytes = image.nbytes * 5 // 4

    def hold(count):
        results = [rr.rgbir_remosaic(image, rr.IGGB) for _ in range(count)]
        for bayer, ir in results:  # every page resident
            bayer[...] = 1
            ir[...] = 1
        return results

    gc.collect()
    give_back_free_heap()
    before = resident_bytes()
    held = hold(6)
    peak = resident_bytes() - before
    assert peak > 5 * plane_bytes  # live results are resident
    del held
    gc.collect()
    again = hold(6)
    # The second batch fits in what the first gave back.
    assert resident_bytes() - before < peak + plane_bytes
    del again


def test_views_keep_valid_data_after_everything_else_is_dropped(rng):
    kept = []
    expected = []
    for i, shape in enumerate([(9, 7), (64, 48), (480, 640), (33, 1000)]):
        for dtype in (np.uint8, np.uint16):
            image = random_frame(rng, *shape, dtype)
            order = ORDERS[i % 7]
            bayer, ir = rr.rgbir_remosaic(image, order)
            want_bayer, want_ir = numpy_reference.remosaic(image, int(order))
            kept += [bayer[1::2, ::3], ir.T, bayer.reshape(-1)[-5:]]
            expected += [want_bayer[1::2, ::3], want_ir.T, want_bayer.reshape(-1)[-5:]]
            del image, bayer, ir
    gc.collect()
    clutter = [np.full(1 << 16, 0xA5, np.uint8) for _ in range(200)]  # reuse freed memory
    for view, want in zip(kept, expected):
        np.testing.assert_array_equal(view, want)
    del clutter
