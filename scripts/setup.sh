#!/usr/bin/env bash
# Sets up what the project's commands need on a Debian machine, then builds
# and installs the project into .venv. Run by demo.sh, test.sh and bench.sh;
# safe to run again: it installs and builds only what is missing or changed.
#
# The steps are those of main, at the end: find or provide CPython PY_MINOR
# with its headers and venv (python.sh; on Debian 12, whose suite has none,
# the project's own build in .python/, own_python.sh), make .venv, provide
# the tools asked for (tools.sh), install the project with its extra
# (project.sh). Packages come from the machine's own Debian suite, at the
# versions of what is installed (apt.sh); Python packages from PyPI.
#
# Environment:
#   PYTHON          the interpreter to use (must be CPython PY_MINOR)
#   PROJECT_EXTRAS  the pip extra to install with the project (default: test)
#   PROJECT_WHEEL   a built wheel of the project to install instead of
#                   building it from source (with no compiler: CC/CXX=false)
#   PROJECT_INSTALL no: leave the project out (Python, .venv and tools only)
#   SETUP_TOOLS     tools to provide, among: cxx (g++, make) cmake gtest
#                   clang (with its fuzzer and sanitizer runtimes) aarch64
#                   (cross compiler, emulator, GoogleTest's sources)
#                   exiftool dcraw arm64-userland (debootstrap and the
#                   archive's keyring) gstreamer (the element's headers,
#                   tools and plugins); default: cxx cmake gtest clang
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY_MINOR=3.13
VENV="$ROOT/.venv"
EXTRAS="${PROJECT_EXTRAS:-test}"
TOOLS="${SETUP_TOOLS:-cxx cmake gtest clang}"
OWN_PREFIX="$ROOT/.python/$PY_MINOR"
OWN_MARKER="$OWN_PREFIX/.built-from"

source "$ROOT/scripts/setup/common.sh"     # say, die, logged, as_root, CODENAME
source "$ROOT/scripts/setup/apt.sh"        # apt_install: the suite's packages at installed versions
source "$ROOT/scripts/setup/python.sh"     # find_python, provide_python, make_venv
source "$ROOT/scripts/setup/own_python.sh" # build_own_python: Debian 12's CPython
source "$ROOT/scripts/setup/tools.sh"      # provide_tools: one `want` block per tool
source "$ROOT/scripts/setup/project.sh"    # install_project

main() {
  if ! venv_usable_as_is; then
    find_python || provide_python
    make_venv
  fi
  provide_tools
  [ "${PROJECT_INSTALL:-yes}" = no ] || install_project
}

main
