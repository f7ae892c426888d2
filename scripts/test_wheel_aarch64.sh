#!/usr/bin/env bash
# Tests the aarch64 wheel as a 64-bit ARM board's user gets it, on this
# x86-64 machine: installed with no compiler into a Debian 13 arm64 userland
# (Debian's python3.13; build/arm64-userland, made once by
# scripts/setup/arm64_userland.sh), then the module's tests run there under
# the user-mode emulator. Run by test.sh; runs on its own too.
#
#   bash scripts/test_wheel_aarch64.sh [TEST_FILES...]   (default: EMULATED_TESTS)
#
#   TEST_WHEEL_FROM=FILE  the wheel to test (default: the aarch64 one in dist/)
#   TEST_WHEEL_ROUTE=prefix  take the route without binfmt_misc even where a
#                         user namespace can have one (to try that route)
#
# The host's pip installs the wheel, NumPy, pytest and Hypothesis for the
# arm64 interpreter (--platform/--abi, binary wheels only); nothing is built
# and the userland has no compiler. The tests spawn
# interpreters of their own, so the emulator is registered with binfmt_misc
# for aarch64 programs: in a user namespace of this script's own (Linux 6.7
# and newer give each one its own binfmt_misc), never on the machine, and
# the tests run chrooted into the userland there. Where no such namespace
# can be made (in a chroot, or where user namespaces are refused), the
# script says so and runs the emulator on the userland's files directly
# (its -L prefix), with the interpreter's path a wrapper that starts the
# emulator again for each interpreter the tests spawn; where neither route
# runs, it fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/setup/common.sh"         # say, die, logged, as_root, CODENAME
source "$ROOT/scripts/setup/apt.sh"            # apt_install
source "$ROOT/scripts/setup/tools.sh"          # provide_tools, qemu_aarch64
source "$ROOT/scripts/setup/own_python.sh"     # debian_mirror
source "$ROOT/scripts/setup/arm64_userland.sh" # provide_arm64_userland, ARM64_USERLAND
say() { printf 'test_wheel_aarch64: %s\n' "$*"; }
die() { printf 'test_wheel_aarch64: %s\n' "$*" >&2; exit 1; }

# The module's tests, as test.sh runs them with the lowest NumPy: every
# bit-exactness file, the calls, the arguments, the module's surface (the
# stubs, the command, the extras), the gains, the reference, the threads,
# the vector path and the memory (one of its tests is skipped under the
# emulator; its skip message says why). In one process: 3.5 to 4.5
# minutes (docs/development.md, "The aarch64 wheel").
EMULATED_TESTS=(tests/test_differential.py tests/test_remosaic_into.py tests/test_properties.py
  tests/test_subtract_ir.py tests/test_remosaic_corrected.py tests/test_remosaic_call.py tests/test_bad_arguments.py
  tests/test_module_surface.py tests/test_ir_gains.py tests/test_ir_correction_reference.py tests/test_threads.py
  tests/test_simd_path.py tests/test_memory.py)

[ "$(uname -m)" = x86_64 ] || die "this runs the aarch64 wheel under emulation on x86-64; on $(uname -m) test it natively"

wheel=$(wheel_to_test aarch64 aarch64)
[[ "$(basename "$wheel")" == *-cp313-cp313-manylinux_*_aarch64.whl ]] || die "$(basename "$wheel") is not a CPython 3.13 manylinux aarch64 wheel"
say "wheel: $(basename "$wheel")"

# First how the emulator can reach the tests' own child interpreters: a
# binfmt_misc of our own, or else the wrapper route below.
probe=$(mktemp -d)
route=namespace
if [ "${TEST_WHEEL_ROUTE:-}" = prefix ]; then
  route=prefix
  say "TEST_WHEEL_ROUTE=prefix: running the emulator on the userland's files directly (no binfmt_misc)"
