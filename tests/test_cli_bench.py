"""The command's benchmark runs through on a tiny capture and prints its table."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))

import bench_command  # noqa: E402


def test_command_benchmark_times_cp_and_both_conversions(tmp_path, capsys):
    assert bench_command.main(["--frames", "3", "--size", "16x8", "--rounds", "1", "--dir", str(tmp_path / "bench")]) == 0
    out = capsys.readouterr().out
    for row in ("| cp u16 |", "| rgbir-remosaic u16le |", "| rgbir-remosaic raw12 |"):
        assert row in out
    assert "target: the command at most 1.3x cp's time" in out
    assert not (tmp_path / "bench").exists()  # the capture and its outputs are removed
