"""The shipped stub matches the module, and the examples type-check strictly."""

import subprocess
import sys
from pathlib import Path

import pytest

from conftest import UNDER_ASAN, require_test_dependency

require_test_dependency("mypy")
pytestmark = pytest.mark.skipif(UNDER_ASAN, reason="type checks do not depend on how the module is built")
ROOT = Path(__file__).resolve().parent.parent


def mypy(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd)


def test_stubtest_passes_against_the_installed_module(tmp_path):
    run = mypy("mypy.stubtest", "tavimor_rgbir_remosaic", cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


def test_examples_and_the_command_pass_mypy_strict():
    run = mypy("mypy", "--strict", "examples", "python_module/tavimor_rgbir_remosaic_cli", cwd=ROOT)
    assert run.returncode == 0, run.stdout + run.stderr
