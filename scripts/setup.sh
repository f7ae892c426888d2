#!/usr/bin/env bash
# Installs what the project needs on a Debian machine (CPython 3.13 with its
# headers and venv, a C++ toolchain, CMake, GoogleTest, clang), then builds
# and installs the project into .venv. Safe to run again: it only installs
# what is missing. Sourced by demo.sh and test.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
PY=/usr/bin/python3.13

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
apt_updated=0
apt_install() {
  if [ "$apt_updated" -eq 0 ]; then as_root apt-get update -q; apt_updated=1; fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# CPython 3.13. Debian 13 has it; Debian 12 takes it from the trixie suite,
# pinned low so that nothing else on the machine moves to trixie unasked.
need_python=$(missing_packages python3.13 python3.13-dev python3.13-venv)
if [ -n "$need_python" ]; then
  . /etc/os-release
  if [ "${VERSION_CODENAME:-}" = bookworm ]; then
    if [ ! -e /etc/apt/sources.list.d/trixie.sources ]; then
      as_root tee /etc/apt/sources.list.d/trixie.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
      as_root tee /etc/apt/preferences.d/trixie-low >/dev/null <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
    fi
    # bookworm's pip wheel predates 3.13 and breaks `python3.13 -m venv`.
    apt_install -t trixie python3.13 python3.13-dev python3.13-venv python3-pip-whl python3-setuptools-whl
  else
    apt_install python3.13 python3.13-dev python3.13-venv
  fi
fi

need_tools=$(missing_packages g++ libgtest-dev clang libclang-rt-dev)
command -v cmake >/dev/null || need_tools="$need_tools cmake"
if [ -n "${need_tools// /}" ]; then
  extra=()
  # On Debian 12 with trixie's libc6 (which python3.13 brought), clang's
  # runtimes need libc6-i386 from trixie too.
  if [ -e /etc/apt/sources.list.d/trixie.sources ] && . /etc/os-release && [ "$VERSION_CODENAME" = bookworm ]; then
    extra=(libc6-i386/trixie)
  fi
  # shellcheck disable=SC2086
  apt_install $need_tools "${extra[@]}"
fi

if [ ! -x "$VENV/bin/python" ]; then
  "$PY" -m venv "$VENV"
  "$VENV/bin/python" -m pip install -q --upgrade pip
fi
"$VENV/bin/python" -m pip install -q "$ROOT[${PROJECT_EXTRAS:-test}]"
