"""Property tests: random shapes, dtypes, orders and memory layouts against
the NumPy transcription of the rules, with the input left untouched."""

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import numpy_reference
import tavimor_rgbir_remosaic as rr
from conftest import ORDERS
from layouts import LAYOUTS, owner

LARGE_ODD_SHAPES = [(1001, 3), (3, 1999), (517, 263), (129, 1025)]

shapes = st.one_of(
    st.tuples(st.integers(0, 64), st.integers(0, 64)),
    st.sampled_from(LARGE_ODD_SHAPES),
)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    shape=shapes,
    dtype=st.sampled_from([np.uint8, np.uint16]),
    order=st.sampled_from(ORDERS),
    layout=st.sampled_from(sorted(LAYOUTS)),
    seed=st.integers(0, 2**32 - 1),
)
def test_any_frame_equals_the_reference_and_is_left_untouched(shape, dtype, order, layout, seed):
    values = np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype, endpoint=True)
    image = LAYOUTS[layout](values)
    memory = owner(image)
    memory_before = memory.tobytes()

    bayer, ir = rr.rgbir_remosaic(image, order)

    expected_bayer, expected_ir = numpy_reference.remosaic(values, int(order))
    assert bayer.dtype == ir.dtype == dtype
    np.testing.assert_array_equal(bayer, expected_bayer)
    np.testing.assert_array_equal(ir, expected_ir)
    assert memory.tobytes() == memory_before
