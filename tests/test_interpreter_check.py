"""The built library refuses to initialise in any other CPython."""

import ast
import glob
import os
import shutil
import subprocess
import sys

import pytest

import tavimor_rgbir_remosaic as rr
from conftest import UNDER_ASAN

LOAD = (
    "import importlib.machinery, importlib.util, sys\n"
    "loader = importlib.machinery.ExtensionFileLoader('tavimor_rgbir_remosaic', sys.argv[1])\n"
    "found = importlib.util.spec_from_file_location('tavimor_rgbir_remosaic', sys.argv[1], loader=loader)\n"
    "try:\n"
    "    importlib.util.module_from_spec(found)\n"
    "except ImportError as error:\n"
    "    print(repr(str(error)))\n"
    "    print(repr(sys.version))\n"
    "else:\n"
    "    print('loaded')\n"
)


def other_interpreters():
    candidates = set()
    for minor in range(6, 16):
        if minor != 13:
            found = shutil.which(f"python3.{minor}")
            if found:
                candidates.add(os.path.realpath(found))
    for path in glob.glob("/usr/bin/python3.*") + glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")):
        if os.access(path, os.X_OK) and not path.endswith("-config"):
            candidates.add(os.path.realpath(path))
    found = []
    for path in sorted(candidates):
        try:
            out = subprocess.run(
                [path, "-c", "import sys; print(sys.implementation.name, *sys.version_info[:2])"],
                capture_output=True, text=True, timeout=30,
            ).stdout.split()
        except (OSError, subprocess.SubprocessError):
            continue
        if out[:1] == ["cpython"] and out[1:3] != ["3", "13"]:
            found.append(path)
    return found


OTHERS = other_interpreters()


@pytest.mark.skipif(not OTHERS, reason="no other CPython on this machine")
@pytest.mark.skipif(UNDER_ASAN, reason="the sanitized library needs its runtime preloaded")
@pytest.mark.parametrize("python", OTHERS)
def test_other_cpython_gets_the_version_message(python):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "LD_PRELOAD")}
    run = subprocess.run([python, "-c", LOAD, rr.__file__], capture_output=True, text=True, env=env, timeout=60)
    lines = run.stdout.splitlines()
    assert len(lines) == 2, run.stdout + run.stderr
    message, version = (ast.literal_eval(line) for line in lines)
    assert message == (
        "Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_this_interpreter_passes_the_check():
    assert sys.version_info[:2] == (3, 13)
    assert rr.__doc__ == "tavimor rgbir remosaic sdk"
