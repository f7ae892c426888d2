#!/usr/bin/env bash
# Tests the built wheel as a user gets it: installed into a new venv where
# no compiler can be had (CC/CXX=false, and nothing is built from source),
# with the rest of the test extra from PyPI, then pytest on tests/ against
# it from a folder outside the source tree.
#
#   bash scripts/test_wheel.sh [--fresh-machine] [PYTEST_ARGS...]
#
#   TEST_WHEEL_FROM=FILE  the wheel to test (default: the x86-64 one in dist/;
#                         scripts/test_wheel_aarch64.sh tests the aarch64 one)
#   PYTHON                the CPython 3.13 to use (default: .venv's, or python3.13)
#   --fresh-machine       for a fresh Debian machine: the interpreter comes from
#                         the machine's own suite, Debian 13's python3.13 and
#                         python3.13-venv and nothing else; Debian 12's suite has
#                         no 3.13, so there it is the project's own build
#                         (.python/3.13, as setup.sh makes it; built now if
#                         missing), copied with its headers taken out, so that
#                         nothing could compile against it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY_MINOR=3.13
OWN_PREFIX="$ROOT/.python/$PY_MINOR"
OWN_MARKER="$OWN_PREFIX/.built-from"
source "$ROOT/scripts/setup/common.sh" # say, die, logged, as_root, CODENAME
say() { printf 'test_wheel: %s\n' "$*"; }
die() { printf 'test_wheel: %s\n' "$*" >&2; exit 1; }

fresh=0
if [ "${1:-}" = --fresh-machine ]; then fresh=1; shift; fi

wheel=$(wheel_to_test x86_64 x86-64)
say "wheel: $(basename "$wheel")"

work="$ROOT/build/wheel-check"
rm -rf "$work" && mkdir -p "$work"

if [ "$fresh" -eq 1 ]; then
  source "$ROOT/scripts/setup/apt.sh"        # apt_install, missing_packages
  source "$ROOT/scripts/setup/own_python.sh" # build_own_python
  if [ "$CODENAME" = bookworm ]; then
    if [ ! -e "$OWN_MARKER" ]; then
      say "Debian 12 has no CPython $PY_MINOR: building the project's own into .python/$PY_MINOR"
      build_own_python
    fi
    python_home="$work/python"
    cp -a "$OWN_PREFIX" "$python_home"
    rm -rf "$python_home/include" "$python_home/lib/pkgconfig" "$python_home"/bin/python3*-config
    python="$python_home/bin/python$PY_MINOR"
    say "Python: a copy of .python/$PY_MINOR without its headers"
  else
    need=$(missing_packages "python$PY_MINOR" "python$PY_MINOR-venv")
    # shellcheck disable=SC2086
    [ -z "$need" ] || apt_install $need
    python=/usr/bin/python$PY_MINOR
    say "Python: Debian's python$PY_MINOR"
  fi
elif [ -n "${PYTHON:-}" ]; then
  python=$PYTHON
elif [ -x "$ROOT/.venv/bin/python" ]; then
  python=$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')
else
  python=$(command -v "python$PY_MINOR") || die "no python$PY_MINOR: name one in PYTHON, or run scripts/setup.sh"
fi
headers=$("$python" -c 'import os, sysconfig; print(os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")))')
say "interpreter: $python ($("$python" -c 'import sys; print(sys.version.split()[0])'); Python.h there: $headers)"

venv="$work/venv"
"$python" -m venv "$venv"
say "installing the wheel with its test extra (CC=false CXX=false, binary packages only)"
started=$SECONDS
CC=false CXX=false "$venv/bin/python" -m pip install -q --only-binary=:all: "$wheel[test]" >"$work/pip.log" 2>&1 \
  || { grep -v "^WARNING: Location" "$work/pip.log" | tail -n 40 >&2; die "installing the wheel failed (log: $work/pip.log)"; }
say "installed in $((SECONDS - started)) s"

# Run from a folder of its own: what is imported is what the wheel installed.
run="$work/run"
mkdir -p "$run"
cd "$run"
"$venv/bin/python" - "$wheel" <<'PYEOF' || exit 1
import json, os, sys
from importlib.metadata import distribution
import tavimor_rgbir_remosaic as m, tavimor_rgbir_remosaic_cli as cli
url = json.loads(distribution("tavimor-rgbir-remosaic").read_text("direct_url.json") or "{}").get("url", "")
if not url.endswith("/" + os.path.basename(sys.argv[1])) or not all(p.startswith(sys.prefix + os.sep) for p in (m.__file__, cli.__file__)):
    sys.exit(f"test_wheel: the module imported is not the wheel's ({url}; {m.__file__}, {cli.__file__})")
print(f"test_wheel: module {m.__version__} from the wheel, vector paths {' '.join(m.simd_paths())}")
PYEOF

# The DNG tests check the files with exiftool and dcraw, which a machine
# set up only for the wheel has not got.
skip=()
for tool in exiftool dcraw; do
  command -v "$tool" >/dev/null || { skip=(--ignore="$ROOT/tests/test_cli_dng.py"); say "no $tool here: tests/test_cli_dng.py left out"; break; }
done

status=0
REMOSAIC_REQUIRE_TEST_DEPS=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider -c "$ROOT/pyproject.toml" \
  --rootdir "$ROOT" "${skip[@]}" "$ROOT/tests" "$@" || status=$?
[ "$status" -ne 5 ] || say "pytest collected no tests"
exit "$status"
