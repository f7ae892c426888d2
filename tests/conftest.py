import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).parent))

import tavimor_rgbir_remosaic as rr  # noqa: E402

ORDER_NAMES = ["BGGI", "GIRG", "RGGI", "GRIG", "IGGB", "GBIG", "GIBG"]
ORDERS = [getattr(rr.RGBIR_FORMAT, name) for name in ORDER_NAMES]
DTYPES = [np.uint8, np.uint16]


def random_frame(rng, height, width, dtype):
    return rng.integers(0, np.iinfo(dtype).max, size=(height, width), dtype=dtype, endpoint=True)


@pytest.fixture
def rng():
    return np.random.default_rng(20261218)


# Set by the test command when the module under test is built with
# AddressSanitizer: its quarantine keeps freed memory resident and its
# shadow memory needs an unlimited address space.
UNDER_ASAN = bool(__import__("os").environ.get("REMOSAIC_UNDER_ASAN"))
skip_under_asan = pytest.mark.skipif(UNDER_ASAN, reason="resident memory is not meaningful under AddressSanitizer")
