# Sourced by scripts/build_wheels.sh and scripts/test_wheel_aarch64.sh: a
# Debian 13 arm64 userland with CPython 3.13, kept in build/arm64-userland,
# for the aarch64 wheel's headers (libpython3.13-dev) and for running its
# tests under the user-mode emulator. Needs ROOT, CODENAME and the functions
# of common.sh, apt.sh, tools.sh and own_python.sh (debian_mirror).
#
# debootstrap takes the packages from the Debian mirror the machine's apt
# sources name, checks the suite's Release signature against
# debian-archive-keyring and every package against the Release's hashes.
# Only its first stage runs (--foreign): the second would run arm64
# programs. The packages are then unpacked with dpkg-deb -x, and no
# maintainer script runs; none is needed to run CPython.
ARM64_SUITE=trixie
ARM64_PACKAGES=python3.13,libpython3.13-dev
ARM64_USERLAND="$ROOT/build/arm64-userland"
# The interpreter's headers alone, with the arm64 pyconfig.h in place of
# Debian's multiarch switch (which would pull the userland's whole
# /usr/include, glibc 2.41's headers among it, into the build).
ARM64_PYTHON_INCLUDE="$ROOT/build/arm64-python-include/python3.13"

# provide_arm64_userland HOST_PYTHON: HOST_PYTHON (CPython 3.13) compiles
# the standard library's bytecode once, which the emulated interpreter
# would otherwise compile again on every start (a CPython minor release
# keeps one bytecode format).
provide_arm64_userland() {
  local host_python=$1 mirror stamp made new log started=$SECONDS
  mirror=$(debian_mirror) || true
  [ -n "$mirror" ] || die "found no Debian archive for $CODENAME in /etc/apt/sources.list*"
  stamp="$ARM64_SUITE arm64 $ARM64_PACKAGES from $mirror"
  made="$ARM64_USERLAND/.made-from"
  if [ "$(cat "$made" 2>/dev/null)" = "$stamp" ] && [ -f "$ARM64_PYTHON_INCLUDE/Python.h" ]; then
    return 0
  fi
  TOOLS="arm64-userland" provide_tools
  new="$ARM64_USERLAND.new" log="$LOGS/debootstrap.log"
  as_root rm -rf "$new" "$ARM64_USERLAND"
  say "fetching Debian 13's arm64 $ARM64_PACKAGES from $mirror into build/arm64-userland (about 350 MB)"
  logged "$log" as_root debootstrap --foreign --arch=arm64 --variant=minbase --include="$ARM64_PACKAGES" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$ARM64_SUITE" "$new" "$mirror"
  # debootstrap goes on without checking when it cannot: make sure it did.
  grep -q '^I: Valid Release signature' "$log" \
    || die "debootstrap did not verify the signature of $ARM64_SUITE's Release (log: $log)"
  local deb version
  version=$(dpkg-deb -f "$(compgen -G "$new/var/cache/apt/archives/python3.13_*.deb" | head -n 1)" Version)
  for deb in "$new"/var/cache/apt/archives/*.deb; do
    as_root dpkg-deb -x "$deb" "$new" || die "dpkg-deb -x $deb failed"
  done
  [ -x "$new/usr/bin/python3.13" ] || die "the arm64 userland has no usr/bin/python3.13"
  as_root rm -rf "$new"/var/cache/apt/archives/*.deb
  as_root env -u PYTHONDONTWRITEBYTECODE "$host_python" -m compileall -q -j 4 \
    -x '/(test|idlelib|tkinter|turtledemo)/' "$new/usr/lib/python3.13" >"$LOGS/arm64-compileall.log" 2>&1 || true
  as_root mv "$new" "$ARM64_USERLAND"
  rm -rf "$(dirname "$ARM64_PYTHON_INCLUDE")"
  mkdir -p "$(dirname "$ARM64_PYTHON_INCLUDE")"
  cp -a "$ARM64_USERLAND/usr/include/python3.13" "$ARM64_PYTHON_INCLUDE"
  cp "$ARM64_USERLAND/usr/include/aarch64-linux-gnu/python3.13/pyconfig.h" "$ARM64_PYTHON_INCLUDE/pyconfig.h"
  printf '%s\n' "$stamp" | as_root tee "$made" >/dev/null
  say "arm64 userland: Debian's python3.13 $version, made in $((SECONDS - started)) s"
}
