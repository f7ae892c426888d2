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


# The test command sets this: there every dependency of the `test` extra
# must be installed, and a missing one fails the run instead of skipping
# the tests that need it (which would pass silently when an install missed
# it). Skips stay for what genuinely cannot run here (platforms, the
# sanitized build, other interpreters).
REQUIRE_TEST_DEPENDENCIES_VARIABLE = "REMOSAIC_REQUIRE_TEST_DEPS"


def require_test_dependency(module_name):
    """Imports and returns a module of the `test` extra; without it, skips
    the calling test (or test module), or fails it under the test command."""
    import importlib
    import os

    try:
        return importlib.import_module(module_name)
    except ImportError as error:
        missing = error
    # Outside the except block, so that the report is the message alone.
    if os.environ.get(REQUIRE_TEST_DEPENDENCIES_VARIABLE):
        pytest.fail(
            f"{module_name} cannot be imported ({missing}); it belongs to the project's `test` extra "
            f"(pip install '.[test]'), and {REQUIRE_TEST_DEPENDENCIES_VARIABLE} is set, so the tests "
            "that need it fail instead of being skipped",
            pytrace=False,
        )
    pytest.skip(f"{module_name} is not installed ({missing})", allow_module_level=True)
