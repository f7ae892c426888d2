"""The Python examples of the README and of docs/ run as written: each page's
blocks one after the other, in a fresh interpreter started in the project's
root, so that an example leaning on the tests' import path fails here too."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import require_test_dependency

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

# Runs the blocks given on stdin in one namespace, each compiled under the
# page's name and the block's first line, so a failure points at the page.
RUNNER = """
import json, sys
namespace = {"__name__": "__main__"}
for name, block in json.load(sys.stdin):
    exec(compile(block, name, "exec"), namespace)
"""


def python_blocks(page):
    """(name, code) of each ```python block, the name saying where it starts."""
    text = page.read_text()
    blocks = []
    for match in re.finditer(r"^```python\n(.*?)^```", text, flags=re.S | re.M):
        line = text.count("\n", 0, match.start()) + 2
        blocks.append((f"{page.relative_to(ROOT)}, line {line}", match.group(1)))
    return blocks


def test_the_readme_has_an_example():
    assert python_blocks(ROOT / "README.md")


@pytest.mark.parametrize("page", [p for p in PAGES if python_blocks(p)], ids=lambda p: p.name)
def test_page_examples_run(page):
    for module in ("cv2", "skimage", "dask"):
        require_test_dependency(module)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(
        [sys.executable, "-c", RUNNER],
        input=json.dumps(python_blocks(page)),
        cwd=ROOT,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr
