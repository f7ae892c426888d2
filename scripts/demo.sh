#!/usr/bin/env bash
# The main job on a built-in default: builds and installs the module into
# .venv, remosaics a sample frame and writes its planes as images.
# Arguments go to examples/demo.py (see --help there).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# It needs only a C++ compiler and make besides Python: CMake and Ninja come
# from PyPI with the build when the machine has none.
PROJECT_EXTRAS=demo SETUP_TOOLS=cxx bash "$ROOT/scripts/setup.sh"
# With no arguments: the built-in sample, whose own outputs it may replace.
[ "$#" -gt 0 ] || set -- --force
exec "$ROOT/.venv/bin/python" "$ROOT/examples/demo.py" "$@"
