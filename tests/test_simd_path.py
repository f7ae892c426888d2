"""The vector path: chosen once per process, and forced by TAVIMOR_RGBIR_SIMD."""

import os
import subprocess
import sys

import pytest

import tavimor_rgbir_remosaic as rr

PATHS = {"portable", "avx2", "avx512"}


def run_with_path(value, code):
    env = dict(os.environ, TAVIMOR_RGBIR_SIMD=value)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


def test_the_path_in_use_is_named():
    assert rr.simd_path() in PATHS


def test_portable_can_always_be_forced_and_gives_the_same_planes():
    code = (
        "import numpy as np, tavimor_rgbir_remosaic as rr\n"
        "raw = np.random.default_rng(5).integers(0, 65536, (67, 141), dtype=np.uint16)\n"
        "b, i = rr.rgbir_remosaic(raw, rr.GIBG)\n"
        "print(rr.simd_path(), int(b.astype(np.uint64).sum()), int(i.astype(np.uint64).sum()))\n"
    )
    forced = run_with_path("portable", code)
    default = run_with_path("", code)
    assert forced.returncode == 0 and default.returncode == 0, forced.stderr + default.stderr
    assert forced.stdout.split()[0] == "portable"
    assert default.stdout.split()[0] == rr.simd_paths()[0]
    assert forced.stdout.split()[1:] == default.stdout.split()[1:]


def test_the_paths_this_processor_runs_are_listed_widest_first():
    paths = rr.simd_paths()
    assert isinstance(paths, tuple) and paths[-1] == "portable"
    assert len(set(paths)) == len(paths) and set(paths) <= PATHS
    widest_first = ["avx512", "avx2", "portable"]
    assert list(paths) == sorted(paths, key=widest_first.index)
    assert rr.simd_path() in paths
    if not os.environ.get("TAVIMOR_RGBIR_SIMD"):
        assert rr.simd_path() == paths[0]


@pytest.mark.parametrize("value", ["portable", "sse9", ""])
def test_forcing_a_path_does_not_change_the_list(value):
    result = run_with_path(value, "import tavimor_rgbir_remosaic as rr\nprint(*rr.simd_paths())")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == list(rr.simd_paths())


def test_every_listed_path_can_be_forced():
    for path in rr.simd_paths():
        assert _runs(path), path


@pytest.mark.parametrize("value", ["sse9", "AVX-512", "neon2"])
def test_an_unknown_path_fails_every_call_with_the_variable_and_the_choices(value):
    code = (
        "import numpy as np, tavimor_rgbir_remosaic as rr\n"
        "for call in (rr.simd_path, lambda: rr.rgbir_remosaic(np.zeros((8, 8), np.uint8), rr.BGGI),\n"
        "             lambda: rr.rgbir_remosaic_into(np.zeros((8, 8), np.uint8), rr.BGGI,\n"
        "                                            np.zeros((8, 8), np.uint8), np.zeros((4, 4), np.uint8))):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
    )
    result = run_with_path(value, code)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 3 and len(set(lines)) == 1
    assert f"TAVIMOR_RGBIR_SIMD={value}" in lines[0]
    assert "portable" in lines[0]


def test_a_path_the_processor_lacks_is_refused_not_replaced():
    lacking = [p for p in ("avx512", "avx2") if p != rr.simd_path() and not _runs(p)]
    if not lacking:
        pytest.skip("this processor runs every path")
    result = run_with_path(lacking[0], "import tavimor_rgbir_remosaic as rr\ntry:\n    rr.simd_path()\nexcept RuntimeError as e:\n    print(e)")
    assert "lacks" in result.stdout and rr.simd_path() in result.stdout


def _runs(path):
    return run_with_path(path, "import tavimor_rgbir_remosaic as rr; print(rr.simd_path())").stdout.strip() == path
