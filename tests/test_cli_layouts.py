"""rgbir-remosaic on the layouts beyond one packed group: samples in the high
bits of words, IPU3 rows of partly used blocks in driver-padded rows, and
frames split among threads."""

import numpy as np
import pytest

import tavimor_rgbir_remosaic as rr
from cli_support import random_frames, run, write_raw


def converted(tmp_path, capsys, *args):
    status, _, err = run(capsys, tmp_path / "f.raw", "--out", tmp_path / "out", *args)
    assert status == 0, err
    return np.load(tmp_path / "out" / "f_bayer.npy"), np.load(tmp_path / "out" / "f_ir.npy")


def expected(frames, order):
    planes = [rr.rgbir_remosaic(np.ascontiguousarray(f), getattr(rr, order)) for f in frames]
    bayer, ir = np.stack([b for b, _ in planes]), np.stack([i for _, i in planes])
    return (bayer[0], ir[0]) if len(frames) == 1 else (bayer, ir)


@pytest.mark.parametrize("fmt", ["u16le", "u16be"])
@pytest.mark.parametrize("bits", [10, 12, 16])
def test_msb_aligned_words_are_shifted_down_and_their_low_bits_dropped(fmt, bits, tmp_path, capsys, rng):
    frames = random_frames(rng, 3, 8, 12, fmt, bits=bits)
    shift = 16 - bits
    write_raw(tmp_path / "f.raw", frames, fmt, shift=shift)
    if shift:  # whatever the capture unit leaves below the sample
        stored = np.fromfile(tmp_path / "f.raw", np.uint8).reshape(-1, 2)
        stored[:, 0 if fmt == "u16le" else 1] ^= rng.integers(0, 1 << min(shift, 8), len(stored), dtype=np.uint8)
        stored.tofile(tmp_path / "f.raw")
    bayer, ir = converted(tmp_path, capsys, "--width", 12, "--height", 8, "--order", "IGGB", "--format", fmt,
                          "--msb-aligned", "--bits", bits)
    want_bayer, want_ir = expected(frames, "IGGB")
    np.testing.assert_array_equal(bayer, want_bayer)
    np.testing.assert_array_equal(ir, want_ir)
    assert bayer.max() < 1 << bits


@pytest.mark.parametrize("width", [4, 25, 52, 100])
def test_ipu3_rows_end_in_a_partly_used_block_and_are_padded_to_the_stride(width, tmp_path, capsys, rng):
    # The IPU3 capture driver pads every row to 64 bytes per 50 pixels.
    stride = -(-width // 50) * 64
    frames = random_frames(rng, 2, 6, width, "ipu3-10")
    write_raw(tmp_path / "f.raw", frames, "ipu3-10", stride)
    bayer, ir = converted(tmp_path, capsys, "--width", width, "--height", 6, "--order", "GIBG", "--format", "ipu3-10",
                          "--stride", stride)
    want_bayer, want_ir = expected(frames, "GIBG")
    np.testing.assert_array_equal(bayer, want_bayer)
    np.testing.assert_array_equal(ir, want_ir)


@pytest.mark.parametrize("count, threads", [(1, 4), (3, 8), (5, 2)])
def test_fewer_frames_than_threads_share_the_threads_among_their_rows(count, threads, tmp_path, capsys, rng):
    # Large enough that the module splits a frame's rows among threads.
    frames = random_frames(rng, count, 1024, 1024, "raw12")
    write_raw(tmp_path / "f.raw", frames, "raw12")
    bayer, ir = converted(tmp_path, capsys, "--width", 1024, "--height", 1024, "--order", "RGGI", "--format", "raw12",
                          "--threads", threads, "--to", "npy,tiff")
    want_bayer, want_ir = expected(frames, "RGGI")
    np.testing.assert_array_equal(bayer, want_bayer)
    np.testing.assert_array_equal(ir, want_ir)