elif ! why=$(unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc binfmt_misc "$1"' sh "$probe" 2>&1); then
  route=prefix
  say "cannot register binfmt_misc in a user namespace on this machine (Linux $(uname -r): ${why:-no reason given}).
test_wheel_aarch64: It needs Linux 6.7 or newer with user namespaces allowed, and not a chroot (Linux refuses a user
test_wheel_aarch64: namespace to a chrooted process). Running the emulator on the userland's files directly instead
test_wheel_aarch64: (its -L prefix), with the interpreter's path a wrapper that starts the emulator again for each
test_wheel_aarch64: interpreter the tests spawn."
fi
rmdir "$probe"

# CPython 3.13 for pip (and .venv); the emulator; the userland.
PROJECT_INSTALL=no SETUP_TOOLS=aarch64 bash "$ROOT/scripts/setup.sh" >/dev/null
host_python=$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')
TOOLS="aarch64" provide_tools
emulator=$(qemu_aarch64) || die "no qemu-aarch64-static or qemu-aarch64"
provide_arm64_userland "$host_python"

# A test area inside the userland, new each run: the installed packages
# (site), the tests with pyproject.toml (src), and a folder to run in.
area_in=/opt/remosaic-test
area="$ARM64_USERLAND$area_in"
as_root rm -rf "$area"
as_root mkdir -p "$area/site" "$area/src" "$area/run"
as_root cp -a "$ROOT/tests" "$ROOT/pyproject.toml" "$area/src/"
requirement() { grep -o "\"$1[^\"]*\"" "$ROOT/pyproject.toml" | head -n 1 | tr -d '"'; }
# What a board with glibc 2.34 takes: pip takes the tags given and no
# older ones, so each manylinux tag up to 2.34 is named, or up to the
# wheel's own where it is newer (built on Debian 13 it needs glibc 2.38,
# which the userland, Debian 13 with glibc 2.41, has).
wheel_glibc_minor=$(basename "$wheel" | sed -E 's/.*-manylinux_2_([0-9]+)_aarch64\.whl$/\1/')
[[ "$wheel_glibc_minor" =~ ^[0-9]+$ ]] || die "no manylinux glibc tag in $(basename "$wheel")"
platforms=(--platform manylinux2014_aarch64)
for n in $(seq 17 "$((wheel_glibc_minor > 34 ? wheel_glibc_minor : 34))"); do platforms+=(--platform "manylinux_2_${n}_aarch64"); done
say "installing the wheel, NumPy, pytest and Hypothesis for arm64 (binary wheels only, CC=false CXX=false)"
started=$SECONDS
as_root env CC=false CXX=false "$ROOT/.venv/bin/python" -m pip install -q --disable-pip-version-check --target "$area/site" \
  "${platforms[@]}" --implementation cp --python-version 3.13 --abi cp313 --only-binary=:all: \
  "$wheel" "$(requirement pytest)" "$(requirement hypothesis)" >"$LOGS/arm64-pip.log" 2>&1 \
  || { tail -n 40 "$LOGS/arm64-pip.log" >&2; die "installing for arm64 failed (log: $LOGS/arm64-pip.log)"; }
say "installed in $((SECONDS - started)) s: $(cd "$area/site" && ls -d numpy-*.dist-info pytest-*.dist-info | sed 's/\.dist-info//' | tr '\n' ' ')"

tests=("${EMULATED_TESTS[@]}")
[ $# -eq 0 ] || tests=("$@")
for i in "${!tests[@]}"; do
  case "${tests[$i]}" in tests/*) tests[i]="$area_in/src/${tests[$i]}" ;; esac
done

# In the namespace: the binfmt_misc of its own, with the emulator opened now
# (flag F) so that it runs inside the chroot; /proc and /dev for the tests.
# The magic and mask are those of a 64-bit little-endian aarch64 ELF
# executable or shared object. The emulated processor is a Cortex-A72 (an
# ARMv8.0 board's, a Raspberry Pi 4's): the emulator's default, its "max"
# processor, computes the pointer authentication that Debian's arm64
# binaries use in every function in software, which makes CPython about
# 25 times slower again; on the A72 those instructions are no-ops, as on
# every ARMv8.0 board.
inside() {
  set -euo pipefail
  local root=$1 emulator=$2
  shift 2
  local binfmt
  binfmt=$(mktemp -d)
  mount -t binfmt_misc binfmt_misc "$binfmt"
  printf ':remosaic-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:%s:F' \
    "$emulator" >"$binfmt/register"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp QEMU_CPU=cortex-a72 \
    RUN_DIR="$RUN_DIR" PYTHONPATH=/opt/remosaic-test/site REMOSAIC_REQUIRE_TEST_DEPS=1 REMOSAIC_UNDER_EMULATION=qemu-user "$@"
}
# Without a binfmt_misc of our own: the same programs and environment, the
# emulator started by hand. Its -L prefix makes the guest's absolute paths
# (/usr, /opt/remosaic-test, /tmp) the userland's where the userland has
# them; python3.13 on PATH is a wrapper, and sys.executable names it (-0),
# so a child interpreter goes through the emulator too. The shell and the
# working folder are the host's.
launcher="$ROOT/build/arm64-launch"
if [ "$route" = prefix ]; then
  mkdir -p "$launcher"
  printf '#!/bin/sh\nexec "%s" -0 "$0" "%s/usr/bin/python3.13" "$@"\n' "$emulator" "$ARM64_USERLAND" >"$launcher/python3.13"
  chmod +x "$launcher/python3.13"
fi
run_inside() {
  if [ "$route" = namespace ]; then
    RUN_DIR=$area_in/run unshare --user --map-root-user --mount --pid --fork --kill-child \
      bash -c "$(declare -f inside); inside \"\$@\"" inside "$ARM64_USERLAND" "$emulator" "$@"
  else
    env -i PATH="$launcher:/usr/bin:/bin" HOME=/root LANG=C.UTF-8 TMPDIR=/tmp QEMU_CPU=cortex-a72 \
      QEMU_LD_PREFIX="$ARM64_USERLAND" PYTHONHOME=/usr RUN_DIR="$area/run" \
      PYTHONPATH=/opt/remosaic-test/site REMOSAIC_REQUIRE_TEST_DEPS=1 REMOSAIC_UNDER_EMULATION=qemu-user "$@"
  fi
}

case "$route" in
  namespace) how="in a user namespace with its own binfmt_misc" ;;
  prefix) how="started directly on the userland's files (no binfmt_misc)" ;;
esac
say "under $(basename "$emulator") ($("$emulator" --version | head -n 1 | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n 1)), $how"
run_inside /bin/sh -c 'cd "$RUN_DIR" && exec python3.13 -' <<PYEOF || die "the module in the userland is not the wheel's, or it does not run"
import os, platform, sys
from importlib.metadata import distribution
import numpy as np, tavimor_rgbir_remosaic as m, tavimor_rgbir_remosaic_cli as cli
site = "$area_in/site" + os.sep
if not all(p.startswith(site) for p in (m.__file__, cli.__file__)):
    sys.exit(f"test_wheel_aarch64: the module imported is not the installed wheel's ({m.__file__}, {cli.__file__})")
tags = [line for line in distribution("tavimor-rgbir-remosaic").read_text("WHEEL").splitlines() if line.startswith("Tag:")]
if platform.machine() != "aarch64" or not tags or not all(t.endswith("_aarch64") for t in tags):
    sys.exit(f"test_wheel_aarch64: not the aarch64 wheel on aarch64 ({platform.machine()}, {tags})")
bayer, ir = m.rgbir_remosaic(np.arange(64, dtype=np.uint16).reshape(8, 8), m.RGBIR_FORMAT.BGGI)
assert bayer.shape == (8, 8) and ir.shape == (4, 4)
print(f"test_wheel_aarch64: module {m.__version__} from the wheel on {platform.machine()}, CPython {platform.python_version()},"
      f" NumPy {np.__version__}, vector paths {' '.join(m.simd_paths())}")
PYEOF

say "pytest under emulation: ${tests[*]#"$area_in/src/tests/"}"
started=$SECONDS
status=0
run_inside /bin/sh -c 'area=$0
  cd "$RUN_DIR" && exec python3.13 -m pytest -q -p no:cacheprovider -c "$area/src/pyproject.toml" --rootdir "$area/src" "$@"' \
  "$area_in" "${tests[@]}" || status=$?
say "pytest under emulation took $((SECONDS - started)) s"
[ "$status" -ne 5 ] || say "pytest collected no tests"
exit "$status"
