"""The benchmark's NumPy peers agree with the module bit for bit, and the
benchmark itself runs through every table on tiny frames."""

import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import DTYPES, ORDER_NAMES, random_frame, rr

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))

import bench_remosaic  # noqa: E402
import numpy_peer  # noqa: E402

# Odd and even sides, the smallest defined frame, frames of fewer rows than
# a band and frames whose last band is partial.
SIZES = [(4, 4), (5, 7), (7, 5), (9, 13), (6, 100), (37, 41), (130, 66)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ORDER_NAMES)
def test_peers_match_the_module(rng, dtype, order):
    for height, width in SIZES:
        raw = random_frame(rng, height, width, dtype)
        bayer, ir = rr.rgbir_remosaic(raw, getattr(rr, order))
        outputs = {
            "simple": numpy_peer.numpy_remosaic_simple(raw, order),
            "banded": numpy_peer.numpy_remosaic(raw, order),
            # Several bands, the last one partial, and the smallest band.
            "band 16": numpy_peer.numpy_remosaic(raw, order, band=16),
            "band 4": numpy_peer.numpy_remosaic(raw, order, band=4),
            "out=": numpy_peer.numpy_remosaic(
                raw, order, out=(np.full_like(bayer, 7), np.full_like(ir, 7))
            ),
            # A strided frame takes the general IR path.
            "strided": numpy_peer.numpy_remosaic(np.repeat(raw, 2, axis=1)[:, ::2], order),
        }
        for name, (peer_bayer, peer_ir) in outputs.items():
            np.testing.assert_array_equal(peer_bayer, bayer, err_msg=f"{name} {height}x{width}")
            np.testing.assert_array_equal(peer_ir, ir, err_msg=f"{name} {height}x{width}")


@pytest.mark.parametrize(
    "kwargs",
    [
        {"band": 6},
        {"out": (np.empty((8, 8), np.uint8), np.empty((4, 4), np.uint16))},
        {"out": (np.empty((8, 7), np.uint8), np.empty((4, 4), np.uint8))},
        {"out": (np.empty((8, 16), np.uint8)[:, ::2], np.empty((4, 4), np.uint8))},
    ],
)
def test_peer_refuses_bad_arguments(kwargs):
    with pytest.raises(ValueError):
        numpy_peer.numpy_remosaic(np.zeros((8, 8), np.uint8), "IGGB", **kwargs)


def into_stand_in(image, mode, bayer, ir, threads=1):
    """Stands in for rgbir_remosaic_into in a build that lacks it."""
    new_bayer, new_ir = rr.rgbir_remosaic(image, mode)
    np.copyto(bayer, new_bayer)
    np.copyto(ir, new_ir)
    return bayer, ir


# As a real run does, the first case runs each table in a child process, on
# the module as built. The second runs in this process, where a stand-in
# can take the place of rgbir_remosaic_into while the module lacks it.
@pytest.fixture(params=[[], ["--in-process", "--extras"]], ids=["as built, child processes", "in process, extras"])
def bench_args(request, monkeypatch):
    if "--in-process" in request.param and not bench_remosaic.HAS_INTO:
        monkeypatch.setattr(rr, "rgbir_remosaic_into", into_stand_in, raising=False)
        monkeypatch.setattr(bench_remosaic, "HAS_INTO", True)
    return request.param


def test_benchmark_prints_every_table(bench_args, capsys):
    bench = bench_remosaic
    assert bench.main(["--quick", "--sizes", "64x48,13x9", "--rounds", "2", *bench_args]) == 0
    out = capsys.readouterr().out
    assert out.startswith("cores: ")
    sections = ["numpy.copy of the frame", "IGGB (both shifts) against BGGI", "against the NumPy peer"]
    if bench.HAS_INTO:
        sections += ["np.copyto into a preallocated", "threads=n, speed-up", "peer writing into"]
    else:
        sections += ["rgbir_remosaic_into is not in this build"]
    if "--extras" in bench_args:
        sections += ["concurrently, each on frames of its own", "the call against the kernel alone"]
    for section in sections:
        assert section in out
    for size in ("64x48", "13x9"):
        for dtype in ("uint8", "uint16"):
            for order in bench.ORDERS:
                assert f"| {size} | {dtype} | {order} |" in out


def test_benchmark_stops_when_the_peer_disagrees(monkeypatch):
    def wrong(raw, order, **kwargs):
        bayer, ir = numpy_peer.numpy_remosaic(raw, order, **kwargs)
        bayer[-1, -1] ^= 1
        return bayer, ir

    monkeypatch.setattr(bench_remosaic, "numpy_remosaic", wrong)
    with pytest.raises(SystemExit, match="disagrees with the module at 16x12 uint8 BGGI"):
        bench_remosaic.main(["--sizes", "16x12", "--rounds", "1"])


def test_plot_lines_come_from_the_benchmark_record(tmp_path, capsys):
    """The record that bench.sh hands to the plot gives every line, one point
    per frame size in order of size, each the median of its rounds."""
    import json

    import plot_performance

    record_path = tmp_path / "record.json"
    assert bench_remosaic.main(["--sizes", "64x48,13x9", "--rounds", "3", "--json", str(record_path)]) == 0
    capsys.readouterr()
    record = json.loads(record_path.read_text())
    lines = plot_performance.series(record["measurements"], "BGGI")
    assert set(lines) == {"uint8", "uint16"}
    expected = {label for label, table, _ in plot_performance.LINES if bench_remosaic.HAS_INTO or table != "threads"}
    for dtype, by_label in lines.items():
        assert set(by_label) == expected
        for points in by_label.values():
            assert [size for size, _ in points] == [13 * 9 / 1e6, 64 * 48 / 1e6]
        copy_times = next(m["seconds"]["copy"] for m in record["measurements"]
                          if m["dtype"] == dtype and m["frame"] == "64x48" and m["table"] == "remosaic")
        assert by_label["numpy.copy"][1][1] == pytest.approx(sorted(copy_times)[1] * 1e3)
