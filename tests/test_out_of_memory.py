"""A failed allocation inside the kernel, forced by an address-space limit."""

import subprocess
import sys
import textwrap

import pytest

from conftest import skip_under_asan

resource = pytest.importorskip("resource")

SCRIPT = textwrap.dedent(
    """
    import gc, resource
    import numpy as np
    import tavimor_rgbir_remosaic as rr

    image = np.ones((3000, 4000), np.uint16)  # 24 MB
    rr.rgbir_remosaic(np.ones((8, 8), np.uint16), rr.IGGB)  # warm up
    gc.collect()

    def vm_bytes():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    for headroom_mb in (0, 12):  # the working plane alone needs 24 MB
        resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + headroom_mb * 2**20, hard))
        try:
            rr.rgbir_remosaic(image, rr.IGGB)
        except MemoryError:
            pass
        else:
            raise SystemExit(f"no MemoryError with {headroom_mb} MB of headroom")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # Whatever the kernel had allocated before failing was released again.
    before = vm_bytes()
    bayer, ir = rr.rgbir_remosaic(image, rr.IGGB)
    assert bayer.shape == (3000, 4000) and int(bayer.min()) == 1
    del bayer, ir
    print("growth", vm_bytes() - before)
    """
)


@skip_under_asan
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_kernel_allocation_failure_raises_memory_error():
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    growth = int(run.stdout.split()[-1])
    assert growth < 8 * 2**20
