#!/usr/bin/env bash
# The main job on a built-in default: builds and installs the module into
# .venv, remosaics a sample frame and writes its planes as images.
# Arguments go to examples/demo.py (see --help there).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROJECT_EXTRAS=test bash "$ROOT/scripts/setup.sh"
exec "$ROOT/.venv/bin/python" "$ROOT/examples/demo.py" "$@"
