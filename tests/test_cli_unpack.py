"""unpack_samples, the command's reader of packed rows: what it refuses
before writing anything, and rows read through their stride."""

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from cli_support import pack_mipi


def test_rows_are_read_through_a_strided_view(rng):
    frame = rng.integers(0, 4096, size=(5, 8), dtype=np.uint16)
    padded = np.full((5, 20), 0xA5, np.uint8)
    padded[:, :12] = pack_mipi(frame, 12)
    out = np.zeros_like(frame)
    assert rr.unpack_samples(padded[:, :12], "raw12", out) is out
    np.testing.assert_array_equal(out, frame)


@pytest.mark.parametrize(
    "packed, packing, out, shift, error, message",
    [
        (np.zeros((2, 12), np.uint8), "raw16", np.zeros((2, 8), np.uint16), 0, ValueError,
         "packing 'raw16' is none of u16le, u16be, raw10, raw12, raw14, ipu3-10"),
        (np.zeros((2, 11), np.uint8), "raw12", np.zeros((2, 8), np.uint16), 0, ValueError, "rows of at least 12 bytes"),
        (np.zeros((3, 12), np.uint8), "raw12", np.zeros((2, 8), np.uint16), 0, ValueError, "must have 2 rows"),
        (np.zeros((2, 12), np.uint8), "raw10", np.zeros((2, 6), np.uint16), 0, ValueError, "multiple of 4, not 6"),
        (np.zeros((2, 12), np.uint16), "raw12", np.zeros((2, 8), np.uint16), 0, TypeError, "packed must be a uint8 array, got uint16"),
        (np.zeros((2, 2, 12), np.uint8), "raw12", np.zeros((2, 8), np.uint16), 0, ValueError, "2-D uint8 array"),
        (np.zeros((2, 24), np.uint8)[:, ::2], "raw12", np.zeros((2, 8), np.uint16), 0, ValueError, "contiguous"),
        (np.zeros((2, 12), np.uint8), "raw12", np.zeros((2, 8), np.uint8), 0, TypeError, "native uint16, got uint8"),
        (np.zeros((2, 12), np.uint8), "raw12", np.zeros((2, 16), np.uint16)[:, ::2], 0, ValueError, "C-contiguous"),
        (np.zeros((2, 32), np.uint8), "u16le", np.zeros((2, 8), np.uint16), 16, ValueError, "shift must be 0 to 15"),
        (np.zeros((2, 12), np.uint8), "raw12", [[0] * 8] * 2, 0, TypeError, "out must be a numpy.ndarray, got list"),
        # Bools and bytes are refused here as by every other function.
        (np.zeros((2, 32), np.uint8), "u16le", np.zeros((2, 8), np.uint16), True, TypeError, "shift must be an int, got bool"),
        (np.zeros((2, 32), np.uint8), "u16le", np.zeros((2, 8), np.uint16), 2**64, ValueError, "got 18446744073709551616"),
        (np.zeros((2, 12), np.uint8), b"raw12", np.zeros((2, 8), np.uint16), 0, TypeError, "packing must be a str, got bytes"),
        (np.zeros((2, 12), np.uint8), "raw12\0", np.zeros((2, 8), np.uint16), 0, ValueError, r"packing 'raw12\\x00' is none"),
    ],
)
def test_bad_arguments_are_refused_before_anything_is_written(packed, packing, out, shift, error, message):
    before = np.array(out, copy=True)
    with pytest.raises(error, match=message):
        rr.unpack_samples(packed, packing, out, shift)
    np.testing.assert_array_equal(np.asarray(out), before)


def test_out_may_not_overlap_the_packed_rows():
    block = np.zeros(64, np.uint8)
    with pytest.raises(ValueError, match="must not share memory with packed"):
        rr.unpack_samples(block[:32].reshape(2, 16), "u16le", block[16:48].view(np.uint16).reshape(2, 8))


@pytest.mark.parametrize("name", sorted(rr.packings()))
def test_packings_describe_what_unpack_samples_reads(name):
    packing = rr.packings()[name]
    width = 2 * packing.pixels + (1 if packing.partial_groups else 0)
    row_bytes = -(-width // packing.pixels) * packing.bytes
    out = np.zeros((2, width), np.uint16)
    rr.unpack_samples(np.full((2, row_bytes), 255, np.uint8), name, out)
    assert out.min() == out.max() == 2**packing.bits - 1
    with pytest.raises(ValueError, match=f"rows of at least {row_bytes} bytes"):
        rr.unpack_samples(np.zeros((2, row_bytes - 1), np.uint8), name, out)
    if not packing.partial_groups and packing.pixels > 1:
        with pytest.raises(ValueError, match=f"multiple of {packing.pixels}"):
            rr.unpack_samples(np.zeros((2, row_bytes), np.uint8), name, np.zeros((2, width + 1), np.uint16))
